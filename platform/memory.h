// Large blocks and the pages under them.
#pragma once

#include <cstddef>

namespace arkivo {

// Asks for the block of size bytes at data to be backed by huge pages where the system offers
// them on request: a block of tens of MB that is filled once (an answer, a decoded image) then
// faults in a few dozen times instead of tens of thousands, which on some machines cost more
// than unpacking its bytes. Small blocks and systems without the advice are left alone.
void AdviseLargeBlock(void* data, size_t size);

}  // namespace arkivo
