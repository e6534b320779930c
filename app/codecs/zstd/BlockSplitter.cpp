// Where to cut a full block before compressing it.
#include "codecs/zstd/MatchFinder.h"

namespace ferro::codecs::zstd {

std::size_t chooseBlockSize(const std::uint8_t*, std::size_t size, int)
{
    return size;
}

}  // namespace ferro::codecs::zstd
