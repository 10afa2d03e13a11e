// The body of an item as the editor works with it, without the editor: the texts it inserts,
// the text files it reads, the saving of a body and the address of an item's published page.
#pragma once

#include <string>

#include "app/core/items.h"

namespace arkivo {

class TDocConfig;
class TSession;
struct TNetSettings;

enum class Marker { Paragraph, Source, Script, Image, Table };
// The fixed text of a marker, with CR LF line ends.
const char* MarkerText(Marker marker);

enum class PageTemplate { Category, Content, Special };
// The template from the site settings row; without a row, a page skeleton titled itemName.
std::string TemplateText(const TDocConfig* settings, PageTemplate which,
                         const std::string& itemName);

// "http://" host [":" port] DocUrlPath "showitem.kri?item=" code; the port is left out for 80,
// and the code is written as a URL query value.
std::string PreviewAddress(const TNetSettings& settings, const std::string& code);
// The same for a web server at host and port with the documentation at docUrlPath.
std::string ItemPageAddress(const std::string& host, int port, const std::string& docUrlPath,
                            const std::string& code);

enum class TextFileRead { Read, Unreadable, NotUtf8 };
// A text file to insert or import, as UTF-8 text without a leading byte-order mark. Other
// encodings are refused rather than turned into damaged text.
TextFileRead ReadTextFile(const std::string& fileName, std::string& text);

// What the editor's text is based on: the item it was read from (its code and name then) and
// the body as read (trimmed, as every read gives it).
struct BodyBase {
  std::string Code, Name, Text;
};

struct BodySaveResult {
  enum Outcome {
    Saved,
    // The code names another item by now (its name differs) or none: nothing was written.
    Moved,
    // The item's body on the server is no longer the one the editor read: nothing was written.
    Conflict,
    ReadFailed,
    WriteFailed,
  } How = Saved;
  std::string ServerName;  // the name the code has now (Moved), empty when no row has it
  std::string ServerText;  // the body on the server now (Conflict)
  std::string Error;       // the accessor's reason (ReadFailed, WriteFailed)
};

// Writes text as the body of base's item with today's date, when the row the save reads is
// still that item (same name) and its body is still the one the editor was based on, or already
// equals text. Only the body and the date are written. The journal (when the session has one)
// keeps the server's body that the write replaces and the text written.
BodySaveResult SaveBody(TSession& session, const BodyBase& base, const std::string& text);

// The message of a save that found its item moved, renamed or deleted; the texts that the
// editor and the recovery of drafts show alike.
inline constexpr char kBodyMovedText[] = "该条目已被移动、改号或删除，正文没有保存。";

}  // namespace arkivo
