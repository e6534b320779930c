// Picks the zstd match finder for a strategy and holds the table helpers the
// finders share.
#include "codecs/zstd/encoder/MatchFinder.h"

#include "codecs/zstd/encoder/MatchFinderCommon.h"
#include "common/Pages.h"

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
    if (bytes >= kMappedTableBytes) {
        void* data = mapZeroPages(bytes);
        if (data == nullptr)
            throw std::bad_alloc();
        return data;
    }
    void* data = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (data == nullptr)
        throw std::bad_alloc();
    return data;
}

void releaseZeroed(void* data, std::size_t bytes)
{
    if (bytes >= kMappedTableBytes) {
        unmapPages(data, bytes);
        return;
    }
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
