// Raw DEFLATE decoding of arbitrary input under an output cap: no crash, no
// sanitizer report, no output beyond the cap, and the same answer from every
// entry point (inflateBytes with and without cap, inflateRaw from a copying
// source).
#include "codecs/CodecErrors.h"
#include "codecs/Deflate.h"

#include <cstdlib>
#include <algorithm>
#include <optional>

using namespace ferro::codecs;

namespace {

// Reads in odd-sized steps so the copying path and piece boundaries are hit.
class TrickleSource final : public ByteSource {
public:
    explicit TrickleSource(ByteView data) : m_inner(data) {}
    std::uint64_t position() const override { return m_inner.position(); }
    std::uint64_t length() const override { return m_inner.length(); }
    std::size_t read(std::span<std::uint8_t> d) override { return m_inner.read(d.first(std::min<std::size_t>(d.size(), 333))); }
    std::unique_ptr<ByteSource> peek(std::uint64_t p, std::uint64_t c) const override { return m_inner.peek(p, c); }
    void skip(std::uint64_t n) override { m_inner.skip(n); }
    void seek(std::uint64_t p) override { m_inner.seek(p); }

private:
    MemorySource m_inner;
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the cap (up to 64 KiB); the rest is the stream.
    const std::int64_t cap = data[0] | data[1] << 8;
    const ByteView stream(data + 2, size - 2);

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

    TrickleSource source(stream);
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
        check(std::equal(whole->begin(), whole->end(), sink.bytes().begin(), sink.bytes().end()));
    }
    if (whole && whole->size() > static_cast<std::uint64_t>(cap))
        check(overCap);
    return 0;
}
