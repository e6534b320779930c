// An allocator for libbz2 in the fuzz targets: libbz2 allocates a level's
// block arrays (megabytes) for every stream, and fresh memory for each run
// costs more than the run itself under the sanitizers. Freed blocks are kept
// and handed out again for the same size.
#pragma once

#include <bzlib.h>

#include <cstdlib>
#include <vector>

namespace ferro::fuzz {

// Never destroyed, so the leak check at exit still sees the pooled blocks.
inline std::vector<std::size_t*>& libbz2FreedBlocks()
{
    static auto* pool = new std::vector<std::size_t*>;
    return *pool;
}

// Each block starts with its size; the pool keeps the block starts.
inline void* libbz2Alloc(void*, int items, int size)
{
    const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    auto& pool = libbz2FreedBlocks();
    for (auto it = pool.begin(); it != pool.end(); ++it)
        if (**it == bytes) {
            std::size_t* block = *it;
            pool.erase(it);
            return block + 1;
        }
    auto* block = static_cast<std::size_t*>(std::malloc(bytes + sizeof(std::size_t)));
    if (!block)
        return nullptr;
    *block = bytes;
    return block + 1;
}

inline void libbz2Free(void*, void* p)
{
    if (p)
        libbz2FreedBlocks().push_back(static_cast<std::size_t*>(p) - 1);
}

inline void reuseFreedBlocks(bz_stream& s)
{
    s.bzalloc = libbz2Alloc;
    s.bzfree = libbz2Free;
}

}  // namespace ferro::fuzz
