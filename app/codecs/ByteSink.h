// Byte sinks: what every codec writes to.
//
// MemorySink grows an array; LimitSink caps what passes to another sink (see
// withOutputLimit); ChunkSink hands fixed-size chunks to a consumer so streamed
// output never has to be held whole; Crc32Filter is the consumer that checks
// CRCs while passing the chunks on.
#pragma once

#include "codecs/ByteSource.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

namespace ferro::codecs {

class ByteSink {
public:
    virtual ~ByteSink() = default;

    virtual void writeBytes(ByteView bytes) = 0;
    virtual void writeByte(std::uint8_t byte) { writeBytes(ByteView(&byte, 1)); }

    // Bytes written so far.
    virtual std::uint64_t length() const = 0;

    // The written bytes [start, end); a negative start or end counts from the
    // end, end defaults to length(). The view stays valid until the next write.
    virtual ByteView readBack(std::int64_t start, std::optional<std::int64_t> end = std::nullopt) const = 0;

    // Hands on whatever the sink still holds back (a ChunkSink's last piece).
    // Writers call it when their output is complete; most sinks hold nothing.
    virtual void flush() {}

    // How many more bytes the sink accepts before it refuses a write (a
    // LimitSink's room); nullopt when nothing limits it. Decoders that hold
    // output back pass it on at once to a limited sink, so that output past
    // the limit stops decoding early, and size their buffers by it.
    virtual std::optional<std::uint64_t> room() const { return std::nullopt; }

    // A writer's estimate of the sink's final length. A sink that keeps what
    // it is given may make room for it at once instead of growing by copies;
    // the others ignore it.
    virtual void expectLength(std::uint64_t) {}
};

// A growable array. Grows to twice its capacity (32768 from 0), or to exactly
// what a write needs when that is more.
class MemorySink final : public ByteSink {
public:
    static constexpr std::size_t kDefaultCapacity = 32768;

    explicit MemorySink(std::size_t initialCapacity = kDefaultCapacity);

    void writeBytes(ByteView bytes) override;
    void writeByte(std::uint8_t byte) override;
    std::uint64_t length() const override { return m_bytes.size(); }
    ByteView readBack(std::int64_t start, std::optional<std::int64_t> end = std::nullopt) const override;

    std::size_t capacity() const { return m_bytes.capacity(); }
    void expectLength(std::uint64_t length) override
    {
        if (length > m_bytes.capacity())
            m_bytes.reserve(static_cast<std::size_t>(length));
    }
    // Grows the capacity to at least `capacity` bytes in one step (an encoder
    // that can estimate its output avoids repeated doubling); never shrinks.
    void reserve(std::size_t capacity) { m_bytes.reserve(capacity); }
    // All written bytes (a view until the next write).
    ByteView bytes() const { return m_bytes; }
    // Moves the written bytes out; the sink is empty afterwards.
    Bytes take();

private:
    void reserveFor(std::size_t extra);

    Bytes m_bytes;
};

// Counts what passes to an inner sink and refuses the write that would pass the
// limit (OutputLimitException, the write's bytes are dropped). A write that
// reaches the limit exactly is accepted.
class LimitSink final : public ByteSink {
public:
    LimitSink(ByteSink& inner, std::uint64_t limit) : m_inner(inner), m_limit(limit) {}

    void writeBytes(ByteView bytes) override;
    void writeByte(std::uint8_t byte) override;
    std::uint64_t length() const override { return m_inner.length(); }
    ByteView readBack(std::int64_t start, std::optional<std::int64_t> end = std::nullopt) const override
    {
        return m_inner.readBack(start, end);
    }

    void flush() override { m_inner.flush(); }
    std::optional<std::uint64_t> room() const override
    {
        const std::uint64_t own = m_limit - std::min(m_limit, m_count);
        const std::optional<std::uint64_t> inner = m_inner.room();
        return inner ? std::min(own, *inner) : own;
    }
    void expectLength(std::uint64_t length) override { m_inner.expectLength(length); }

    bool exceeded() const { return m_exceeded; }
    std::uint64_t limit() const { return m_limit; }
    std::uint64_t count() const { return m_count; }
    // "The decoded data is larger than the N bytes allowed"
    std::string limitMessage() const;

private:
    [[noreturn]] void fail();

    ByteSink& m_inner;
    std::uint64_t m_limit;
    std::uint64_t m_count = 0;
    bool m_exceeded = false;
};

// Collects up to kPieceBytes and hands each full chunk, and the rest at flush(),
// to a consumer. Writes of kPieceBytes or more flush the buffer and go on
// directly in kPieceBytes slices. Streamed output cannot be read back.
class ChunkSink final : public ByteSink {
public:
    using Consumer = std::function<void(ByteView chunk)>;

    explicit ChunkSink(Consumer consumer);

    void writeBytes(ByteView bytes) override;
    void writeByte(std::uint8_t byte) override;
    std::uint64_t length() const override { return m_length; }
    ByteView readBack(std::int64_t start, std::optional<std::int64_t> end = std::nullopt) const override;

    // Hands the buffered rest (if any) to the consumer.
    void flush() override;

private:
    Consumer m_consumer;
    Bytes m_buffer;  // capacity kPieceBytes, size = bytes pending
    std::uint64_t m_length = 0;
};

// The consumer behind a ChunkSink that keeps the CRC-32 of every chunk and
// passes the chunk on to an inner sink. Use as ChunkSink(std::ref(filter)).
class Crc32Filter {
public:
    explicit Crc32Filter(ByteSink& inner) : m_inner(inner) {}

    void operator()(ByteView chunk);

    std::uint32_t crc() const { return m_crc; }
    std::uint64_t count() const { return m_count; }

private:
    ByteSink& m_inner;
    std::uint32_t m_crc = 0;
    std::uint64_t m_count = 0;
};

}  // namespace ferro::codecs
