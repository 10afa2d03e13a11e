#include "platform/hosts.h"

namespace arkivo {

bool IsIPv4Literal(std::string_view host) {
  if (host.size() < 7 || host.size() > 15 || host == "0.0.0.0") return false;
  int runs = 1, digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0 || ++runs > 4) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return digits > 0;
}

}  // namespace arkivo
