// Host-name helpers shared by the socket clients, the HTTP client and the socket pool.
#pragma once

#include <string_view>

namespace arkivo {

// True for a dotted IPv4 literal as the transport recognises it: 7 to 15 characters of digits
// and at most three dots, not "0.0.0.0"; runs of at most 3 digits, each run before a dot
// non-empty and below 256. Such hosts skip name resolution and keep their connections.
bool IsIPv4Literal(std::string_view host);

}  // namespace arkivo
