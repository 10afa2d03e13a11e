// A site with each kind of finding of the site check planted once beside a clean case of the
// same kind, for the engine's tests and the window's: the rows to insert and the image files to
// place in the image folder.
#pragma once

#include <string>
#include <vector>

#include "catalogue/sql.h"

namespace arkivo::testutil {

inline std::string DocumentRow(const std::string& code, const std::string& name, int children,
                               const std::string& body = "") {
  return "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES (" +
         SqlQuote(code) + ", " + SqlQuote(name) + ", " + std::to_string(children) + ", " +
         SqlQuote(body) + ")";
}

inline std::string ImageRow(const std::string& code, int id, const std::string& stem) {
  return "INSERT INTO DocImages(ItemId, ImageId, ImageFilename, ImageExt, ImageSize, ImageDesc) "
         "VALUES (" +
         SqlQuote(code) + ", " + std::to_string(id) + ", " + SqlQuote(stem) + ", '.jpg', 7, 'd')";
}

// 0101's body: a good and a broken link on line 2, a picture that exists on line 3, one that
// does not on line 4, a placeholder on line 5.
inline std::vector<std::string> PlantedRows() {
  const std::string body0101 =
      "<p>intro</p>\r\n"
      "<a href=\"showitem.kri?item=0102\">ok</a> <a "
      "href=/documents/showitem.kri?item=0199>gone</a>\r\n"
      "<img src=/documents/images/20260101000000000001.jpg border=0>\r\n"
      "<img src=\"images/20260101000000000009.jpg\">\r\n"
      "<br><center><img src=图片文件URL border=0></center><br>\r\n";
  return {DocumentRow("01", "one", 2),
          DocumentRow("0101", "first", 0, body0101),
          DocumentRow("0102", "second", 1, "<p>showitem.kri?item=0777 is text</p>"),
          DocumentRow("02", "twin a", 0),
          DocumentRow("02", "twin b", 0),
          DocumentRow("011", "odd", 0),
          DocumentRow("0301", "orphan", 0),
          ImageRow("0101", 1, "20260101000000000001"),
          ImageRow("0101", 2, "20260101000000000002"),
          ImageRow("0999", 1, "20260101000000000003"),
          ImageRow("0102", 1, "20260101000000000004"),
          ImageRow("0102", 1, "20260101000000000005")};
}

inline std::vector<std::string> PlantedFiles() {
  return {"20260101000000000001.jpg", "20260101000000000003.jpg", "20260101000000000004.jpg",
          "20260101000000000005.jpg", "20260101000000000007.jpg"};
}

}  // namespace arkivo::testutil
