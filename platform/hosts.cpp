#include "platform/hosts.h"

namespace arkivo {

bool IsIPv4Literal(std::string_view host) {
  if (host.size() < 7 || host.size() > 15 || host == "0.0.0.0") return false;
  int dots = 0, digits = 0, value = 0;
  for (char c : host) {
    if (c == '.') {
      // A run before a dot must be a number below 256.
      if (digits == 0 || value > 255 || ++dots > 3) return false;
      digits = value = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
      value = value * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;  // the run after the last dot is checked for its length only
}

}  // namespace arkivo
