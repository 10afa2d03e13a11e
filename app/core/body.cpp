/*
 * Builds the texts and addresses the editor needs and writes an edited body back only if its row
 * still matches. BodyBase remembers code, name and text as read, and SaveBody compares the last
 * two with a row it loads afresh. BodySaveResult starts as Saved, so only the branches that stop
 * early set How. The other functions take no session.
 */
#include "app/core/body.h"

#include "app/core/session.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "platform/text.h"

namespace arkivo {

const char* MarkerText(Marker marker) {
  switch (marker) {
    case Marker::Paragraph:
      return "<p></p>";
    case Marker::Source:
      return "<pre>\r\n</pre>";
    case Marker::Script:
      return "[$kri$]\r\n\r\n[$/kri$]\r\n";
    case Marker::Image:
      return "<br><center><img src=图片文件URL border=0></center><br>\r\n";
    case Marker::Table:
      return "<table>\r\n   <tr>\r\n      <td>  </td>\r\n      <td>  </td>\r\n      <td>  </td>\r\n"
             "   </tr>\r\n</table>\r\n";
  }
  // Reached only by a value outside the enumeration; the caller still gets a valid, empty string.
  return "";
}

std::string TemplateText(const TDocConfig* settings, PageTemplate which,
                         const std::string& itemName) {
  // Without a row, which is ignored and all templates give this skeleton; with one, itemName is
  // ignored.
  if (settings == nullptr)
    return "<html>\r\n<head>\r\n<meta http-equiv=Content-Type "
           "content=\"text/html;charset=utf-8\">\r\n<title>" +
           itemName + "</title>\r\n</head>\r\n<body>\r\n\r\n\r\n</body>\r\n</html>";
  switch (which) {
    case PageTemplate::Category:
      return settings->TypeTemplate();
    case PageTemplate::Content:
      return settings->DocTemplate();
    case PageTemplate::Special:
      return settings->TailTemplate();
  }
  return {};
}

std::string PreviewAddress(const TNetSettings& n, const std::string& code) {
  return ItemPageAddress(n.NodeAddress, n.WebPort, n.DocUrlPath, code);
}

std::string ItemPageAddress(const std::string& host, int port, const std::string& docUrlPath,
                            const std::string& code) {
  std::string url = "http://" + host;
  if (port != 80) url += ":" + std::to_string(port);
  // docUrlPath is joined as it stands, so it must bring its own slashes at both ends.
  url += docUrlPath + "showitem.kri?item=";
  static const char digits[] = "0123456789ABCDEF";
  // unsigned char keeps UTF-8 bytes at 128 to 255, so that c >> 4 stays a valid index into digits.
  for (unsigned char c : code) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      // A space, byte 0x20, becomes %20; a character of three UTF-8 bytes becomes three such
      // groups.
      url.push_back('%');
      url.push_back(digits[c >> 4]);
      url.push_back(digits[c & 15]);
    }
  }
  return url;
}

TextFileRead ReadTextFile(const std::string& fileName, std::string& text) {
  std::string bytes;
  if (!LoadFileToString(fileName, bytes)) return TextFileRead::Unreadable;
  // A file shorter than three bytes simply compares unequal here.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  if (!ValidUtf8(bytes)) return TextFileRead::NotUtf8;
  // Assigned only on success: after Unreadable or NotUtf8 the caller's text is as before.
  text = std::move(bytes);
  return TextFileRead::Read;
}

BodySaveResult SaveBody(TSession& session, const BodyBase& base, const std::string& text) {
  BodySaveResult result;
  auto now = TDocuments::Load(session.MBA, ItemCondition(base.Code));
  if (!now) {
    // Load gives null both for a missing row and for a failed read; only the error text tells them
    // apart.
    result.Error = session.MBA.GetLastError();
    result.How = result.Error.empty() ? BodySaveResult::Moved : BodySaveResult::ReadFailed;
    return result;
  }
  if (now->ItemName() != base.Name) {
    result.How = BodySaveResult::Moved;
    result.ServerName = now->ItemName();
    return result;
  }
  const std::string& server = now->ItemContent();
  // The second comparison lets a save of text the server already holds succeed. text is trimmed
  // for it because the body read back is trimmed too.
  if (server != base.Text && server != TrimBelow33(text)) {
    result.How = BodySaveResult::Conflict;
    result.ServerText = server;
    return result;
  }
  TJournal* journal = session.Journal.get();
  // Kept before the write, so the replaced body is in the journal even when the update then fails.
  if (journal != nullptr && !server.empty())
    journal->AddVersion(base.Code, base.Name, VersionKind::Replaced, server);
  TDocuments change;
  change.SetItemContent(text);
  change.SetUpdateDate(TodayText());
  if (!change.UpdateFlagged(session.MBA, ItemCondition(base.Code))) {
    result.How = BodySaveResult::WriteFailed;
    result.Error = session.MBA.GetLastError();
    return result;
  }
  if (journal != nullptr) journal->AddVersion(base.Code, base.Name, VersionKind::Saved, text);
  return result;
}

}  // namespace arkivo
