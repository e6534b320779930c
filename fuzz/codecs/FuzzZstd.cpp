// zstd decoding of arbitrary input under an output cap: no crash, no
// sanitizer report, nothing beyond the cap, the same answer (bytes or class
// and text of the refusal) whether the input is read in place or copied in
// odd-sized pieces, and a cap of exactly the decoded size accepted while one
// byte less is refused.
#include "FuzzSupport.h"

#include "codecs/CodecErrors.h"
#include "codecs/Zstd.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <typeinfo>

using namespace ferro::codecs;
using namespace ferro::fuzz;

namespace {

constexpr std::int64_t kCap = 256 << 10;

struct Outcome {
    bool ok = false;
    std::string failure;  // type and text
    Bytes bytes;
    bool operator==(const Outcome&) const = default;
};

Outcome run(ByteSource& source, std::int64_t cap)
{
    Outcome o;
    MemorySink sink(0);
    try {
        decodeZstd(source, sink, cap);
        o.ok = true;
    } catch (const ArchiveFormatException& e) {
        o.failure = std::string(typeid(e).name()) + ": " + e.what();
    }
    check(sink.length() <= static_cast<std::uint64_t>(cap));
    o.bytes = sink.take();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);
    MemorySource memory(input);
    const Outcome inPlace = run(memory, kCap);
    SteppedSource trickle(input, kTrickleStep);
    check(run(trickle, kCap) == inPlace);

    if (inPlace.ok && !inPlace.bytes.empty()) {
        const auto n = static_cast<std::int64_t>(inPlace.bytes.size());
        MemorySource exact(input);
        check(run(exact, n) == inPlace);
        MemorySource under(input);
        const Outcome refused = run(under, n - 1);
        check(!refused.ok && refused.failure.find("OutputLimitException") != std::string::npos);
    }
    return 0;
}
