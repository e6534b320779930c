// Codec glue of the ZIP layer: which codec call, level and output buffer each
// compression type gets.
#include "zip/ZipCodecs.h"

#include <algorithm>

#include "codecs/Bzip2.h"
#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"
#include "codecs/Deflate.h"
#include "codecs/Guards.h"
#include "codecs/Xz.h"
#include "codecs/Zstd.h"

namespace ferro::zip::detail {

using namespace codecs;

namespace {

constexpr int kLevel = 1;
constexpr std::uint64_t kLargeDeflateBytes = 524288000;
constexpr std::size_t kDefaultSinkBytes = 32768;

}  // namespace

std::uint32_t crc32Of(std::span<const std::uint8_t> data, std::uint32_t previous)
{
    return updateCrc32(data, previous);
}

namespace {

// Appends to a vector that may already hold other bytes; length and
// read-back see only what this sink appended.
class AppendSink final : public ByteSink {
public:
    explicit AppendSink(Bytes& out) : m_out(out), m_start(out.size()) {}

    void writeBytes(ByteView bytes) override { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
    std::uint64_t length() const override { return m_out.size() - m_start; }
    ByteView readBack(std::int64_t start, std::optional<std::int64_t> end) const override
    {
        const auto n = static_cast<std::int64_t>(length());
        auto clamp = [n](std::int64_t v) { return std::clamp<std::int64_t>(v < 0 ? n + v : v, 0, n); };
        const std::int64_t from = clamp(start);
        const std::int64_t to = std::max(from, clamp(end.value_or(n)));
        return ByteView(m_out).subspan(m_start + static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }

private:
    Bytes& m_out;
    std::size_t m_start;
};

void encode(CompressionType type, MemorySource& source, ByteSink& sink)
{
    switch (type) {
    case CompressionType::deflate:
    case CompressionType::lzma:  // LZMA is written as deflate
        deflateRaw(source, sink, kLevel);
        break;
    case CompressionType::zstd:
        encodeZstd(source, sink, kLevel);
        break;
    case CompressionType::xz:
        encodeXz(source, sink);
        break;
    case CompressionType::bzip2:
        encodeBzip2(source, sink);
        break;
    case CompressionType::none:
        sink.writeBytes(source.remainingView());
        break;
    }
}

}  // namespace

Bytes compressEntry(CompressionType type, std::span<const std::uint8_t> data)
{
    if (type == CompressionType::none)
        return Bytes(data.begin(), data.end());
    MemorySource source(data);
    // Large deflate output gets its worst case reserved up front: reserved
    // pages cost nothing until written, and a doubling buffer would copy the
    // entry several times and briefly hold up to three times its size.
    std::size_t capacity = data.size() < kDefaultSinkBytes ? data.size() + 64 : kDefaultSinkBytes;
    if ((type == CompressionType::deflate || type == CompressionType::lzma) && data.size() >= kDefaultSinkBytes) {
        const std::size_t d = data.size();
        capacity = d + d / 4096 + d / 16384 + d / 33554432 + 64;
    }
    if (type == CompressionType::xz && data.size() >= kDefaultSinkBytes) {
        // The .xz writer stores: the input, 3 bytes per 64 KiB chunk and under 100 bytes of framing.
        capacity = data.size() + 3 * (data.size() / 65536 + 1) + 128;
    }
    MemorySink sink(capacity);
    encode(type, source, sink);
    return sink.take();
}

void compressEntryInto(CompressionType type, std::span<const std::uint8_t> data, Bytes& out)
{
    MemorySource source(data);
    AppendSink sink(out);
    encode(type, source, sink);
}

std::size_t decodedCapacityHint(CompressionType type, std::size_t storedSize,
                                std::optional<std::uint64_t> maxOutputSize)
{
    if (type == CompressionType::none)
        return storedSize;
    // Large deflate content gets the room it will likely need at once:
    // reserved pages cost nothing until written, and doubling would copy.
    if (type == CompressionType::deflate && storedSize > kLargeDeflateBytes) {
        const std::uint64_t guess = std::min<std::uint64_t>(maxOutputSize.value_or(0), 1032ull * storedSize);
        return guess > 0 ? static_cast<std::size_t>(std::min(guess, kLargeDeflateBytes)) : kDefaultSinkBytes;
    }
    if (maxOutputSize && *maxOutputSize >= 1 && *maxOutputSize < kDefaultSinkBytes)
        return static_cast<std::size_t>(*maxOutputSize);
    return kDefaultSinkBytes;
}

void decodeEntryInto(CompressionType type, std::span<const std::uint8_t> data,
                     std::optional<std::uint64_t> maxOutputSize, const std::string& entryName, ByteSink& sink)
{
    std::optional<std::int64_t> cap;
    if (maxOutputSize)
        cap = static_cast<std::int64_t>(*maxOutputSize);
    MemorySource source(data);
    switch (type) {
    case CompressionType::none:
        sink.writeBytes(data);
        break;
    case CompressionType::deflate:
        inflateRaw(source, sink, cap);
        break;
    case CompressionType::zstd:
        decodeZstd(source, sink, cap, kZstdMaxWindowBytes);
        break;
    case CompressionType::xz:
        decodeXz(source, sink, cap);
        break;
    case CompressionType::lzma:
        decodeZipLzma(entryName, source, maxOutputSize.value_or(0), sink);
        break;
    case CompressionType::bzip2:
        if (!decodeBzip2(source, sink, cap))
            throw ArchiveFormatException("Invalid bzip2 data for " + entryName);
        break;
    }
}

}  // namespace ferro::zip::detail
