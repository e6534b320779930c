// The binary-tree lazy2 finder of levels 13 to 15.
#include "codecs/zstd/MatchFinderCommon.h"

namespace ferro::codecs::zstd::detail {

// Until the tree search lands, lazy2 over hash chains at the tree's table sizes.
std::unique_ptr<MatchFinder> makeBinaryTreeLazyFinder(const CompressionParameters& params)
{
    return makeLazyFinder(params);
}

}  // namespace ferro::codecs::zstd::detail
