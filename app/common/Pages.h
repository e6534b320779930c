// Fresh zero-filled pages straight from the operating system, for tables
// large enough that a frame or a derivation should pay only for the pages it
// touches: anonymous mappings on POSIX systems, VirtualAlloc on Windows.
#pragma once

#include <cstddef>

namespace ferro {

// bytes of zeroed, readable and writable memory, page aligned; nullptr when
// the system has none to give.
void* mapZeroPages(std::size_t bytes);

// Gives back what mapZeroPages returned, with the same size.
void unmapPages(void* data, std::size_t bytes);

}  // namespace ferro
