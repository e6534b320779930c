// bzip2 decoding of arbitrary input under an output cap, checked against
// libbz2: no crash, no sanitizer report, no output beyond the cap, the same
// answer from a copying source as from a memory source, a reason for every
// refusal from the explained decode, and wherever libbz2
// decodes the first stream, the same bytes here.
#include "codecs/Bzip2.h"
#include "codecs/CodecErrors.h"

#include "FuzzSupport.h"
#include "Libbz2Pool.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace ferro::codecs;
using namespace ferro::fuzz;

namespace {

enum class Outcome { valid, invalid, overCap };

Outcome decode(ByteSource& source, MemorySink& sink, std::optional<std::int64_t> cap)
{
    try {
        return decodeBzip2(source, sink, cap) ? Outcome::valid : Outcome::invalid;
    } catch (const OutputLimitException&) {
        return Outcome::overCap;
    }
}

// libbz2's decoding of the first stream, and how many input bytes it used;
// nullopt when it finds the data invalid.
std::optional<std::pair<Bytes, std::size_t>> reference(ByteView stream)
{
    bz_stream s{};
    reuseFreedBlocks(s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        std::abort();
    Bytes out;
    static Bytes buffer(1 << 16);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream.data()));
    s.avail_in = static_cast<unsigned>(stream.size());
    int rc = BZ_OK;
    while (rc == BZ_OK) {
        s.next_out = reinterpret_cast<char*>(buffer.data());
        s.avail_out = static_cast<unsigned>(buffer.size());
        rc = BZ2_bzDecompress(&s);
        out.insert(out.end(), buffer.begin(), buffer.end() - s.avail_out);
        if (rc == BZ_OK && s.avail_in == 0 && s.avail_out != 0)
            break;  // wants more input: truncated
    }
    const std::size_t used = stream.size() - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_STREAM_END)
        return std::nullopt;
    return std::make_pair(std::move(out), used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = cappedStream(data, size);
    if (!input)
        return 0;
    const auto [cap, stream] = *input;

    MemorySource memory(stream);
    MemorySink whole(0);
    const Outcome uncapped = decode(memory, whole, std::nullopt);
    check(uncapped != Outcome::overCap);

    SteppedSource trickle(stream, kTrickleStep);
    MemorySink capped(0);
    const Outcome withCap = decode(trickle, capped, cap);
    check(capped.length() <= static_cast<std::uint64_t>(cap));
    if (uncapped == Outcome::valid && whole.length() <= static_cast<std::uint64_t>(cap)) {
        check(withCap == Outcome::valid);
        check(sameBytes(whole.bytes(), capped.bytes()));
    } else if (uncapped == Outcome::valid) {
        check(withCap == Outcome::overCap);
    } else {
        check(withCap != Outcome::valid);
    }

    // The explained decode gives the same answer, with a reason when invalid.
    MemorySource again(stream);
    MemorySink explainedSink(0);
    const std::optional<std::string> reason = decodeBzip2Explained(again, explainedSink);
    check(reason.has_value() == (uncapped == Outcome::invalid));
    check(!reason || !reason->empty());
    check(sameBytes(whole.bytes(), explainedSink.bytes()));

    // Where libbz2 decodes the first stream and nothing that looks like the
    // start of another follows, the answer here is the same; whatever decodes
    // here starts with a stream libbz2 also accepts.
    const auto ref = reference(stream);
    check(ref || uncapped != Outcome::valid);
    if (ref) {
        const auto& [bytes, used] = *ref;
        const ByteView ours = whole.bytes();
        if (used == stream.size() || stream[used] != 'B')
            check(uncapped == Outcome::valid && ours.size() == bytes.size());
        if (uncapped == Outcome::valid)
            check(bytes.size() <= ours.size() && std::equal(bytes.begin(), bytes.end(), ours.begin()));
    }
    return 0;
}
