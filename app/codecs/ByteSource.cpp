// Byte sources: memory views, CRC-keeping wrapper and the piece reader codecs
// use to walk their input.
#include "codecs/ByteSource.h"

#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"

#include <algorithm>
#include <cstring>

namespace ferro::codecs {

// Reads bytes from memory or through another source, by copy or by view. MemorySource goes through
// readView(), which clamps to what remains and moves the position; its read() and readAll() copy
// from that view. The default readAll() and the buffered path of SourcePieces rely on readFully(),
// which repeats read() until it returns 0, so a source may deliver short reads before its end.
// Crc32Source sends skips through its own read() so that the checksum covers them, while peeks go
// straight to the inner source and leave the checksum alone.
std::size_t ByteSource::readFully(std::span<std::uint8_t> destination)
{
    std::size_t filled = 0;
    while (filled < destination.size()) {
        const std::size_t got = read(destination.subspan(filled));
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

Bytes ByteSource::readAll()
{
    Bytes out(static_cast<std::size_t>(remaining()));
    // Cuts the array to what was really read, so a source that ends early leaves no trailing
    // zeros.
    out.resize(readFully(out));
    return out;
}

namespace {

ByteView clampView(ByteView data, std::int64_t offset, std::optional<std::int64_t> length)
{
    if (offset < 0)
        throw RangeError("offset", "must not be negative");
    const std::size_t start = std::min<std::uint64_t>(static_cast<std::uint64_t>(offset), data.size());
    const std::size_t rest = data.size() - start;
    std::size_t count = rest;
    // A length is used only when it is shorter than the rest: 10 bytes at offset 4 give 3 bytes
    // for length 3, but 6 for length 20.
    if (length && *length >= 0 && static_cast<std::uint64_t>(*length) < rest)
        count = static_cast<std::size_t>(*length);
    return data.subspan(start, count);
}

}  // namespace

MemorySource::MemorySource(ByteView data, std::int64_t offset, std::optional<std::int64_t> length)
    : m_view(clampView(data, offset, length))
{
}

// The pointer is copied into m_owner, not moved, because clampView still reads through data
// afterwards. A null pointer becomes an empty view.
MemorySource::MemorySource(std::shared_ptr<const Bytes> data, std::int64_t offset, std::optional<std::int64_t> length)
    : m_owner(data), m_view(clampView(data ? ByteView(*data) : ByteView(), offset, length))
{
}

MemorySource::MemorySource(Bytes&& data)
{
    auto owned = std::make_shared<const Bytes>(std::move(data));
    // Moving the shared pointer into m_owner leaves the array where it is, so the view taken here
    // stays valid.
    m_view = ByteView(*owned);
    m_owner = std::move(owned);
}

MemorySource::MemorySource(std::shared_ptr<const void> owner, ByteView view) : m_owner(std::move(owner)), m_view(view)
{
}

std::size_t MemorySource::read(std::span<std::uint8_t> destination)
{
    const ByteView piece = readView(destination.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!piece.empty())
        std::memcpy(destination.data(), piece.data(), piece.size());
    return piece.size();
}

ByteView MemorySource::readView(std::size_t count)
{
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining()));
    const ByteView piece = m_view.subspan(static_cast<std::size_t>(m_position), n);
    m_position += n;
    return piece;
}

MemorySource MemorySource::slice(std::uint64_t position, std::uint64_t count) const
{
    const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(position, m_view.size()));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_view.size() - start));
    // Passing m_owner on keeps a shared array alive even if this source goes first; a borrowed one
    // still depends on the caller. The new source starts at position 0, and slice(8, 5) of 10
    // bytes holds 2.
    return MemorySource(m_owner, m_view.subspan(start, n));
}

std::unique_ptr<ByteSource> MemorySource::peek(std::uint64_t position, std::uint64_t count) const
{
    return std::make_unique<MemorySource>(slice(position, count));
}

void MemorySource::skip(std::uint64_t count)
{
    // Clamping the step keeps m_position within the view and rules out overflow for a huge count.
    m_position += std::min(count, remaining());
}

void MemorySource::seek(std::uint64_t position)
{
    // The end itself is a valid position, from which reads return nothing.
    if (position > m_view.size())
        throw RangeError("position", "is beyond the end of the source");
    m_position = position;
}

Bytes MemorySource::readAll()
{
    const ByteView rest = readView(static_cast<std::size_t>(remaining()));
    return Bytes(rest.begin(), rest.end());
}

std::size_t Crc32Source::read(std::span<std::uint8_t> destination)
{
    const std::size_t got = m_inner.read(destination);
    m_crc = updateCrc32(ByteView(destination.data(), got), m_crc);
    m_count += got;
    return got;
}

std::unique_ptr<ByteSource> Crc32Source::peek(std::uint64_t position, std::uint64_t count) const
{
    return m_inner.peek(position, count);
}

void Crc32Source::skip(std::uint64_t count)
{
    // Skipped bytes still belong to the data whose CRC is kept.
    std::uint8_t buffer[4096];
    while (count > 0) {
        // Skipping 10000 bytes reads 4096, 4096 and 1808.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buffer));
        const std::size_t got = read(std::span<std::uint8_t>(buffer, want));
        if (got == 0)
            break;
        count -= got;
    }
}

SourcePieces::SourcePieces(ByteSource& source, std::optional<std::uint64_t> limit)
    : m_source(source),
      m_memory(source.asMemorySource()),
      m_left(limit ? std::min(*limit, source.remaining()) : source.remaining())
{
}

ByteView SourcePieces::next()
{
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, kPieceBytes));
    if (want == 0)
        return {};
    if (m_memory) {
        const ByteView piece = m_memory->readView(want);
        m_left -= piece.size();
        return piece;
    }
    // Allocated on the first copied piece, so memory sources never need it, and kept at full size
    // for later pieces.
    if (m_buffer.size() < kPieceBytes)
        m_buffer.resize(kPieceBytes);
    const std::size_t filled = m_source.readFully(std::span<std::uint8_t>(m_buffer.data(), want));
    // A short fill means the source ended before its stated length, so nothing is left to ask for.
    // Otherwise 70000 bytes come as 65536 and then 4464.
    m_left = filled < want ? 0 : m_left - filled;
    return ByteView(m_buffer.data(), filled);
}

}  // namespace ferro::codecs
