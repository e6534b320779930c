// Raw DEFLATE decoding of arbitrary input under an output cap: no crash, no
// sanitizer report, no output beyond the cap, and the same answer from every
// entry point (inflateBytes with and without cap, inflateRaw from a copying
// source).
#include "codecs/CodecErrors.h"
#include "codecs/Deflate.h"

#include "FuzzSupport.h"

#include <cstdlib>
#include <algorithm>
#include <optional>

using namespace ferro::codecs;
using namespace ferro::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = cappedStream(data, size);
    if (!input)
        return 0;
    const auto [cap, stream] = *input;

    std::optional<Bytes> whole;
    try {
        whole = inflateBytes(stream);
    } catch (const ArchiveFormatException&) {
    }

    std::optional<Bytes> capped;
    bool overCap = false;
    try {
        capped = inflateBytes(stream, cap);
        check(capped->size() <= static_cast<std::uint64_t>(cap));
    } catch (const OutputLimitException&) {
        overCap = true;
    } catch (const ArchiveFormatException&) {
    }

    SteppedSource source(stream, kTrickleStep);
    MemorySink sink(0);
    bool streamedOk = false;
    try {
        streamedOk = inflateRaw(source, sink, cap);
    } catch (const ArchiveFormatException&) {
    }
    check(sink.length() <= static_cast<std::uint64_t>(cap));
    check(streamedOk == capped.has_value());

    if (whole && whole->size() <= static_cast<std::uint64_t>(cap)) {
        check(capped && *capped == *whole);
        check(sameBytes(*whole, sink.bytes()));
    }
    if (whole && whole->size() > static_cast<std::uint64_t>(cap))
        check(overCap);
    return 0;
}
