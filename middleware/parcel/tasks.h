// The numbers of the middleware's tasks and functions, shared by the client kit and the
// stand-in server so that both speak them from one place.
#pragma once

#include <cstdint>

namespace arkivo {

// Path types of the remote-files function that answers a server folder.
constexpr int32_t kPathWebRoot = 28;

}  // namespace arkivo
