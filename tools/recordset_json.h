// Record sets to and from mbtool's JSON form:
//   {"fields": [{"name": "ItemId", "type": 1, "size": 12}, ...],
//    "rows": [["0101", "Intro", 2, null, {"hex": "00ff"}], ...]}
// Numbers and booleans for the fixed-width types, strings for text and wide text, {"hex": ...}
// for raw bytes and for any value that would not come back exactly otherwise, null for null.
#pragma once

#include <string>
#include <string_view>

namespace arkivo::tool {

// The JSON of a record-set file or stream (compressed or not); raises Failure when unreadable.
std::string RecordSetToJson(std::string_view stream);
// The uncompressed image of the JSON form; raises Failure naming the value at fault.
std::string JsonToRecordSetImage(std::string_view json);

}  // namespace arkivo::tool
