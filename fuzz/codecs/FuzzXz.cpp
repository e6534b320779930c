// .xz decoding of arbitrary input under an output cap: no crash, no sanitizer
// report, no output beyond the cap, and the same answer and bytes whether the
// input is a MemorySource into a MemorySink or a copying source into a
// streamed sink (which puts x86 data through the filtering stage); a cap one
// byte below a successful result is refused. The input is a plain .xz file,
// so the reference corpus seeds it as it is. The writer runs too: whatever it
// writes must decode back to its input.
#include "codecs/CodecErrors.h"
#include "codecs/Xz.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace ferro::codecs;

namespace {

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

    TrickleSource trickle(file);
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
        check(std::equal(streamed.begin(), streamed.end(), whole.bytes().begin(), whole.bytes().end()));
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
    check(std::equal(file.begin(), file.end(), decoded.bytes().begin(), decoded.bytes().end()));
    return 0;
}
