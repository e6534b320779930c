// Byte sinks: growable memory, the output cap, chunked streaming and the CRC
// filter behind it.
#include "codecs/ByteSink.h"

#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"

#include <algorithm>

namespace ferro::codecs {

namespace {

// Resolves a read-back range against a length; negative values count from the end.
std::pair<std::size_t, std::size_t> resolveRange(std::uint64_t length, std::int64_t start,
                                                 std::optional<std::int64_t> end)
{
    const auto resolve = [length](std::int64_t at) -> std::uint64_t {
        if (at < 0) {
            // Adding 1 before negating and again afterwards avoids negating the smallest int64,
            // which would overflow. With length 10, at = -3 gives back = 3 and position 7, while
            // at = -12 reaches before the start and gives 0.
            const std::uint64_t back = static_cast<std::uint64_t>(-(at + 1)) + 1;
            return back >= length ? 0 : length - back;
        }
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(at), length);
    };
    const std::uint64_t from = resolve(start);
    const std::uint64_t to = end ? resolve(*end) : length;
    // An end before the start yields an empty range instead of a wrapped count: from 7 and to 4
    // give {7, 0}.
    return {static_cast<std::size_t>(from), static_cast<std::size_t>(std::max(from, to) - from)};
}

}  // namespace

MemorySink::MemorySink(std::size_t initialCapacity)
{
    m_bytes.reserve(initialCapacity);
}

// Called ahead of each append, so that growth follows this rule and not the vector's own. With
// 32768 bytes held at capacity 32768, one more byte requests 65536, but a write of 100000 requests
// 132768.
void MemorySink::reserveFor(std::size_t extra)
{
    const std::size_t needed = m_bytes.size() + extra;
    if (needed <= m_bytes.capacity())
        return;
    const std::size_t doubled = m_bytes.capacity() == 0 ? kDefaultCapacity : m_bytes.capacity() * 2;
    m_bytes.reserve(std::max(doubled, needed));
}

void MemorySink::writeBytes(ByteView bytes)
{
    if (bytes.empty())
        return;
    reserveFor(bytes.size());
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

void MemorySink::writeByte(std::uint8_t byte)
{
    reserveFor(1);
    m_bytes.push_back(byte);
}

ByteView MemorySink::readBack(std::int64_t start, std::optional<std::int64_t> end) const
{
    const auto [from, count] = resolveRange(m_bytes.size(), start, end);
    return ByteView(m_bytes).subspan(from, count);
}

Bytes MemorySink::take()
{
    Bytes out = std::move(m_bytes);
    // A moved-from vector has an unspecified state, so a fresh one is assigned to make the sink
    // empty and reusable.
    m_bytes = Bytes();
    return out;
}

std::string LimitSink::limitMessage() const
{
    return "The decoded data is larger than the " + std::to_string(m_limit) + " bytes allowed";
}

void LimitSink::fail()
{
    // Set before the throw, so exceeded() still reports the refusal once the exception has been
    // caught.
    m_exceeded = true;
    throw OutputLimitException(limitMessage());
}

void LimitSink::writeBytes(ByteView bytes)
{
    // Subtracting avoids the wrap that m_count + size could suffer, and m_count never passes
    // m_limit, so the difference cannot go below zero. With limit 10 and count 8, two bytes pass
    // and three are refused.
    if (bytes.size() > m_limit - m_count)
        fail();
    m_count += bytes.size();
    m_inner.writeBytes(bytes);
}

void LimitSink::writeByte(std::uint8_t byte)
{
    if (m_count == m_limit)
        fail();
    ++m_count;
    m_inner.writeByte(byte);
}

ChunkSink::ChunkSink(Consumer consumer) : m_consumer(std::move(consumer))
{
    m_buffer.reserve(kPieceBytes);
}

void ChunkSink::writeBytes(ByteView bytes)
{
    // Counted on arrival, so length() includes bytes still waiting in m_buffer.
    m_length += bytes.size();
    if (bytes.size() >= kPieceBytes) {
        // Pending bytes must leave first to keep the output in order, so a short chunk can precede
        // full ones: 10 pending and a write of 70000 give chunks of 10, 65536 and 4464.
        flush();
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), kPieceBytes);
            m_consumer(bytes.first(n));
            bytes = bytes.subspan(n);
        }
        return;
    }
    while (!bytes.empty()) {
        // The buffer is never full here, so n is at least 1 and the loop advances. With 65000
        // pending and 1000 arriving, 536 complete a chunk and 464 stay behind.
        const std::size_t n = std::min(bytes.size(), kPieceBytes - m_buffer.size());
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (m_buffer.size() == kPieceBytes)
            flush();
    }
}

void ChunkSink::writeByte(std::uint8_t byte)
{
    ++m_length;
    m_buffer.push_back(byte);
    if (m_buffer.size() == kPieceBytes)
        flush();
}

ByteView ChunkSink::readBack(std::int64_t, std::optional<std::int64_t>) const
{
    throw UnsupportedError("a streamed result cannot be read back");
}

void ChunkSink::flush()
{
    if (m_buffer.empty())
        return;
    // Cleared also when the consumer raises, so no chunk is handed on twice.
    try {
        m_consumer(m_buffer);
    } catch (...) {
        m_buffer.clear();
        throw;
    }
    m_buffer.clear();
}

void Crc32Filter::operator()(ByteView chunk)
{
    // Each CRC continues from the previous one, so chunks must arrive in stream order.
    m_crc = updateCrc32(chunk, m_crc);
    m_count += chunk.size();
    m_inner.writeBytes(chunk);
}

}  // namespace ferro::codecs
