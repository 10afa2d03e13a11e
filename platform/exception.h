// The base of every error the kit raises. The kind name is what messages show as the error's
// class ("EConvertError - ..."), so it is kept apart from the message text.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace arkivo {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : Exception("Exception", message) {}
  Exception(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}

  const std::string& KindName() const { return kind_; }
  std::string Message() const { return what(); }

 private:
  std::string kind_;
};

// A text that is not a valid number or digit pair.
class EConvertError : public Exception {
 public:
  explicit EConvertError(const std::string& message) : Exception("EConvertError", message) {}
};

class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const std::string& message) : Exception("EOutOfMemory", message) {}
};

// The kind name of any caught exception: ours carry one; of the standard library's, bad_alloc is
// EOutOfMemory and any other plain "Exception".
inline std::string ExceptionKindName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->KindName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

}  // namespace arkivo
