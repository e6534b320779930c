// bzip2 encoding of arbitrary input: the one-shot and the streaming encoder
// (fed in pieces whose sizes come from the input) write the same stream, it is
// byte for byte what libbz2 writes at level 9, and it decodes back to the
// input. Some inputs are tiled up to the sizes where the main sort takes over
// (the block cut, at 900 KB, is left to the unit tests: one such input takes
// seconds under the sanitizers).
#include "codecs/Bzip2.h"

#include "FuzzSupport.h"
#include "Libbz2Pool.h"
#include "Libbz2Tool.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

using namespace ferro::codecs;
using namespace ferro::fuzz;

namespace {

// libbz2 at level 9, on the pool's reused blocks.
Bytes reference(ByteView data)
{
    std::optional<Bytes> out = ferro::testing::libbz2LikeTheTool(data, 9, reuseFreedBlocks);
    if (!out)
        std::abort();
    return std::move(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const ByteView seed(data + 2, size - 2);
    Bytes tiled;
    ByteView input = seed;
    // Mode 31: tiled to 10000..26320 bytes, where the main sort runs.
    if (!seed.empty() && data[0] % 32 == 31) {
        const std::size_t target = 10000 + data[1] * 64;
        tiled.reserve(target);
        while (tiled.size() < target)
            tiled.insert(tiled.end(), seed.begin(), seed.begin() + std::min(seed.size(), target - tiled.size()));
        input = tiled;
    }

    MemorySource source(input);
    MemorySink oneShot(0);
    encodeBzip2(source, oneShot);

    MemorySink streamed(0);
    Bzip2StreamEncoder encoder(streamed);
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t piece = std::min<std::size_t>(input.size() - at, 1 + input[at] * 37 + data[1]);
        encoder.add(input.subspan(at, piece));
        at += piece;
    }
    encoder.close();

    const ByteView ours = oneShot.bytes();
    check(std::equal(ours.begin(), ours.end(), streamed.bytes().begin(), streamed.bytes().end()));
    const Bytes theirs = reference(input);
    check(std::equal(ours.begin(), ours.end(), theirs.begin(), theirs.end()));

    MemorySource back(ours);
    MemorySink decoded(0);
    check(decodeBzip2(back, decoded, static_cast<std::int64_t>(input.size())));
    check(std::equal(input.begin(), input.end(), decoded.bytes().begin(), decoded.bytes().end()));
    return 0;
}
