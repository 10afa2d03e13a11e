/*
 * Collects named parts in memory and joins them, in the order they were added, into one form-data
 * body. AddPart copies the data, so a source stream may change or go away before BuildBody runs.
 */
#include "net/multipart.h"

namespace arkivo {

bool TMBMultipart::AddPart(std::string_view name, MemoryStream& stream) {
  stream.SetPosition(0);
  parts_.push_back(Part{std::string(name), std::string(stream.View())});
  return true;
}

bool TMBMultipart::BuildBody(std::string_view boundary, MemoryStream& stream) const {
  if (parts_.empty()) return false;
  stream.Clear();
  for (const Part& part : parts_) {
    stream.Write("--");
    stream.Write(boundary);
    stream.Write("\r\nContent-Disposition: form-data; name=\"");
    stream.Write(part.Name);
    stream.Write("\"\r\n\r\n");
    stream.Write(part.Data);
    stream.Write("\r\n");
  }
  // With boundary X each part opens with "--X" and the body closes with "--X--".
  stream.Write("--");
  stream.Write(boundary);
  stream.Write("--\r\n");
  return true;
}

}  // namespace arkivo
