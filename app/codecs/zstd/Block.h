// The blocks of one zstd frame (RFC 8878, section 3.1.1.2) and the input they
// are read from.
#pragma once

#include "codecs/ByteSource.h"
#include "codecs/zstd/FrameHeader.h"
#include "codecs/zstd/Literals.h"
#include "codecs/zstd/OutputWindow.h"
#include "codecs/zstd/Sequences.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ferro::codecs::zstd {

// The decoder's input. Blocks of a MemorySource are used in place; any other
// source is read into one block buffer, allocated on first use.
class BlockInput {
public:
    explicit BlockInput(ByteSource& source) : m_source(source), m_memory(source.asMemorySource()) {}

    std::uint64_t remaining() const { return m_source.remaining(); }
    // The next n bytes (at most a block and its header); valid until the next
    // call. The caller checked that they are there.
    ByteView take(std::size_t n);
    // Up to n bytes (at most kMaxFrameHeaderBytes) without consuming them.
    ByteView peek(std::size_t n);
    void skip(std::uint64_t n) { m_source.skip(n); }

private:
    ByteSource& m_source;
    MemorySource* m_memory;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint8_t m_peeked[32];
};

// Everything a frame carries from block to block, and the literals buffer;
// allocated once per call and reset for every frame.
struct FrameScratch {
    LiteralsState literals;
    SequencesState sequences;
    std::unique_ptr<std::uint8_t[]> literalBuffer;

    FrameScratch();
    void resetForFrame();
};

// Decodes the frame's blocks into the window, then checks the declared size
// and the content checksum.
void decodeBlocks(BlockInput& input, const FrameHeader& header, OutputWindow& window, FrameScratch& scratch);

}  // namespace ferro::codecs::zstd
