// Parcel images to and from mbtool's JSON goods list:
//   [{"name": "TaskId", "type": "integer", "value": 1}, ...]
// Types "integer", "int64", "boolean", "string", "binary" (value = hex); any other type code is
// written as its number with a hex value; "flag" appears when it is not 1. The list keeps the
// goods order, so building a dumped list gives back the same image.
#pragma once

#include <string>
#include <string_view>

namespace arkivo::tool {

// The goods list of an image; raises Failure for an image that does not load.
std::string ParcelImageToJson(std::string_view image);
// The image of a goods list; raises Failure naming the goods at fault.
std::string JsonToParcelImage(std::string_view json, int codePage);

}  // namespace arkivo::tool
