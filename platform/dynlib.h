// Loading a shared library by file name and looking up its entry points.
#pragma once

#include <string>

namespace arkivo {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary() { Close(); }

  bool Open(const std::string& fileName);
  bool IsOpen() const { return handle_ != nullptr; }
  // The entry point's address, or nullptr.
  void* Symbol(const char* name) const;
  void Close();

 private:
  void* handle_ = nullptr;
};

}  // namespace arkivo
