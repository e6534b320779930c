// Byte sources: what every decoder and one-shot encoder reads from.
//
// A MemorySource is a view of a byte array; Crc32Source wraps another source and
// keeps the CRC-32 and count of every byte read through it. Codecs read their
// input in pieces of at most kPieceBytes through SourcePieces, which hands out
// views of a MemorySource and copies any other source through one buffer.
#pragma once

#include "common/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ferro::codecs {

// The shared byte types (common/Bytes.h), also reachable as codecs::Bytes
// for code that names the layer.
using ferro::Bytes;
using ferro::ByteView;

// Input is consumed in pieces of at most this many bytes.
inline constexpr std::size_t kPieceBytes = 65536;

class MemorySource;

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Bytes consumed from the start of the source.
    virtual std::uint64_t position() const = 0;
    // Total bytes of the source.
    virtual std::uint64_t length() const = 0;
    std::uint64_t remaining() const { return length() - position(); }

    // Copies up to destination.size() bytes; returns how many, 0 at the end.
    virtual std::size_t read(std::span<std::uint8_t> destination) = 0;
    // Reads until destination is full or the source ends; returns how many.
    std::size_t readFully(std::span<std::uint8_t> destination);

    // A source over [position, position + count) of this source (clamped to its
    // length); this source's position is unchanged.
    virtual std::unique_ptr<ByteSource> peek(std::uint64_t position, std::uint64_t count) const = 0;

    // Skips count bytes (fewer at the end).
    virtual void skip(std::uint64_t count) = 0;
    // Moves to an absolute position; beyond length() is a RangeError.
    virtual void seek(std::uint64_t position) = 0;

    // The remaining bytes as one array; the position moves to the end.
    virtual Bytes readAll();

    // This source when it is a MemorySource (codecs then read views, not copies).
    virtual MemorySource* asMemorySource() { return nullptr; }
};

// Puts the source back where it stood when this was made, however the scope
// it guards is left.
class PositionRestorer {
public:
    explicit PositionRestorer(ByteSource& source) : m_source(source), m_position(source.position()) {}
    ~PositionRestorer() { m_source.seek(m_position); }
    PositionRestorer(const PositionRestorer&) = delete;
    PositionRestorer& operator=(const PositionRestorer&) = delete;

private:
    ByteSource& m_source;
    std::uint64_t m_position;
};

// A view of a byte array. The array is either borrowed (the caller keeps it
// alive and unchanged while the source is used) or shared.
class MemorySource final : public ByteSource {
public:
    // offset < 0 is a RangeError naming "offset"; an offset beyond the data is
    // clamped to its end; a length that is absent, negative or beyond the rest
    // runs to the end of the data.
    explicit MemorySource(ByteView data, std::int64_t offset = 0, std::optional<std::int64_t> length = std::nullopt);
    explicit MemorySource(std::shared_ptr<const Bytes> data, std::int64_t offset = 0,
                          std::optional<std::int64_t> length = std::nullopt);
    // Takes ownership of data.
    explicit MemorySource(Bytes&& data);

    std::uint64_t position() const override { return m_position; }
    std::uint64_t length() const override { return m_view.size(); }
    std::size_t read(std::span<std::uint8_t> destination) override;
    std::unique_ptr<ByteSource> peek(std::uint64_t position, std::uint64_t count) const override;
    void skip(std::uint64_t count) override;
    void seek(std::uint64_t position) override;
    Bytes readAll() override;
    MemorySource* asMemorySource() override { return this; }

    // A MemorySource over [position, position + count) of the same array.
    MemorySource slice(std::uint64_t position, std::uint64_t count) const;
    // The next up to count bytes as a view (no copy); advances the position.
    ByteView readView(std::size_t count);
    // The whole viewed range, and what is left of it.
    ByteView data() const { return m_view; }
    ByteView remainingView() const { return m_view.subspan(m_position); }

private:
    MemorySource(std::shared_ptr<const void> owner, ByteView view);

    std::shared_ptr<const void> m_owner;  // keeps a shared array alive; null when borrowed
    ByteView m_view;
    std::uint64_t m_position = 0;  // always <= m_view.size()
};

// Reads through another source and keeps the CRC-32 and the count of every byte
// read through it (peeked bytes are not counted; skipped bytes are read).
class Crc32Source final : public ByteSource {
public:
    explicit Crc32Source(ByteSource& inner) : m_inner(inner) {}

    std::uint32_t crc() const { return m_crc; }
    std::uint64_t count() const { return m_count; }

    std::uint64_t position() const override { return m_inner.position(); }
    std::uint64_t length() const override { return m_inner.length(); }
    std::size_t read(std::span<std::uint8_t> destination) override;
    std::unique_ptr<ByteSource> peek(std::uint64_t position, std::uint64_t count) const override;
    void skip(std::uint64_t count) override;
    void seek(std::uint64_t position) override { m_inner.seek(position); }

private:
    ByteSource& m_inner;
    std::uint32_t m_crc = 0;
    std::uint64_t m_count = 0;
};

// Hands out a source's next bytes (all that remain, or at most `limit`) in
// pieces of at most kPieceBytes: views of a MemorySource, otherwise copies
// through one reused buffer. A piece stays valid until the next call.
class SourcePieces {
public:
    explicit SourcePieces(ByteSource& source, std::optional<std::uint64_t> limit = std::nullopt);

    // The next piece; empty when the range is exhausted or the source ended.
    ByteView next();

private:
    ByteSource& m_source;
    MemorySource* m_memory;
    std::uint64_t m_left;
    Bytes m_buffer;
};

}  // namespace ferro::codecs
