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

enum class TextFileRead { Read, Unreadable, NotUtf8 };
// A text file to insert or import, as UTF-8 text without a leading byte-order mark. Other
// encodings are refused rather than turned into damaged text.
TextFileRead ReadTextFile(const std::string& fileName, std::string& text);

// Writes text as the body of the item code with today's date. At Read: the row could not be
// read (the reason, possibly empty, in error.Text); at Commit: the write failed.
bool SaveBody(TSession& session, const std::string& code, const std::string& text,
              ItemChangeError& error);

}  // namespace arkivo
