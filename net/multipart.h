// TMBMultipart: the body of a multipart/form-data request, built for one request and freed.
// Names and data are written byte for byte, nothing escaped: the caller picks a boundary that
// does not occur in the data and writes the matching Content-Type header itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/memstream.h"

namespace arkivo {

class TMBMultipart {
 public:
  struct Part {
    std::string Name;
    std::string Data;
  };

  // Appends a part holding a copy of the stream's whole content; sets the stream's position to 0.
  bool AddPart(std::string_view name, MemoryStream& stream);
  // Empties stream and writes the body; false, stream untouched, when there are no parts.
  bool BuildBody(std::string_view boundary, MemoryStream& stream) const;

  int Count() const { return static_cast<int>(parts_.size()); }
  const Part& PartAt(int index) const { return parts_[static_cast<size_t>(index)]; }

 private:
  std::vector<Part> parts_;
};

}  // namespace arkivo
