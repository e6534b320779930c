// .xz decoding of arbitrary input under an output cap: no crash, no sanitizer
// report, no output beyond the cap, and the same answer and bytes whether the
// input is a MemorySource into a MemorySink or a copying source into a
// streamed sink (which puts x86 data through the filtering stage); a cap one
// byte below a successful result is refused. The input is a plain .xz file,
// so the reference corpus seeds it as it is. The writer runs too: whatever it
// writes must decode back to its input.
#include "codecs/CodecErrors.h"
#include "codecs/Xz.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace ferro::codecs;
using namespace ferro::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::int64_t cap = 1 << 20;
    const ByteView file(data, size);

    MemorySource memory(file);
    MemorySink whole(0);
    bool wholeOk = false;
    try {
        decodeXz(memory, whole, cap);
        wholeOk = true;
    } catch (const ArchiveFormatException&) {
    }
    check(whole.length() <= static_cast<std::uint64_t>(cap));

    SteppedSource trickle(file, kTrickleStep);
    Bytes streamed;
    ChunkSink chunks([&](ByteView c) { streamed.insert(streamed.end(), c.begin(), c.end()); });
    bool streamedOk = false;
    try {
        decodeXz(trickle, chunks, cap);
        chunks.flush();
        streamedOk = true;
    } catch (const ArchiveFormatException&) {
    }
    check(streamedOk == wholeOk);
    if (wholeOk)
        check(sameBytes(streamed, whole.bytes()));
    if (wholeOk && whole.length() > 0) {
        MemorySource again(file);
        MemorySink sink(0);
        bool refused = false;
        try {
            decodeXz(again, sink, static_cast<std::int64_t>(whole.length()) - 1);
        } catch (const OutputLimitException&) {
            refused = true;
        }
        check(refused && sink.length() < whole.length());
    }

    MemorySource plain(file);
    MemorySink encoded;
    encodeXz(plain, encoded);
    MemorySource back(encoded.bytes());
    MemorySink decoded;
    decodeXz(back, decoded);
    check(sameBytes(file, decoded.bytes()));
    return 0;
}
