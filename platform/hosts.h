// Host-name helpers shared by the socket clients, the HTTP client and the socket pool.
#pragma once

#include <string_view>

namespace arkivo {

// True for a dotted IPv4 literal as the transport recognises it: 7 to 15 characters, not
// "0.0.0.0", at most four dot-separated runs of 1 to 3 digits. Such hosts skip name resolution.
bool IsIPv4Literal(std::string_view host);

}  // namespace arkivo
