// Picks the zstd match finder for a strategy and holds the table helpers the
// finders share.
#include "codecs/zstd/MatchFinder.h"

#include "codecs/zstd/MatchFinderCommon.h"

namespace ferro::codecs::zstd {

namespace detail {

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
