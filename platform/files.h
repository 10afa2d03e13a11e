// Local file helpers: whole files as raw bytes (UTF-8 text, no byte-order mark added or removed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace arkivo {

// Reads the whole file into text; false when it cannot be opened or read.
bool LoadFileToString(const std::string& fileName, std::string& text);
// Reads the whole file straight into memory the caller owns: resize(n) makes the destination n
// bytes long, keeping what it holds, and returns its start. A file that grows while it is read
// is taken whole. False when it cannot be opened or read (the destination may then hold part).
bool ReadWholeFile(const std::string& fileName, const std::function<char*(size_t)>& resize);
// Writes text as the file's whole content, replacing it; false on any failure.
bool SaveStringToFile(std::string_view text, const std::string& fileName);
// The same for a file that must never be seen half written: the text goes to a new file in the
// same folder, flushed to the disk, which then takes the name. A crash leaves the old content
// or the new, never a mix; a failure leaves the old file as it was and no temporary file. The
// file keeps the old one's permissions. False on any failure, with the system's reason in
// error when given.
bool ReplaceFileContent(std::string_view text, const std::string& fileName,
                        std::string* error = nullptr);
// Size of a local file in bytes; -1 when it does not exist or is not a regular file.
int64_t GetFileSize(const std::string& fileName);
// The folder of the running executable, with a trailing separator.
std::string AppDir();

}  // namespace arkivo
