// The optimal parsers btopt, btultra and btultra2 of levels 16 to 22.
#include "codecs/zstd/MatchFinderCommon.h"

namespace ferro::codecs::zstd::detail {

// Until the optimal parser lands, lazy2 over hash chains at its table sizes.
std::unique_ptr<MatchFinder> makeOptimalFinder(const CompressionParameters& params)
{
    return makeLazyFinder(params);
}

}  // namespace ferro::codecs::zstd::detail
