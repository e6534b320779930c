// Picks the zstd match finder for a strategy and holds the table helpers the
// finders share.
#include "codecs/zstd/MatchFinder.h"

#include "codecs/zstd/MatchFinderCommon.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <new>

namespace ferro::codecs::zstd {

namespace detail {

namespace {

// Below this a table comes from the heap: mapping pays a system call and a
// whole page.
constexpr std::size_t kMappedTableBytes = std::size_t{1} << 20;

}  // namespace

void* allocateZeroed(std::size_t bytes)
{
#if defined(__unix__) || defined(__APPLE__)
    if (bytes >= kMappedTableBytes) {
        void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED)
            throw std::bad_alloc();
        return data;
    }
#endif
    void* data = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (data == nullptr)
        throw std::bad_alloc();
    return data;
}

void releaseZeroed(void* data, std::size_t bytes)
{
#if defined(__unix__) || defined(__APPLE__)
    if (bytes >= kMappedTableBytes) {
        munmap(data, bytes);
        return;
    }
#endif
    std::free(data);
}

void shiftPositions(std::uint32_t* table, std::size_t count, std::uint32_t delta)
{
    for (std::size_t i = 0; i < count; ++i)
        table[i] = table[i] > delta ? table[i] - delta : 0;
}

}  // namespace detail

std::unique_ptr<MatchFinder> makeMatchFinder(const CompressionParameters& params)
{
    switch (params.strategy) {
    case Strategy::fast:
        return detail::makeFastFinder(params);
    case Strategy::doubleFast:
        return detail::makeDoubleFastFinder(params);
    case Strategy::greedy:
    case Strategy::lazy:
    case Strategy::lazy2:
        return detail::makeLazyFinder(params);
    case Strategy::btlazy2:
        return detail::makeBinaryTreeLazyFinder(params);
    default:
        return detail::makeOptimalFinder(params);
    }
}

}  // namespace ferro::codecs::zstd
