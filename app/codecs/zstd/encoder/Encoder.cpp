// encodeZstd and ZstdStreamEncoder: the frame header, the block loop with the
// pre-compression splitter, long-distance matching and the post-search
// split, and the input window. In-memory input is
// compressed where it lies; other sources and streamed input go through one
// sliding buffer that keeps a window of history behind the current block.
#include "codecs/Zstd.h"

#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"
#include "codecs/zstd/encoder/BlockCompressor.h"
#include "codecs/zstd/Format.h"
#include "codecs/zstd/FrameHeader.h"
#include "codecs/zstd/encoder/Ldm.h"
#include "codecs/zstd/encoder/MatchFinder.h"
#include "codecs/zstd/encoder/Parameters.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace ferro::codecs {

namespace zstd {

namespace {

// Positions are 32-bit indices from the buffer's base; in-memory input is
// rebased before they pass this.
constexpr std::uint64_t kMaxIndex = 3ull << 30;
// The sliding buffer moves by multiples of this, and keeps this much spare.
constexpr std::uint32_t kSlideUnit = 4096;
// The smallest block worth searching: below it a raw block always wins.
constexpr std::size_t kMinSearchedBlock = 7;
// The splitter only runs once the frame has saved this much.
constexpr std::int64_t kMinSavingsToSplit = 3;
// Searched blocks are cut further only by the optimal strategies, whose
// sequences are worth the extra estimates, and only with a larger window.
constexpr int kMinWindowLogToPartition = 17;

bool partitionsSearchedBlocks(const CompressionParameters& params)
{
    return params.strategy >= Strategy::btopt && params.windowLog >= kMinWindowLogToPartition;
}

int splitterEffort(const CompressionParameters& params)
{
    switch (params.strategy) {
    case Strategy::fast:
        return 0;
    case Strategy::doubleFast:
        return 1;
    case Strategy::greedy:
    case Strategy::lazy:
        return 2;
    case Strategy::lazy2:
        return params.depth() > 1 ? 3 : 2;
    case Strategy::btlazy2:
        return 3;
    default:
        return 4;
    }
}

// One frame being written: header, blocks, end.
class FrameWriter {
public:
    FrameWriter(ByteSink& sink, int level, std::uint64_t contentSize, bool checksum)
        : m_sink(sink),
          m_params(compressionParameters(level, contentSize)),
          m_contentSize(contentSize),
          m_checksum(checksum),
          m_windowSize(std::uint32_t{1} << m_params.windowLog),
          m_singleSegment(m_windowSize >= contentSize),
          m_blockMax(static_cast<std::uint32_t>(
              std::min<std::uint64_t>(m_singleSegment ? contentSize : m_windowSize, kMaxBlockBytes))),
          m_blocks(m_params, std::max<std::uint32_t>(m_blockMax, 1)),
          m_ldmParams(ldmParameters(m_params)),
          m_partitionBlocks(partitionsSearchedBlocks(m_params))
    {
    }

    const CompressionParameters& params() const { return m_params; }
    std::uint32_t windowSize() const { return m_windowSize; }
    std::uint32_t blockMax() const { return m_blockMax; }

    // After the first block of a one-shot frame the output sink is told the
    // length the first block predicts, so that a memory sink grows once.
    void growAfterFirstBlock() { m_growSink = true; }

    void writeHeader()
    {
        if (m_headerWritten)
            return;
        m_headerWritten = true;
        m_frameStart = m_sink.length();
        std::uint8_t header[kMaxFrameHeaderBytes];
        const std::size_t size = writeFrameHeader(header, m_contentSize, m_singleSegment,
                                                  static_cast<unsigned>(m_params.windowLog), m_checksum);
        m_sink.writeBytes(ByteView(header, size));
        m_produced += size;
    }

    // Compresses blocks of base[pos, end), where base[0, end) is readable.
    // Unless `final`, only as many blocks as leave fewer than a full block
    // behind; with `final` all of it, the last block marked. Returns the new pos.
    std::uint32_t compress(const std::uint8_t* base, std::uint32_t pos, std::uint32_t end, bool final)
    {
        writeHeader();
        while (pos < end) {
            const std::uint32_t available = end - pos;
            if (!final && available < m_blockMax)
                break;
            std::uint32_t size = std::min(available, m_blockMax);
            if (size == kMaxBlockBytes &&
                static_cast<std::int64_t>(m_consumed) - static_cast<std::int64_t>(m_produced) >= kMinSavingsToSplit)
                size = static_cast<std::uint32_t>(chooseBlockSize(base + pos, size, splitterEffort(m_params)));
            writeBlock(base, pos, size, final && pos + size == end);
            pos += size;
        }
        return pos;
    }

    // The buffer's contents moved down by delta bytes.
    void shift(std::uint32_t delta)
    {
        if (m_finder)
            m_finder->shift(delta);
        if (m_ldm)
            m_ldm->shift(delta);
    }

    // Ends the frame: an empty last block when no block carried the mark,
    // then the checksum when the frame has one.
    void finish(std::optional<std::uint32_t> checksum)
    {
        writeHeader();
        if (!m_lastWritten) {
            std::uint8_t emptyLast[kBlockHeaderBytes];
            writeBlockHeader(emptyLast, true, BlockType::raw, 0);
            m_sink.writeBytes(ByteView(emptyLast, sizeof emptyLast));
            m_produced += sizeof emptyLast;
            m_lastWritten = true;
        }
        if (checksum) {
            std::uint8_t le[4];
            for (int i = 0; i < 4; ++i)
                le[i] = static_cast<std::uint8_t>(*checksum >> (8 * i));
            m_sink.writeBytes(ByteView(le, 4));
        }
    }

private:
    void writeBlock(const std::uint8_t* base, std::uint32_t pos, std::uint32_t size, bool last)
    {
        const std::uint8_t* src = base + pos;
        if (size < kMinSearchedBlock) {
            emit(m_blocks.write(src, size, nullptr, m_firstBlock, last), size, last);
            endBlock();
            return;
        }
        if (!m_finder) {
            m_finder = makeMatchFinder(m_params);
            const std::size_t maxSequences = m_blockMax / (m_params.minMatch == 3 ? 3 : 4) + 1;
            m_store.sequences.reserve(maxSequences);
            m_store.literals.reserve(m_blockMax + 32);
            if (m_ldmParams.enabled)
                m_ldm = std::make_unique<LongDistanceMatcher>(m_ldmParams);
        }
        m_store.clear();
        BlockWindow window{base, 0, pos, pos + size, m_windowSize};
        if (m_ldm) {
            m_ldm->findMatches(window, m_longMatches);
            window.longMatches = m_longMatches;
        }
        RepeatOffsets offsets = m_offsets;
        m_finder->findSequences(window, m_store, offsets);
        if (m_partitionBlocks) {
            m_blocks.choosePartitions(m_store, m_partitionEnds);
            if (m_partitionEnds.size() > 1) {
                writePartitions(src, size, last);
                endBlock();
                return;
            }
        }
        const WrittenBlock block = m_blocks.write(src, size, &m_store, m_firstBlock, last);
        // Raw and RLE blocks carry no sequences: the decoder's repeat offsets
        // stay as they were before the block.
        if (block.type == BlockType::compressed)
            m_offsets = offsets;
        emit(block, size, last);
        endBlock();
    }

    // Writes the searched block as one block per partition, each with its
    // own tables; the repeat offsets go on as the decoder keeps them.
    void writePartitions(const std::uint8_t* src, std::uint32_t size, bool last)
    {
        RepeatOffsets decoderOffsets = m_offsets;
        RepeatOffsets finderOffsets = m_offsets;
        std::size_t literalsAt = 0;
        std::uint32_t first = 0;
        std::uint32_t done = 0;
        for (const std::uint32_t end : m_partitionEnds) {
            const bool lastPart = end == m_partitionEnds.back();
            m_part.sequences.assign(m_store.sequences.begin() + first, m_store.sequences.begin() + end);
            std::size_t literals = 0;
            std::size_t matched = 0;
            for (const Sequence& s : m_part.sequences) {
                literals += s.literalLength;
                matched += s.matchLength;
            }
            if (lastPart)
                literals = m_store.literals.size() - literalsAt;
            m_part.literals.assign(m_store.literals.begin() + static_cast<std::ptrdiff_t>(literalsAt),
                                   m_store.literals.begin() + static_cast<std::ptrdiff_t>(literalsAt + literals));
            const RepeatOffsets decoderBefore = decoderOffsets;
            reconcileRepeatOffsets(m_part.sequences, decoderOffsets, finderOffsets);
            const std::uint32_t partSize = lastPart ? size - done : static_cast<std::uint32_t>(literals + matched);
            const WrittenBlock block = m_blocks.write(src + done, partSize, &m_part, m_firstBlock, last && lastPart);
            if (block.type != BlockType::compressed)
                decoderOffsets = decoderBefore;
            emit(block, partSize, last && lastPart);
            literalsAt += literals;
            done += partSize;
            first = end;
        }
        m_offsets = decoderOffsets;
    }

    void emit(const WrittenBlock& block, std::uint32_t size, bool last)
    {
        m_sink.writeBytes(block.head);
        if (!block.tail.empty())
            m_sink.writeBytes(block.tail);
        m_consumed += size;
        m_produced += block.size();
        m_lastWritten = last;
    }

    void endBlock()
    {
        if (m_firstBlock && m_growSink && m_consumed < m_contentSize)
            growSink();
        m_firstBlock = false;
    }

    void growSink()
    {
        const std::uint64_t n = m_contentSize;
        const std::uint64_t remaining = n - m_consumed;
        std::uint64_t estimate = m_produced + remaining * m_produced / std::max<std::uint64_t>(m_consumed, 1);
        estimate += estimate / 8;
        estimate = std::min(estimate, n + n / 128 + 64);
        m_sink.expectLength(m_frameStart + estimate);
    }

    ByteSink& m_sink;
    CompressionParameters m_params;
    std::uint64_t m_contentSize;
    bool m_checksum;
    std::uint32_t m_windowSize;
    bool m_singleSegment;
    std::uint32_t m_blockMax;
    BlockCompressor m_blocks;
    LdmParameters m_ldmParams;
    bool m_partitionBlocks;
    std::unique_ptr<MatchFinder> m_finder;
    std::unique_ptr<LongDistanceMatcher> m_ldm;
    std::vector<LongMatch> m_longMatches;
    SequenceStore m_store;
    std::vector<std::uint32_t> m_partitionEnds;
    SequenceStore m_part;
    RepeatOffsets m_offsets = kInitialRepeatOffsets;
    bool m_growSink = false;
    std::uint64_t m_frameStart = 0;
    std::uint64_t m_consumed = 0;
    std::uint64_t m_produced = 0;
    bool m_headerWritten = false;
    bool m_firstBlock = true;
    bool m_lastWritten = false;
};

// How far to move a buffer down so that a window of history stays behind pos.
std::uint32_t slideDistance(std::uint32_t pos, std::uint32_t windowSize)
{
    return pos > windowSize ? (pos - windowSize) / kSlideUnit * kSlideUnit : 0;
}

// The buffer for input that does not lie in memory: the window, room for the
// finders' reach, a block and a spare unit, never more than the whole input.
class SlidingInput {
public:
    SlidingInput(FrameWriter& frame, std::uint64_t contentSize) : m_frame(frame), m_contentSize(contentSize)
    {
        const CompressionParameters& p = frame.params();
        const std::uint64_t window = frame.windowSize();
        const std::uint64_t tables = std::uint64_t{1} << std::max(p.hashLog, p.chainLog);
        const std::uint64_t wanted = window + std::max(window, tables) + frame.blockMax() + kSlideUnit;
        m_capacity = static_cast<std::uint32_t>(std::min(contentSize, wanted));
    }

    // Takes bytes, compressing every full block; once the whole content is
    // in, everything is compressed and the last block marked.
    void add(ByteView bytes)
    {
        while (!bytes.empty()) {
            if (m_fill == m_capacity)
                slide();
            if (m_buffer.empty())
                m_buffer.resize(std::max<std::uint32_t>(m_capacity, 1));
            const std::size_t n = std::min<std::size_t>(bytes.size(), m_capacity - m_fill);
            std::memcpy(m_buffer.data() + m_fill, bytes.data(), n);
            m_fill += static_cast<std::uint32_t>(n);
            m_total += n;
            bytes = bytes.subspan(n);
            m_pos = m_frame.compress(m_buffer.data(), m_pos, m_fill, m_total == m_contentSize);
        }
    }

    std::uint64_t total() const { return m_total; }

private:
    void slide()
    {
        const std::uint32_t delta = slideDistance(m_pos, m_frame.windowSize());
        std::memmove(m_buffer.data(), m_buffer.data() + delta, m_fill - delta);
        m_fill -= delta;
        m_pos -= delta;
        m_frame.shift(delta);
    }

    FrameWriter& m_frame;
    std::uint64_t m_contentSize;
    std::uint32_t m_capacity = 0;
    std::vector<std::uint8_t> m_buffer;  // allocated at the first byte
    std::uint32_t m_fill = 0;
    std::uint32_t m_pos = 0;
    std::uint64_t m_total = 0;
};

// In-memory input: compressed where it lies, rebased every few GiB.
void compressInPlace(FrameWriter& frame, ByteView data)
{
    std::uint64_t offset = 0;
    std::uint32_t pos = 0;
    for (;;) {
        const std::uint64_t remaining = data.size() - offset;
        const bool final = remaining <= kMaxIndex;
        const auto end = static_cast<std::uint32_t>(final ? remaining : kMaxIndex);
        pos = frame.compress(data.data() + offset, pos, end, final);
        if (final)
            return;
        const std::uint32_t delta = slideDistance(pos, frame.windowSize());
        offset += delta;
        pos -= delta;
        frame.shift(delta);
    }
}

int oneShotLevel(std::optional<int> level)
{
    return clampLevel(level.value_or(kDefaultLevel));
}

}  // namespace

}  // namespace zstd

void encodeZstd(ByteSource& source, ByteSink& sink, std::optional<int> level)
{
    try {
        const std::uint64_t n = source.remaining();
        zstd::FrameWriter frame(sink, zstd::oneShotLevel(level), n, false);
        frame.growAfterFirstBlock();
        if (MemorySource* memory = source.asMemorySource()) {
            zstd::compressInPlace(frame, memory->readView(static_cast<std::size_t>(n)));
        } else {
            zstd::SlidingInput input(frame, n);
            SourcePieces pieces(source, n);
            for (ByteView piece = pieces.next(); !piece.empty(); piece = pieces.next())
                input.add(piece);
            if (input.total() < n)
                throw ArchiveFormatException("zstd: the input ended " + std::to_string(n - input.total()) +
                                             " bytes early");
        }
        frame.finish(std::nullopt);
    } catch (...) {
        std::rethrow_exception(prefixCodecError(std::current_exception(), "zstd: "));
    }
}

struct ZstdStreamEncoder::State {
    State(ByteSink& sink, std::uint64_t contentSize, int level)
        : frame(sink, level, contentSize, true), input(frame, contentSize)
    {
    }
    zstd::FrameWriter frame;
    zstd::SlidingInput input;
    Xxh64 hash;
};

ZstdStreamEncoder::ZstdStreamEncoder(ByteSink& sink, std::int64_t contentSize, int level)
    : StreamEncoder(sink), m_contentSize(contentSize), m_level(zstd::clampLevel(level))
{
    if (contentSize < 0)
        throw ArgumentError("contentSize", "Must not be negative");
    m_state = std::make_unique<State>(sink, static_cast<std::uint64_t>(contentSize), m_level);
}

ZstdStreamEncoder::~ZstdStreamEncoder() = default;

std::size_t ZstdStreamEncoder::consume(ByteView pending)
{
    const auto limit = static_cast<std::uint64_t>(m_contentSize);
    if (pending.size() > limit - m_state->input.total())
        throw ArchiveFormatException("Input is longer than contentSize " + std::to_string(m_contentSize));
    m_state->hash.update(pending);
    m_state->input.add(pending);
    return pending.size();
}

void ZstdStreamEncoder::finish(ByteView pending)
{
    if (!pending.empty())
        consume(pending);
    const std::uint64_t total = m_state->input.total();
    if (total != static_cast<std::uint64_t>(m_contentSize))
        throw ArchiveFormatException("Input is " + std::to_string(total) + " bytes, contentSize is " +
                                     std::to_string(m_contentSize));
    m_state->frame.finish(static_cast<std::uint32_t>(m_state->hash.digest()));
}

}  // namespace ferro::codecs
