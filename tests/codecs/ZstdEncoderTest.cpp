// The zstd encoder: the bytes the frame layout fixes, the streaming encoder's
// failures, round trips at every level decoded by our decoder and by libzstd
// (the oracle), the entropy stages' tables checked against the decoder's
// reading of them, long-distance matching, the ZIP writer's method 93 and
// the ferro-codec tool.
#include "ZstdInputs.h"
#include "ZstdTestSupport.h"

#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"
#include "codecs/zstd/encoder/BlockCompressor.h"
#include "codecs/zstd/Fse.h"
#include "codecs/zstd/encoder/FseEncoder.h"
#include "codecs/zstd/Huffman.h"
#include "codecs/zstd/encoder/HuffmanEncoder.h"
#include "codecs/zstd/encoder/Ldm.h"
#include "codecs/zstd/encoder/Parameters.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <functional>
#include <random>

namespace {

// A source that is not a MemorySource, read in odd-sized steps, so the
// encoder goes through its sliding buffer. `shortBy` bytes are announced but
// never delivered.
class CopyingSource final : public ByteSource {
public:
    explicit CopyingSource(ByteView data, std::uint64_t shortBy = 0) : m_inner(data), m_shortBy(shortBy) {}
    std::uint64_t position() const override { return m_inner.position(); }
    // The announced length exceeds what `read` can deliver by m_shortBy. With ten bytes of data
    // and m_shortBy 7, it reports 17 while the inner source ends at 10, which is the gap the "7
    // bytes early" message counts.
    std::uint64_t length() const override { return m_inner.length() + m_shortBy; }
    std::size_t read(std::span<std::uint8_t> d) override
    {
        // At most 7777 bytes come back however many are asked for, so the encoder has to keep
        // reading until it has enough. One block of 131072 bytes takes at least 17 reads: sixteen
        // of 7777 make 124432, and 6640 are left.
        return m_inner.read(d.first(std::min<std::size_t>(d.size(), 7777)));
    }
    std::unique_ptr<ByteSource> peek(std::uint64_t p, std::uint64_t c) const override { return m_inner.peek(p, c); }
    void skip(std::uint64_t n) override { m_inner.skip(n); }
    void seek(std::uint64_t p) override { m_inner.seek(p); }

private:
    MemorySource m_inner;
    std::uint64_t m_shortBy;
};

Bytes encoded(ByteView data, std::optional<int> level = std::nullopt)
{
    MemorySource source(data);
    MemorySink sink;
    encodeZstd(source, sink, level);
    return sink.take();
}

// Does the same as `encoded` except for the kind of source, so comparing the two results shows
// whether the way the input arrives changes the frame.
Bytes encodedByCopies(ByteView data, int level)
{
    CopyingSource source(data);
    MemorySink sink;
    encodeZstd(source, sink, level);
    return sink.take();
}

// Streams data in pieces of random sizes (up to maxPiece bytes).
Bytes streamed(ByteView data, int level, std::mt19937& rng, std::size_t maxPiece = 70000)
{
    MemorySink sink;
    // The whole size is declared up front and lands in the frame header, which is what makes the
    // result comparable with that of `encoded`. The pieces added below must sum to exactly this
    // number, or the encoder throws.
    ZstdStreamEncoder encoder(sink, static_cast<std::int64_t>(data.size()), level);
    for (std::size_t at = 0; at < data.size();) {
        // A piece has 1 to maxPiece bytes before the cut at the end of the data, so the loop moves
        // forward each time. Empty data skips the loop, and the frame then comes from the
        // constructor and `close` alone.
        const std::size_t n = std::min<std::size_t>(data.size() - at, 1 + rng() % maxPiece);
        encoder.add(data.subspan(at, n));
        at += n;
    }
    encoder.close();
    return sink.take();
}

Bytes decoded(ByteView frame)
{
    MemorySource source(frame);
    MemorySink sink(0);
    decodeZstd(source, sink);
    return sink.take();
}

// libzstd's reading of a frame; its failure names the error.
Bytes decodedByLibzstd(ByteView frame, std::size_t expected)
{
    // The spare byte lets a frame that decodes to one byte too many show up as a plain mismatch in
    // the caller instead of a "destination too small" error. It also gives empty content a buffer
    // of one byte.
    Bytes out(expected + 1);
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    // ZSTD_decompress returns a size or an error code in the same integer, so the check has to
    // come before n is used as a length. An error code taken as a size would be enormous.
    if (ZSTD_isError(n))
        throw std::runtime_error(std::string("libzstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

// ASSERT_EQ leaves only this helper, not the test that called it. When our decoder disagrees,
// libzstd is not asked, but the caller's loop goes on to its next size or level.
void expectRoundTrip(ByteView frame, const Bytes& data)
{
    ASSERT_EQ(decoded(frame), data);
    ASSERT_EQ(decodedByLibzstd(frame, data.size()), data);
}

// The zstd tool's reading of several frames, in one run of it.
std::vector<Bytes> decodedByTool(const std::vector<Bytes>& frames)
{
    TempDir dir;
    std::string command = "zstd -q -d -f";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The tool drops the .zst suffix for its output, so 0.zst becomes a file named 0 in the
        // same folder. That name is what the loop after the run reads back, while the temporary
        // folder still exists.
        const fs::path path = dir / (std::to_string(i) + ".zst");
        writeFile(path, frames[i]);
        command += " " + ferro::testing::zip::quoted(path);
    }
    const auto result = run(command);
    // An ASSERT cannot be used in a function that returns a value. After a failed run the loop
    // below still reads the outputs, and the tool's own text is already in the failure message.
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<Bytes> back;
    for (std::size_t i = 0; i < frames.size(); ++i)
        back.push_back(readFile(dir / std::to_string(i)));
    return back;
}

using ferro::testing::zstd::input;
using ferro::testing::zstd::Kind;

// The type is the number in the block header: 0 raw, 1 RLE, 2 compressed. The size is the header's
// size field, which for an RLE block is the length of the run and not the bytes stored.
struct Block {
    int type;
    std::size_t size;
    bool operator==(const Block&) const = default;
};

// The block headers of a single-frame encoding (checksum ignored).
std::vector<Block> blocksOf(const Bytes& frame)
{
    // The descriptor follows the four magic bytes. Its dictionary ID bits are not looked at, so
    // the offsets worked out below hold only for frames without a dictionary ID.
    const std::uint8_t descriptor = frame.at(4);
    const bool single = descriptor & 0x20;
    const unsigned sizeFlag = descriptor >> 6;
    // The flag selects the width of the content size field, and flag 0 means one byte only in a
    // single-segment frame. For 0xA0 the flag is 2 and single is set, giving 4 bytes and a first
    // block at 9. For 0x80 a window byte comes in between, and the first block is at 10.
    const std::size_t fcs = sizeFlag == 0 ? (single ? 1 : 0) : sizeFlag == 1 ? 2 : sizeFlag == 2 ? 4 : 8;
    std::size_t at = 5 + (single ? 0 : 1) + fcs;
    std::vector<Block> blocks;
    for (bool last = false; !last;) {
        // A block header is three little-endian bytes: bit 0 marks the last block, bits 1 and 2
        // hold the type, the rest the size. A final RLE block of 1000 gives 1000 * 8 + 2 + 1 =
        // 8003, stored as 43 1F 00 in hex. `at` throws if a damaged frame leads past its end.
        const std::uint32_t h = frame.at(at) | frame.at(at + 1) << 8 | frame.at(at + 2) << 16;
        last = h & 1;
        const int type = static_cast<int>(h >> 1 & 3);
        const std::size_t size = h >> 3;
        blocks.push_back({type, size});
        // An RLE block stores a single byte whatever its size says. Adding the size there would
        // jump over the headers that follow.
        at += 3 + (type == 1 ? 1 : size);
    }
    return blocks;
}

// Runs the step and returns the text of the E it throws. An exception of another type passes
// through and fails the test, and a step that throws nothing yields a text that no expected
// message equals.
template <typename E>
std::string failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const E& e) {
        // The choice is made at compile time, so an E outside the ArchiveFormatException family
        // need not have a `message` method for this to compile.
        if constexpr (std::is_base_of_v<ArchiveFormatException, E>)
            return e.message();
        else
            return e.what();
    }
    return "(no failure)";
}

}  // namespace

TEST(ZstdEncoderFrame, EdgeCasesWriteTheBytesTheLayoutFixes)
{
    // The seed is constant because the expected blocks depend on the content. The generator is
    // shared by the noise, the text case and the piece sizes of `streamed`, so adding a draw
    // changes the inputs that come after it.
    std::mt19937 rng(1);
    // 131072 bytes is the largest block the format allows, so the noise fills the first block
    // exactly and the run appended below starts the second one.
    const Bytes noise = input(Kind::random, 131072, rng);
    Bytes noiseThenRun = noise;
    noiseThenRun.insert(noiseThenRun.end(), 1000, 'a');

    struct Case {
        const char* name;
        Bytes data;
        int level;
        bool stream;
        Bytes prefix;                // the frame starts with these bytes
        std::vector<Block> blocks;   // and has these blocks (when given; size 0: any)
        std::optional<Bytes> whole;  // or is exactly this
    };
    // A 2-byte content size is stored less 256: 300 becomes 44, and 65791 becomes 65535, the most
    // that fits. One byte more needs the 4-byte field, which holds the size unchanged. Window byte
    // 72 has exponent 72 >> 3 = 9 and mantissa 0, so the window is 2^(10 + 9) = 524288 bytes;
    // content one byte longer than that no longer fits a single segment.
    const Case cases[] = {
        {"empty input", {}, 3, false, {}, {}, Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00}},
        {"empty stream: checksum flag, empty last block, checksum of nothing",
         {},
         3,
         true,
         {},
         {},
         Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x00, 0x01, 0x00, 0x00, 0x99, 0xE9, 0xD8, 0x51}},
        {"255 bytes: 1-byte content size", Bytes(255, 'x'), 1, false, {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0xFF}, {}, {}},
        {"300 bytes: 2-byte content size 44",
         input(Kind::text, 300, rng),
         3,
         false,
         {0x28, 0xB5, 0x2F, 0xFD, 0x60, 44, 0x00},
         {},
         {}},
        {"65791 bytes: the largest 2-byte content size",
         Bytes(65791, 'y'),
         1,
         false,
         {0x28, 0xB5, 0x2F, 0xFD, 0x60, 0xFF, 0xFF},
         {},
         {}},
        {"65792 bytes: 4-byte content size",
         Bytes(65792, 'y'),
         1,
         false,
         {0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0x00, 0x01, 0x01, 0x00},
         {},
         {}},
        {"524288 bytes at level 1: window log 19, single segment",
         Bytes(524288, 'z'),
         1,
         false,
         {0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0x00, 0x00, 0x08, 0x00},
         {},
         {}},
        {"524289 bytes at level 1: window byte 72",
         Bytes(524289, 'z'),
         1,
         false,
         {0x28, 0xB5, 0x2F, 0xFD, 0x80, 72, 0x01, 0x00, 0x08, 0x00},
         {},
         {}},
        {"streamed 524289 bytes: the same with the checksum flag",
         Bytes(524289, 'z'),
         1,
         true,
         {0x28, 0xB5, 0x2F, 0xFD, 0x84, 72, 0x01, 0x00, 0x08, 0x00},
         {},
         {}},
        {"1000 equal bytes after the first block: an RLE block",
         noiseThenRun,
         1,
         false,
         {},
         {{0, 131072}, {1, 1000}},
         {}},
        {"1000 equal bytes as the first block: compressed", Bytes(1000, 'a'), 1, false, {}, {{2, 0}}, {}},
        {"noise: one raw block", noise, 1, false, {}, {{0, 131072}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = c.stream ? streamed(c.data, c.level, rng) : encoded(c.data, c.level);
        if (c.whole)
            EXPECT_EQ(frame, *c.whole);
        // The length has to be asserted first, because the next line forms an iterator
        // prefix.size() bytes into the frame.
        ASSERT_GE(frame.size(), c.prefix.size());
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.prefix.size())), c.prefix);
        if (!c.blocks.empty()) {
            std::vector<Block> blocks = blocksOf(frame);
            // An expected size of 0 stands for any size, so the actual size is blanked at that
            // place. The loop stops at the shorter list, and a differing number of blocks is left
            // for the comparison below to report.
            for (std::size_t i = 0; i < std::min(blocks.size(), c.blocks.size()); ++i)
                if (c.blocks[i].size == 0)
                    blocks[i].size = 0;
            EXPECT_EQ(blocks, c.blocks);
        }
        expectRoundTrip(frame, c.data);
        if (c.stream && !c.data.empty()) {
            // The frame ends with the low 32 bits of the XXH64 of the content, lowest byte first.
            // The parentheses around the braced bytes below keep the macro from taking their
            // commas as argument separators. The empty stream is left out here because its case
            // compares the whole frame.
            const std::uint32_t sum = static_cast<std::uint32_t>(Xxh64::hash(c.data));
            EXPECT_EQ(
                Bytes(frame.end() - 4, frame.end()),
                (Bytes{std::uint8_t(sum), std::uint8_t(sum >> 8), std::uint8_t(sum >> 16), std::uint8_t(sum >> 24)}));
        }
    }
}

TEST(ZstdEncoderFrame, FailuresCarryTheirMessages)
{
    const Bytes ten(10, 'q');
    const ByteView view(ten);
    struct Case {
        const char* name;
        std::function<void()> step;
        std::string message;
    };
    MemorySink sink;
    const Case cases[] = {
        {"11 bytes for 10, failing at the add",
         [&] {
             // The step has no call to `close`, so the message can only come from the second add,
             // where 6 + 5 = 11 bytes pass the declared 10.
             ZstdStreamEncoder e(sink, 10);
             e.add(view.first(6));
             e.add(Bytes(5, 'q'));
         },
         "Input is longer than contentSize 10"},
        {"9 bytes for 10, failing at close",
         [&] {
             // Too few bytes can be noticed only at `close`, since another add could still have
             // supplied the tenth.
             ZstdStreamEncoder e(sink, 10, 1);
             e.add(view.first(9));
             e.close();
         },
         "Input is 9 bytes, contentSize is 10"},
        {"nothing for 10",
         [&] {
             ZstdStreamEncoder e(sink, 10, -5);
             e.close();
         },
         "Input is 0 bytes, contentSize is 10"},
        {"a source that ends 7 bytes early",
         [&] {
             CopyingSource source(view, 7);
             encodeZstd(source, sink, 1);
         },
         "zstd: the input ended 7 bytes early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf<ArchiveFormatException>(c.step), c.message);
    }

    // The caught exception is copied out of the lambda, so that its name and its message can be
    // compared separately. The constructor has to refuse the size by itself, as no data is added.
    const ArgumentError negative = [&] {
        try {
            ZstdStreamEncoder e(sink, -1);
        } catch (const ArgumentError& e) {
            return e;
        }
        return ArgumentError("", "");
    }();
    EXPECT_EQ(negative.name(), "contentSize");
    EXPECT_EQ(negative.message(), "Must not be negative");

    // The failure is kept: later adds and close raise it again.
    ZstdStreamEncoder e(sink, 10);
    EXPECT_THROW(e.add(Bytes(11, 'q')), ArchiveFormatException);
    // One byte would fit within the declared 10, so this message can come only from the failure
    // kept from the add before.
    EXPECT_EQ(failureOf<ArchiveFormatException>([&] { e.add(view.first(1)); }), "Input is longer than contentSize 10");
    EXPECT_EQ(failureOf<ArchiveFormatException>([&] { e.close(); }), "Input is longer than contentSize 10");
}

// One kind of input per test, so that each stays short under the sanitizers.
class ZstdEncoderRoundTrip : public testing::TestWithParam<Kind> {};

// Each input is encoded in place and checked with both decoders. At some levels it is also encoded
// through the copying source and the streaming encoder, whose output must be the same frame apart
// from the checksum.
TEST_P(ZstdEncoderRoundTrip, FreshInputsAtEveryLevelDecodeHereAndWithLibzstd)
{
    // The seed differs from run to run, so the inputs do too. The trace prints it on failure, and
    // putting that number here repeats the same inputs.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<int> levels;
    for (int level = -50; level <= 12; ++level)
        levels.push_back(level);
    // libzstd's levels run from -131072 to 22. The values -200000 and 30 lie outside that range
    // and must still give frames that decode.
    for (int level : {-1000, -131072, -200000, 13, 16, 22, 30})
        levels.push_back(level);

    for (std::size_t size : {0, 1, 6, 7, 64, 300, 5000, 20000, 131073, 400000}) {
        const Bytes data = input(GetParam(), size, rng);
        for (int level : levels) {
            // Small inputs at every level; past one block (the splitter and
            // repeated tables) at a spread of levels, the largest at a few.
            if (size == 131073 && level % 7 != 1 && level < 12 && level > -1000)
                continue;
            // 400000 bytes run at -5, 1, 3, 5, 9 and 12 only. The condition above leaves 131073
            // bytes with levels 1, 8 and 12 and the seven levels of the second list.
            if (size == 400000 && level != -5 && level != 1 && level != 3 && level != 5 && level != 9 && level != 12)
                continue;
            SCOPED_TRACE(testing::Message() << "size " << size << " level " << level);
            const Bytes frame = encoded(data, level);
            expectRoundTrip(frame, data);
            // Input that fits the sliding buffer gives the same blocks
            // however it arrives; the stream only adds its checksum.
            if (level % 5 == 0 || size == 400000) {
                EXPECT_EQ(encodedByCopies(data, level), frame);
                Bytes stream = streamed(data, level, rng);
                // The size is asserted before the frame is cut, so that the resize below removes
                // exactly the four checksum bytes. libzstd reads the stream first, while its flag
                // and checksum are still in place.
                ASSERT_EQ(stream.size(), frame.size() + 4);
                EXPECT_EQ(decodedByLibzstd(stream, data.size()), data);
                // Clears the checksum flag in the frame descriptor, turning 0xA4 into 0xA0, for
                // example. With the last four bytes dropped as well, the stream must equal the
                // frame made in one go.
                stream[4] &= ~0x04;
                stream.resize(frame.size());
                EXPECT_EQ(stream, frame);
            }
        }
    }
}

// The binary-tree and optimal strategies (the optimal ones with the
// post-search split from window log 17 on) over one to several blocks.
TEST_P(ZstdEncoderRoundTrip, StrongLevelsDecodeHereAndWithTheZstdTool)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<Bytes> inputs;
    std::vector<Bytes> frames;
    // 140000 is the one size here above 131072, so it needs at least two blocks. Five sizes at ten
    // levels make 50 frames, which are collected and handed to the zstd tool in a single run.
    for (std::size_t size : {1, 7, 300, 20000, 140000}) {
        const Bytes data = input(GetParam(), size, rng);
        for (int level = 13; level <= 22; ++level) {
            SCOPED_TRACE(testing::Message() << "size " << size << " level " << level);
            Bytes frame = encoded(data, level);
            ASSERT_EQ(decoded(frame), data);
            if (size == 140000 && (level == 16 || level == 22)) {
                Bytes stream = streamed(data, level, rng);
                ASSERT_EQ(stream.size(), frame.size() + 4);
                stream[4] &= ~0x04;
                stream.resize(frame.size());
                EXPECT_EQ(stream, frame);
            }
            // The two lists grow together, so that index i names a frame and its content in the
            // check at the end. The frame is moved only now, after the stream comparison has used
            // it.
            inputs.push_back(data);
            frames.push_back(std::move(frame));
        }
    }
    const std::vector<Bytes> back = decodedByTool(frames);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(back[i], inputs[i]) << "frame " << i;
}

// The enum value is the index, so the names must stand in the order of Kind. googletest needs each
// name to be unique and free of spaces and punctuation.
std::string kindName(const testing::TestParamInfo<Kind>& info)
{
    return ferro::testing::zstd::kKindNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZstdEncoderRoundTrip,
                         testing::Values(Kind::random, Kind::text, Kind::runs, Kind::periodic, Kind::skewed), kindName);

TEST(ZstdEncoderSliding, TheBufferKeepsItsWindowAcrossManySlides)
{
    // The data is 1572864 bytes of text, 300000 of noise and 1500000 of repeated text, 3372864 in
    // all. The repeat starts 1872864 bytes after its source, far outside a window of 524288.
    std::mt19937 rng(11);
    // Text with a long-range repeat: the second half copies the first from
    // 1.5 MiB back, beyond the level-1 window of 512 KiB.
    Bytes data = input(Kind::text, 3 * 1048576 / 2, rng);
    const Bytes noise = input(Kind::random, 300000, rng);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), data.begin(), data.begin() + 1500000);
    for (int level : {1, -3, 3, 6}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const Bytes copied = encodedByCopies(data, level);
        expectRoundTrip(copied, data);
        // Pieces of up to 300000 bytes are longer than a block, so a single add can span several
        // blocks.
        const Bytes stream = streamed(data, level, rng, 300000);
        expectRoundTrip(stream, data);
        // In place or sliding, the compression is alike.
        const Bytes inPlace = encoded(data, level);
        // Only the size is compared, as matches may differ when the data slides. The sliding frame
        // may be up to about 2% larger, so 1000000 bytes in place allow just under 1020000; a
        // smaller one passes as well.
        EXPECT_LT(copied.size(), inPlace.size() + inPlace.size() / 50);
    }
}

// Blocks of every kind of content side by side: the post-search split cuts
// them, some parts end up raw or RLE, and the repeat codes of the parts after
// those must still name the offsets the finder meant.
TEST(ZstdEncoderPartitions, PatchworkBlocksDecodeHereAndWithTheZstdTool)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    Bytes data;
    while (data.size() < 400000) {
        const auto kind = static_cast<Kind>(rng() % 5);
        // Pieces of 2000 to 31999 bytes are mostly far shorter than a block, so one block usually
        // holds several kinds of content.
        const Bytes piece = input(kind, 2000 + rng() % 30000, rng);
        data.insert(data.end(), piece.begin(), piece.end());
        // A repeat of something earlier, for repeat offsets across parts.
        const std::size_t from = rng() % data.size();
        const std::size_t length = std::min<std::size_t>(data.size() - from, rng() % 4000);
        data.insert(data.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                    data.begin() + static_cast<std::ptrdiff_t>(from + length));
    }
    std::vector<Bytes> frames;
    for (int level : {16, 17, 18, 19, 20, 21, 22}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        frames.push_back(encoded(data, level));
        expectRoundTrip(frames.back(), data);
    }
    for (const Bytes& back : decodedByTool(frames))
        EXPECT_EQ(back, data);
}

// The offset a sequence uses, by the format's repeat-offset rules, and the
// offsets after it.
std::uint32_t applyOffset(ferro::codecs::zstd::RepeatOffsets& reps, std::uint32_t offsetValue, bool noLiterals)
{
    // A value above 3 carries a new offset, which goes to the front and pushes the oldest out.
    // With the history {5, 2, 7}, value 9 gives offset 6 and the history {6, 5, 2}. The right-hand
    // side is built from the old history before it is assigned.
    if (offsetValue > 3) {
        reps = {offsetValue - 3, reps[0], reps[1]};
        return reps[0];
    }
    // Without literals the codes move up by one place, so code 1 names the second offset and code
    // 3 the first less one. With {5, 2, 7}, code 3 means 7 after literals and 5 - 1 = 4 without
    // them.
    const std::uint32_t index = offsetValue - 1 + (noLiterals ? 1 : 0);
    if (index == 0)
        return reps[0];
    const std::uint32_t offset = index == 3 ? reps[0] - 1 : reps[index];
    // The offset used moves to the front and the others keep their order. Index 1 only swaps the
    // first two, so the third stays; index 2 or 3 drops the third. From {5, 2, 7}, index 1 gives
    // {2, 5, 7} and index 2 gives {7, 5, 2}.
    reps = {offset, reps[0], index == 1 ? reps[2] : reps[1]};
    return offset;
}

TEST(ZstdEncoderPartitions, RepeatCodesAfterAStoredPartNameTheOffsetsTheFinderMeant)
{
    using namespace ferro::codecs::zstd;
    std::mt19937 rng(93);
    // Small offsets, so that the two histories often share some of them.
    auto offset = [&] { return 2 + static_cast<std::uint32_t>(rng() % 6); };
    // Odd trials give the decoder a history of its own, as after a part whose sequences it never
    // saw. Even trials start both from the same history, where the codes must come through
    // unchanged.
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const RepeatOffsets finderStart{offset(), offset(), offset()};
        // Half the time the decoder missed a stored part's sequences.
        const RepeatOffsets decoderStart = trial % 2 ? RepeatOffsets{offset(), offset(), offset()} : finderStart;
        std::vector<Sequence> sequences(1 + rng() % 8);
        for (Sequence& s : sequences) {
            // Literal lengths are 0 to 2, so about a third of the sequences fall under the shifted
            // meaning of the repeat codes.
            s.literalLength = rng() % 3;
            s.matchLength = 3;
            // Half of the values are repeat codes 1 to 3. The others are offsets of 2 to 7 stored
            // plus 3, so they run from 5 to 10 and cannot be taken for codes.
            s.offsetValue = rng() % 2 ? 1 + static_cast<std::uint32_t>(rng() % 3) : offset() + 3;
        }
        // The intended offsets are worked out from the untouched codes before the call below
        // rewrites them, using this test's own version of the rules.
        RepeatOffsets finderReps = finderStart;
        std::vector<std::uint32_t> meant;
        for (const Sequence& s : sequences)
            meant.push_back(applyOffset(finderReps, s.offsetValue, s.literalLength == 0));

        std::vector<Sequence> reconciled = sequences;
        RepeatOffsets decoder = decoderStart;
        RepeatOffsets finder = finderStart;
        // Both histories are updated in place. The finder's must end where the original codes
        // lead, and the decoder's where the rewritten codes lead, since the next part starts from
        // them.
        reconcileRepeatOffsets(reconciled, decoder, finder);
        EXPECT_EQ(finder, finderReps);
        RepeatOffsets decoderReps = decoderStart;
        for (std::size_t i = 0; i < reconciled.size(); ++i) {
            // The rewritten code may differ, but it must name the same offset. If the finder has
            // {5, 2, 7} and the decoder {2, 5, 7}, code 1 after literals meant 5, which the
            // decoder reaches with code 2 or with the full value 8.
            EXPECT_EQ(applyOffset(decoderReps, reconciled[i].offsetValue, reconciled[i].literalLength == 0), meant[i])
                << "sequence " << i;
            // A code that already agrees stays as cheap as it was.
            if (decoderStart == finderStart)
                EXPECT_EQ(reconciled[i].offsetValue, sequences[i].offsetValue);
        }
        EXPECT_EQ(decoder, decoderReps);
    }
}

TEST(ZstdEncoderLongDistance, ParametersFollowTheStrategyAndWindow)
{
    using namespace ferro::codecs::zstd;
    struct Case {
        Strategy strategy;
        int windowLog;
        bool enabled;
        int hashLog;
        int bucketSizeLog;
        int minMatch;
        int hashRateLog;
    };
    // In the enabled rows hashLog is windowLog less hashRateLog, such as 27 - 5 = 22 and 31 - 4 =
    // 27. The last three rows show that neither a strong strategy with window log 26 nor a large
    // window with a weaker strategy is enough.
    const Case cases[] = {
        {Strategy::btopt, 27, true, 22, 7, 64, 5},    {Strategy::btultra, 27, true, 22, 8, 32, 5},
        {Strategy::btultra2, 27, true, 23, 8, 32, 4}, {Strategy::btultra2, 31, true, 27, 8, 32, 4},
        {Strategy::btopt, 26, false, 0, 0, 0, 0},     {Strategy::btlazy2, 27, false, 0, 0, 0, 0},
        {Strategy::lazy2, 30, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strategy " << static_cast<int>(c.strategy) << " window " << c.windowLog);
        CompressionParameters params;
        params.strategy = c.strategy;
        params.windowLog = c.windowLog;
        const LdmParameters ldm = ldmParameters(params);
        EXPECT_EQ(ldm.enabled, c.enabled);
        // The zeros in the disabled rows are fillers and are not compared with anything.
        if (!c.enabled)
            continue;
        EXPECT_EQ(ldm.hashLog, c.hashLog);
        EXPECT_EQ(ldm.bucketSizeLog, c.bucketSizeLog);
        EXPECT_EQ(ldm.minMatch, c.minMatch);
        EXPECT_EQ(ldm.hashRateLog, c.hashRateLog);
    }
    // In the tables only level 22 reaches a window of 2^27, for inputs above 2^26 bytes.
    EXPECT_TRUE(ldmParameters(compressionParameters(22, (std::uint64_t{1} << 26) + 1)).enabled);
    EXPECT_FALSE(ldmParameters(compressionParameters(22, std::uint64_t{1} << 26)).enabled);
    EXPECT_FALSE(ldmParameters(compressionParameters(21, std::uint64_t{1} << 30)).enabled);
}

// Runs the matcher block by block over buffer as the encoder does (the
// buffer moving down by `slide` bytes once, halfway), checks every match
// against the bytes and the window's reach, and returns the bytes covered by
// matches of the given offset.
std::size_t coveredAtOffset(const Bytes& buffer, std::uint32_t windowSize, std::uint32_t slide, std::uint32_t offset)
{
    using namespace ferro::codecs::zstd;
    CompressionParameters params;
    params.strategy = Strategy::btultra2;
    params.windowLog = 27;
    // These parameters set the matcher's tables and its minimum match length. The reach is set
    // apart from them, by the windowSize passed with each block, so a small window can be tested
    // with the same tables.
    const LdmParameters ldmParams = ldmParameters(params);
    LongDistanceMatcher ldm(ldmParams);
    std::vector<LongMatch> matches;
    std::size_t covered = 0;
    std::uint32_t moved = 0;
    const auto size = static_cast<std::uint32_t>(buffer.size());
    constexpr std::uint32_t kBlock = 131072;
    for (std::uint32_t start = 0; start < size; start += kBlock) {
        if (moved == 0 && slide != 0 && start >= size / 2) {
            // The matcher's stored positions must go down together with the base of the buffer.
            // Without this, positions kept from earlier blocks would point `slide` bytes past the
            // content they were stored for.
            ldm.shift(slide);
            moved = slide;
        }
        const std::uint32_t end = std::min(size, start + kBlock);
        // Positions count from the moved base, so base plus (start - moved) is still byte `start`
        // of the buffer. The bytes before the new base are out of reach from here on.
        const BlockWindow window{buffer.data() + moved, 0, start - moved, end - moved, windowSize};
        ldm.findMatches(window, matches);
        std::uint32_t previousEnd = window.blockStart;
        for (const LongMatch& m : matches) {
            // Matches must come in order and must not overlap, and the first may not begin before
            // its block.
            EXPECT_GE(m.position, previousEnd);
            EXPECT_LE(m.position + m.length, window.blockEnd);
            EXPECT_GE(m.length, static_cast<std::uint32_t>(ldmParams.minMatch));
            EXPECT_GE(m.offset, 1u);
            EXPECT_LE(m.offset, m.position - window.windowStart);
            // The source must lie within the window as measured from the end of the block, which
            // is stricter than measuring from the match itself. The sum is taken in 64 bits, so it
            // cannot wrap.
            EXPECT_GE(std::uint64_t{m.position} - m.offset + windowSize, window.blockEnd);
            EXPECT_EQ(std::memcmp(window.base + m.position, window.base + m.position - m.offset, m.length), 0);
            previousEnd = m.position + m.length;
            // Only matches at exactly the planted distance count, so short repeats inside the
            // zeros or the text add nothing. A slide moves both ends of a match alike and leaves
            // its offset unchanged.
            if (m.offset == offset)
                covered += m.length;
        }
    }
    return covered;
}

TEST(ZstdEncoderLongDistance, FarRepeatsAreFoundValidAndWithinTheWindow)
{
    std::mt19937 rng(27);
    // A random stretch, three MiB of other content (noise, text, zeros),
    // then the stretch again with a few bytes changed.
    const Bytes stretch = input(Kind::random, 300000, rng);
    Bytes buffer = stretch;
    for (Kind kind : {Kind::random, Kind::text, Kind::runs}) {
        const Bytes filler = input(kind, 1 << 20, rng);
        buffer.insert(buffer.end(), filler.begin(), filler.end());
    }
    buffer.insert(buffer.end(), 300000, 0);
    // The first stretch starts at 0, so the size so far is also the offset of the repeat: 300000 +
    // 3 * 1048576 + 300000 = 3745728. That is inside a window of 2^27 but beyond one of 2^21 =
    // 2097152.
    const auto distance = static_cast<std::uint32_t>(buffer.size());
    buffer.insert(buffer.end(), stretch.begin(), stretch.end());
    // Changes five bytes of the repeat, at 5000, 65000, 125000, 185000 and 245000 within it, so a
    // single match cannot cover the whole. XOR with a nonzero value changes the byte whatever it
    // was.
    for (std::size_t at = distance + 5000; at < buffer.size(); at += 60000)
        buffer[at] ^= 0x55;

    struct Case {
        const char* name;
        std::uint32_t windowSize;
        std::uint32_t slide;
        bool found;
    };
    const Case cases[] = {
        {"in reach", 1u << 27, 0, true},
        {"in reach across a slide", 1u << 27, 3 * 4096, true},
        {"beyond the window", 1u << 21, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At least nine tenths, 270000 bytes, must be covered when the repeat is in reach. The
        // slide of 12288 puts the start of the first stretch out of reach, which still leaves
        // 287712 bytes to match.
        const std::size_t covered = coveredAtOffset(buffer, c.windowSize, c.slide, distance);
        if (c.found)
            EXPECT_GT(covered, stretch.size() * 9 / 10);
        else
            EXPECT_EQ(covered, 0u);
    }
}

// Above 2^26 bytes level 22 gets a window of 2^27 and long-distance matching,
// whose matches the parser takes alongside its own. Zeros keep it cheap; the
// stretch repeated 64 MiB later gives the matcher a far repeat to report.
TEST(ZstdEncoderLongDistance, AnInputAbove64MiBAtLevel22DecodesHereAndWithTheZstdTool)
{
    std::mt19937 rng(22);
    const Bytes stretch = input(Kind::text, 150000, rng);
    Bytes data = stretch;
    // Zeros fill the data up to 67208864 bytes, and the stretch appended there repeats the one at
    // 0. That distance is below 2^27 = 134217728, so the window still reaches the first copy.
    data.resize((std::size_t{1} << 26) + 100000, 0);
    data.insert(data.end(), stretch.begin(), stretch.end());
    const Bytes frame = encoded(data, 22);
    ASSERT_EQ(decoded(frame), data);
    const std::vector<Bytes> back = decodedByTool({frame});
    // The comparison is made outside the macro, so a failure does not print the buffers of more
    // than 64 MiB.
    EXPECT_TRUE(back.at(0) == data);
}

TEST(ZstdEncoderCorpus, InputsThatOnceBrokeTheReferenceCompressorAtEveryLevel)
{
    const auto inputs = ferro::testing::corpusFolder("zstd", "golden-compression");
    FERRO_REQUIRE_CORPUS(inputs);
    for (const fs::path& file : inputs.files) {
        const Bytes data = readFile(file);
        for (int level = -50; level <= 22; ++level) {
            SCOPED_TRACE(testing::Message() << file.filename().string() << " level " << level);
            expectRoundTrip(encoded(data, level), data);
        }
    }
}

// The tables the entropy stages write, read back by the decoder's own code.
TEST(ZstdEncoderEntropy, FseDescriptionsReadBackAsNormalisedAndFillTheTable)
{
    using namespace ferro::codecs::zstd;
    std::mt19937 rng(3);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> counts;
        unsigned log;
    };
    // The 52 rare symbols need at least one cell each of the 512 that log 9 gives, which leaves at
    // most 460 for symbol 0, however large its share.
    std::vector<std::uint32_t> manyRare(53, 1);
    manyRare[0] = 100000;  // plain rounding overshoots here: the fallback shares out
    std::vector<std::uint32_t> uneven(36);
    for (auto& c : uneven)
        c = rng() % 3 ? rng() % 2000 : 0;
    // The last symbol must be present. A description ends once the probabilities fill the table,
    // so absent symbols at the end would not be read back and symbolCount would come out too
    // small.
    uneven.back() = 5;
    const Case cases[] = {
        {"two symbols", {3, 1}, 5},
        {"one dominant, many rare", manyRare, 9},
        {"uneven with gaps (zero runs)", uneven, 9},
        {"long zero run",
         [] {
             std::vector<std::uint32_t> v(53, 0);
             v[0] = 9;
             v[52] = 7;
             return v;
         }(),
         6},
        {"flat", std::vector<std::uint32_t>(29, 40), 8},
    };
    for (const Case& c : cases) {
        for (bool lowProbability : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (lowProbability ? " with -1" : ""));
            std::size_t total = 0;
            for (auto v : c.counts)
                total += v;
            const auto maxSymbol = static_cast<unsigned>(c.counts.size() - 1);
            std::int16_t norm[64];
            normalizeCounts(norm, c.log, c.counts.data(), total, maxSymbol, lowProbability);
            int sum = 0;
            for (unsigned s = 0; s <= maxSymbol; ++s) {
                // Rounding must not drop a symbol that occurs, since it would then have no code,
                // and must not give cells to one that does not.
                EXPECT_EQ(norm[s] == 0, c.counts[s] == 0) << "symbol " << s;
                // A probability of -1 marks a symbol rarer than one cell, yet it still takes up a
                // whole one. It therefore counts as 1 towards the table size.
                sum += norm[s] < 0 ? 1 : norm[s];
            }
            EXPECT_EQ(sum, 1 << c.log);

            std::uint8_t bytes[600];
            const std::size_t size = writeFseDescription(bytes, sizeof bytes, norm, maxSymbol, c.log);
            ASSERT_GT(size, 0u);
            FseDistribution read;
            EXPECT_EQ(readFseDistribution(ByteView(bytes, size), 63, 9, read), size);
            ASSERT_EQ(read.accuracyLog, c.log);
            ASSERT_EQ(read.symbolCount, maxSymbol + 1);
            for (unsigned s = 0; s <= maxSymbol; ++s)
                EXPECT_EQ(read.probability[s], norm[s]) << "symbol " << s;
        }
    }
}

TEST(ZstdEncoderEntropy, HuffmanCodesStayWithinTheLimitFillTheTreeAndDecodeHere)
{
    using namespace ferro::codecs::zstd;
    std::mt19937 rng(5);
    std::vector<std::uint32_t> fibonacci(40);
    fibonacci[0] = fibonacci[1] = 1;
    for (std::size_t i = 2; i < fibonacci.size(); ++i)
        fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];  // a 39-deep tree without the limit
    std::vector<std::uint32_t> oneDominant(256, 1);
    oneDominant[7] = 1u << 17;
    std::vector<std::uint32_t> random(200);
    for (auto& c : random)
        c = rng() % 4 ? rng() % 5000 + 1 : 0;
    // Makes the highest symbol present, so that maxSymbol below is the last symbol with a code.
    random.back() = 1;
    std::vector<std::uint32_t> uniform100(100, 10);
    uniform100.push_back(11);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> counts;
        unsigned limit;
        bool describable;  // over 128 weights that FSE does not shrink cannot be described
    };
    // At limit 8 the uniform case leaves no choice: 256 codes fill a tree of depth 8 only if each
    // has 8 bits. Their weights are then all equal. The 101 symbols stay under the 128 weights
    // that can be written directly.
    const Case cases[] = {
        {"two symbols", {5, 9}, 11, true},
        {"fibonacci counts", fibonacci, 11, true},
        {"fibonacci counts, small limit", fibonacci, 6, true},
        {"one dominant among 256 (FSE weights)", oneDominant, 11, true},
        {"uniform 256", std::vector<std::uint32_t>(256, 10), 8, false},
        {"101 nearly equal (direct weights)", uniform100, 11, true},
        {"random with gaps", random, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto maxSymbol = static_cast<unsigned>(c.counts.size() - 1);
        HuffmanCodeTable table;
        buildHuffmanTable(table, c.counts.data(), maxSymbol, c.limit);
        EXPECT_LE(table.maxBits, c.limit);
        std::uint64_t kraft = 0;  // in units of 2^-maxBits: a complete tree sums to 2^maxBits
        for (unsigned s = 0; s <= maxSymbol; ++s) {
            const unsigned bits = table.codes[s].bits;
            EXPECT_EQ(bits == 0, c.counts[s] == 0) << "symbol " << s;
            if (bits)
                kraft += std::uint64_t{1} << (table.maxBits - bits);
        }
        // A smaller sum would leave bit patterns without a symbol, and a larger one would make
        // codes collide. For code lengths 1, 2 and 2 with maxBits 2, the units are 2 + 1 + 1 = 4 =
        // 2^2.
        EXPECT_EQ(kraft, std::uint64_t{1} << table.maxBits);
        // More frequent never means a longer code.
        for (unsigned a = 0; a <= maxSymbol; ++a)
            for (unsigned b = 0; b <= maxSymbol; ++b)
                if (c.counts[a] > c.counts[b] && c.counts[b] > 0)
                    ASSERT_LE(table.codes[a].bits, table.codes[b].bits) << a << " vs " << b;

        // The decoder reads the description back to the same code lengths
        // and decodes one and four streams of the present symbols.
        std::uint8_t description[300];
        const std::size_t size = writeHuffmanDescription(description, sizeof description, table);
        ASSERT_EQ(size > 0, c.describable);
        if (!c.describable)
            continue;
        zstd::HuffmanTable decoding;
        ASSERT_EQ(readHuffmanTree(ByteView(description, size), decoding), size);
        ASSERT_EQ(decoding.tableLog, table.maxBits);
        // Each cell of the decoding table must use as many bits as the encoder's code for the
        // symbol it holds. A wrong length would put the reader out of step with all the bits after
        // it.
        for (unsigned cell = 0; cell < (1u << decoding.tableLog); ++cell)
            ASSERT_EQ(decoding.cells[cell].nbBits, table.codes[decoding.cells[cell].symbol].bits) << "cell " << cell;
        // Only symbols with a count may appear in the literals, because the others have no code to
        // write.
        std::vector<std::uint8_t> present;
        for (unsigned s = 0; s <= maxSymbol; ++s)
            if (c.counts[s])
                present.push_back(static_cast<std::uint8_t>(s));
        Bytes literals(1000 + rng() % 3000);
        for (auto& b : literals)
            b = present[rng() % present.size()];
        // Codes have at most 11 bits, so the literals need no more than 11/8 of their size. Twice
        // the size plus 64 also leaves room for the end marks and the sizes of the four streams.
        Bytes streams(literals.size() * 2 + 64);
        Bytes back(literals.size() + 64);
        const std::size_t one =
            encodeHuffmanOneStream(streams.data(), streams.size(), literals.data(), literals.size(), table);
        ASSERT_GT(one, 0u);
        decodeHuffmanStream(decoding, ByteView(streams.data(), one), literals.size(), back.data());
        EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(literals.size())), literals);
        const std::size_t four =
            encodeHuffmanFourStreams(streams.data(), streams.size(), literals.data(), literals.size(), table);
        ASSERT_GT(four, 0u);
        decodeHuffmanFourStreams(decoding, ByteView(streams.data(), four), literals.size(), back.data());
        EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(literals.size())), literals);
    }
}

TEST(ZstdEncoderEntropy, TableBuildingFailuresCarryTheirMessages)
{
    using namespace ferro::codecs::zstd;
    const std::uint32_t counts64[64] = {1000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1,    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    std::int16_t norm[64];
    // An accuracy of 5 gives 2^5 = 32 cells, too few for one per symbol. The message counts 64
    // because the highest symbol passed is 63.
    EXPECT_EQ(failureOf<ZstdFseEncoderException>([&] { normalizeCounts(norm, 5, counts64, 1100, 63, true); }),
              "Accuracy of 5 is too small for 64 symbols");

    std::uint8_t out[64];
    const std::int16_t overshoot[3] = {20, 10, 5};  // 35 of 32
    // After 20 and 10, two of the 32 cells remain and the 5 does not fit. The next case runs out
    // of symbols with two cells still open, and that has a message of its own.
    EXPECT_EQ(failureOf<ZstdFseEncoderException>([&] { writeFseDescription(out, sizeof out, overshoot, 2, 5); }),
              "Probabilities overshoot the table size");
    const std::int16_t short_[3] = {20, 5, 5};  // 30 of 32
    EXPECT_EQ(failureOf<ZstdFseEncoderException>([&] { writeFseDescription(out, sizeof out, short_, 2, 5); }),
              "Probabilities do not add up to the table");

    FseEncodeTable table;
    // The spread walks the 32 cells in steps of 16 + 4 + 3 = 23 and is back at cell 0 only after
    // 32 placements. With 30 it stops at 690 mod 32 = 18.
    EXPECT_EQ(failureOf<ZstdFseException>([&] { buildFseEncodeTable(table, short_, 2, 5); }),
              "Table spread did not return to its start");
}

TEST(ZstdEncoderZip, Method93EntriesAreLevel1FramesThatReadBack)
{
    using namespace ferro::zip;
    std::mt19937 rng(9);
    const std::vector<std::pair<std::string, Bytes>> files = {{"text.txt", input(Kind::text, 300000, rng)},
                                                              {"noise.bin", input(Kind::random, 5000, rng)},
                                                              {"run.bin", Bytes(70000, 0)},
                                                              {"empty", {}}};
    Archive archive;
    for (const auto& [name, bytes] : files) {
        ArchiveEntry entry(name, bytes.size(), BytesContent{std::make_shared<const Bytes>(bytes)});
        entry.compression = CompressionType::zstd;
        archive.addEntry(std::move(entry));
    }
    const Bytes zip = writeZip(archive, {.threads = 1});

    Archive back = readZip(zip, {.strict = true, .verify = true});
    // The count is asserted first because the loop indexes the entries read back by the position
    // of the files written.
    ASSERT_EQ(ferro::testing::zip::namesOf(back).size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(back[i].compression, CompressionType::zstd);
        EXPECT_EQ(*readContent(back[i]), files[i].second);
    }
    // Each entry's data is the level-1 frame of its content, after its local
    // header (method 93).
    std::size_t at = 0;
    for (const auto& [name, bytes] : files) {
        ASSERT_EQ(ferro::testing::zip::get32(zip, at), 0x04034B50u);
        EXPECT_EQ(ferro::testing::zip::get16(zip, at + 8), 93);
        // A local header has 30 bytes, then the name and the extra field, whose lengths stand at
        // 26 and 28. With the name "text.txt" and no extra field, the data would start 38 bytes
        // after the header does.
        const std::size_t dataAt =
            at + 30 + ferro::testing::zip::get16(zip, at + 26) + ferro::testing::zip::get16(zip, at + 28);
        const Bytes frame = encoded(bytes, 1);
        // The header must already hold the compressed size. The empty file is expected to carry a
        // frame as well, so its size is not 0 here.
        EXPECT_EQ(ferro::testing::zip::get32(zip, at + 18), frame.size()) << name;
        EXPECT_EQ(Bytes(zip.begin() + dataAt, zip.begin() + dataAt + frame.size()), frame) << name;
        // The walk expects the next local header right behind the frame. Anything written between
        // the two would fail the signature check in the next round.
        at = dataAt + frame.size();
    }
}

TEST(ZstdEncoderTool, FerroCodecEncodesAtTheLevelGivenAndWritesZstdEntries)
{
    TempDir dir;
    std::mt19937 rng(12);
    const Bytes data = input(Kind::text, 200000, rng);
    writeFile(dir / "in", data);
    const std::string tool = std::string(FERRO_BIN_DIR) + "/ferro-codec";
    for (int level : {-5, 1, 3, 7, 19}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const auto r = run(tool + " encode zstd --level " + std::to_string(level) + " < " + (dir / "in").string() +
                           " > " + (dir / "out.zst").string());
        ASSERT_EQ(r.status, 0) << r.output;
        const Bytes frame = readFile(dir / "out.zst");
        // The tool must write the same bytes as the call in this process. A frame from the
        // streaming encoder would not match, as it sets the checksum flag and is four bytes
        // longer.
        EXPECT_EQ(frame, encoded(data, level));
        EXPECT_EQ(run("zstd -q -d -f " + (dir / "out.zst").string() + " -o " + (dir / "back").string()).status, 0);
        EXPECT_EQ(readFile(dir / "back"), data);
    }
    // Without a level: 3.
    ASSERT_EQ(run(tool + " encode zstd < " + (dir / "in").string() + " > " + (dir / "out.zst").string()).status, 0);
    // The default here is level 3, whereas the ZIP writer's zstd entries are level-1 frames.
    EXPECT_EQ(readFile(dir / "out.zst"), encoded(data, 3));

    const auto written =
        run(tool + " zip-write --method zstd " + (dir / "z.zip").string() + " " + (dir / "in").string());
    ASSERT_EQ(written.status, 0) << written.output;
    const auto tested = run(tool + " zip-test " + (dir / "z.zip").string());
    EXPECT_EQ(tested.status, 0) << tested.output;
    // The whole output is compared, so the archive must hold exactly one entry, named "in" without
    // the temporary folder's path.
    EXPECT_EQ(tested.output, "in\tOK\n");
    const auto listed = run(tool + " zip-list " + (dir / "z.zip").string());
    EXPECT_NE(listed.output.find("zstd"), std::string::npos) << listed.output;
}
