// Page mappings behind one seam, so the codecs and the age layer hold no
// system calls of their own.
#include "common/Pages.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace ferro {

void* mapZeroPages(std::size_t bytes)
{
#ifdef _WIN32
    // Committed pages are zero and take memory only when first touched.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void unmapPages(void* data, std::size_t bytes)
{
#ifdef _WIN32
    (void)bytes;  // MEM_RELEASE frees the whole allocation and wants size 0
    VirtualFree(data, 0, MEM_RELEASE);
#else
    munmap(data, bytes);
#endif
}

}  // namespace ferro
