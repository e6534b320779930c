// Compress arbitrary input with the one-shot and the streaming deflater and
// decode it again: both give the same stream and it decodes to the input.
#include "codecs/Deflate.h"

#include "FuzzSupport.h"

#include <cstdlib>

using namespace ferro::codecs;
using namespace ferro::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int level = data[0] % 10;
    const ByteView input(data + 1, size - 1);

    MemorySource source(input);
    MemorySink oneShot(0);
    deflateRaw(source, oneShot, level);

    // The streaming deflater fed in pieces whose sizes come from the input.
    MemorySink streamed(0);
    DeflateStreamEncoder encoder(streamed, level);
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t piece = std::min<std::size_t>(input.size() - at, 1 + input[at] * 13);
        encoder.add(input.subspan(at, piece));
        at += piece;
    }
    encoder.close();

    check(sameBytes(oneShot.bytes(), streamed.bytes()));
    const Bytes back = inflateBytes(oneShot.bytes(), static_cast<std::int64_t>(input.size()));
    check(sameBytes(back, input));
    return 0;
}
