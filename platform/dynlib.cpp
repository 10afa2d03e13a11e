/*
 * Holds one dlopen handle at a time: Open first closes the previous library, so addresses obtained
 * from Symbol must not outlive it.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace arkivo {

bool DynamicLibrary::Open(const std::string& fileName) {
  Close();
  handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace arkivo
