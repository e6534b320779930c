// Block headers, the three block types, and the checks at the end of a frame:
// the declared content size and the content checksum (low 32 bits of XXH64
// with seed 0 over the frame's content).
#include "codecs/zstd/Block.h"

#include "codecs/CodecErrors.h"
#include "codecs/MatchCopy.h"
#include "codecs/Require.h"
#include "codecs/zstd/Format.h"
#include "common/Endian.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ferro::codecs::zstd {

namespace {

using Fail = ZstdFrameException;

// Room reserved past the bytes in use before each block: the block's output,
// the spare bytes of the wide copies, and slack.
std::size_t workspaceBytes(std::size_t blockMax)
{
    // With the largest block of 128 KiB this comes to 262,272 bytes.
    return 2 * blockMax + 128;
}

// Serves both failures: too much output, found after any block, and too little, found after the
// last one.
[[noreturn]] void failProduced(std::uint64_t produced, std::uint64_t declared)
{
    fail<Fail>("Frame produced " + std::to_string(produced) + " bytes against the " + std::to_string(declared) +
               " it declared");
}

// The literals section comes first and reports how many content bytes it used; whatever follows is
// the sequences section. Output goes straight to the window's fill position, but committing the
// returned count is left to decodeBlocks.
std::size_t decodeCompressedBlock(ByteView content, std::size_t blockMax, OutputWindow& window, FrameScratch& scratch)
{
    std::size_t literalCount = 0;
    const std::size_t used =
        decodeLiterals(content, blockMax, scratch.literals, scratch.literalBuffer.get(), literalCount);
    const BlockTarget target{window.data(), window.fill(), blockMax, window.historyFloor(), window.historyEnd()};
    return decodeSequences(content.subspan(used), scratch.literalBuffer.get(), literalCount, scratch.sequences, target);
}

}  // namespace

// For a source that is not in memory, each call overwrites the same buffer, so a caller must
// finish with one view before asking for the next. n may not exceed kMaxBlockBytes +
// kBlockHeaderBytes.
ByteView BlockInput::take(std::size_t n)
{
    if (m_memory)
        return m_memory->readView(n);
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxBlockBytes + kBlockHeaderBytes);
    return ByteView(m_buffer.get(), m_source.readFully(std::span<std::uint8_t>(m_buffer.get(), n)));
}

// Near the end of the input the result is shorter than asked, so callers must look at its size.
// Bytes from a streamed source land in m_peeked, not in the block buffer, so a view from take()
// survives a peek.
ByteView BlockInput::peek(std::size_t n)
{
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining()));
    if (m_memory)
        return m_memory->remainingView().first(n);
    auto view = m_source.peek(m_source.position(), n);
    return ByteView(m_peeked, view->readFully(std::span<std::uint8_t>(m_peeked, n)));
}

FrameScratch::FrameScratch()
    : literalBuffer(std::make_unique_for_overwrite<std::uint8_t[]>(kMaxBlockBytes + kMatchCopySpareBytes))
{
}

// Blocks may reuse the Huffman tree, the sequence tables and the repeat offsets of earlier blocks,
// but only within one frame. Clearing them keeps a frame's first block from picking up the
// previous frame's state. The literal buffer needs no reset.
void FrameScratch::resetForFrame()
{
    literals.hasTree = false;
    sequences.table[0] = sequences.table[1] = sequences.table[2] = nullptr;
    std::copy(kInitialRepeatOffsets.begin(), kInitialRepeatOffsets.end(), sequences.repeatOffsets);
}

void decodeBlocks(BlockInput& input, const FrameHeader& header, OutputWindow& window, FrameScratch& scratch)
{
    // A small window lowers the block limit too: a 1 KiB window allows blocks of at most 1024
    // bytes.
    const std::size_t blockMax = static_cast<std::size_t>(std::min<std::uint64_t>(header.windowSize, kMaxBlockBytes));
    const std::size_t workspace = workspaceBytes(blockMax);
    for (;;) {
        require<Fail>(input.remaining() >= kBlockHeaderBytes, "Block header is truncated");
        // The header is decoded into a value here because the take() for the content may overwrite
        // the bytes it was read from.
        const BlockHeader block = readBlockHeader(input.take(kBlockHeaderBytes).data());
        const BlockType type = block.type;
        const std::size_t size = block.size;
        // For an RLE block, size is the length of the output, so this check also bounds the memset
        // below.
        require<Fail>(size <= blockMax, [&] {
            return "Block of " + std::to_string(size) + " bytes is above the " + std::to_string(blockMax) +
                " its frame allows";
        });
        // An RLE block of size 1000 takes one byte of input and produces 1000.
        const std::size_t contentBytes = type == BlockType::rle ? 1 : size;
        require<Fail>(input.remaining() >= contentBytes, "Block is truncated");
        const ByteView content = input.take(contentBytes);

        // Room is made before out is computed, so the pointer refers to the storage the block will
        // be written into.
        window.reserve(workspace);
        std::uint8_t* out = window.data() + window.fill();
        // Right for raw and RLE blocks; a compressed block replaces it with the count its
        // sequences and literals gave.
        std::size_t produced = size;
        switch (type) {
        case BlockType::raw:
            std::memcpy(out, content.data(), size);
            break;
        case BlockType::rle:
            std::memset(out, content[0], size);
            break;
        case BlockType::compressed:
            produced = decodeCompressedBlock(content, blockMax, window, scratch);
            break;
        case BlockType::reserved:
            fail<ZstdBlockException>("Reserved block type");
        }
        window.commit(produced);
        // Checking after every block stops a frame that outgrows its declared size early, not
        // after all its blocks have been decoded.
        if (header.contentSize && window.produced() > *header.contentSize)
            failProduced(window.produced(), *header.contentSize);
        if (block.last)
            break;
    }
    // Excess was caught in the loop, so what can still fail here is a frame that ended short.
    if (header.contentSize && window.produced() != *header.contentSize)
        failProduced(window.produced(), *header.contentSize);
    if (header.hasChecksum) {
        require<Fail>(input.remaining() >= 4, "Content checksum is truncated");
        const std::uint32_t stored = loadLe32(input.take(4).data());
        const auto actual = static_cast<std::uint32_t>(window.contentHash());
        // A mismatch raises IntegrityException, unlike the structural errors above, which raise
        // Fail.
        require<IntegrityException>(stored == actual, "Content checksum does not match the decoded data");
    }
}

}  // namespace ferro::codecs::zstd
