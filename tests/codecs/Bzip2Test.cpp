// bzip2 against libbz2 and the bzip2 tool: the reference samples, byte-identical
// output for inputs that reach every path of the encoder (tie-breaking in the
// sort, the sort budget, the block cut), every level of the reference decoding
// here, the stream encoder fed in pieces, and hand-made blocks that each break
// one rule of the format.
#include "codecs/Bzip2.h"

#include "codecs/CodecErrors.h"
#include "codecs/bzip2/BitWriter.h"
#include "codecs/bzip2/BlockEncoder.h"
#include "codecs/bzip2/BlockSort.h"
#include "codecs/bzip2/Huffman.h"
#include "codecs/bzip2/Internal.h"
#include "Corpora.h"
#include "Libbz2Tool.h"
#include "SeededSamples.h"
#include "SteppedSource.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <unistd.h>

using namespace ferro::codecs;
using ferro::testing::randomBytes;
namespace fs = std::filesystem;

namespace {

// One-shot encoding of data held in memory. Its output is the yardstick: the tests compare it with
// libbz2, with the tool and with the stream encoder fed in pieces.
Bytes encoded(ByteView data)
{
    MemorySource source(data);
    MemorySink sink;
    encodeBzip2(source, sink);
    return sink.take();
}

// The decoded bytes, or nullopt when the decoder answers false.
std::optional<Bytes> decoded(ByteView stream, std::optional<std::int64_t> max = std::nullopt)
{
    MemorySource source(stream);
    MemorySink sink;
    // A broken stream makes the decoder return false, while a passed cap or a bad argument throws.
    // Those exceptions go through this helper uncaught, which the output cap test relies on.
    if (!decodeBzip2(source, sink, max))
        return std::nullopt;
    return sink.take();
}

Bytes libbz2Compress(ByteView data, int level = 9)
{
    std::optional<Bytes> out = ferro::testing::libbz2LikeTheTool(data, level);
    // A failure is recorded without stopping the test. The empty result then also fails the
    // caller's comparison instead of an empty optional being dereferenced.
    EXPECT_TRUE(out) << "libbz2 failed";
    return out.value_or(Bytes{});
}

std::optional<Bytes> libbz2Decompress(ByteView stream, std::size_t expectedSize)
{
    // The spare byte gives an expected size of 0 a real buffer. It also lets a stream that decodes
    // to one byte too many come back longer and fail the comparison. Two or more extra bytes
    // overflow the buffer and give nullopt.
    Bytes out(expectedSize + 1);
    // Capacity on the way in, number of decoded bytes on the way out, hence the resize to it at
    // the end.
    auto length = static_cast<unsigned>(out.size());
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                              const_cast<char*>(reinterpret_cast<const char*>(stream.data())),
                                              static_cast<unsigned>(stream.size()), 0, 0);
    if (rc != BZ_OK)
        return std::nullopt;
    out.resize(length);
    return out;
}

Bytes readFile(const fs::path& path)
{
    // A file that cannot be opened reads as empty, so callers that need real content must check
    // for that.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, ByteView bytes)
{
    // The stream is a temporary, closed and flushed at the end of this statement, so a command
    // started next sees the whole file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool haveBzip2Tool()
{
    return std::system("command -v bzip2 >/dev/null 2>&1") == 0;
}

// The output of the bzip2 tool run with options on data, through temporary files.
Bytes bzip2Tool(ByteView data, const std::string& options = "-9 -c")
{
    // The process id keeps test processes that run at the same time apart. Within one process the
    // calls come one after another, and each removes the folder before it returns.
    const fs::path dir = fs::temp_directory_path() / ("ferro-bzip2-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeFile(dir / "in", data);
    // The paths are quoted because the temporary folder may contain spaces. The options are left
    // unquoted so that the shell splits them into separate arguments.
    const std::string command =
        "bzip2 " + options + " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Bytes out = readFile(dir / "out");
    fs::remove_all(dir);
    return out;
}

Bytes textLike(std::size_t n, unsigned seed)
{
    static const char* const words[] = {"lock ", "file ", "archive ", "password ", "\n", "age ", "zip ", "the "};
    std::mt19937 rng(seed);
    return ferro::testing::wordText(words, n, rng);
}

Bytes repeated(const std::string& unit, std::size_t n)
{
    // The unit must not be empty, since its size is the divisor below. The last copy may be
    // partial: "abc" over 400,000 bytes ends in "a".
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
    return out;
}

// n bytes without two equal neighbours, so the run-length stage passes them
// unchanged: its output is exactly n bytes.
Bytes withoutRuns(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Draws again until the byte differs from the one before it. The first byte has no
        // neighbour, which the index test guards.
        do
            out[i] = static_cast<std::uint8_t>(rng());
        while (i > 0 && out[i] == out[i - 1]);
    }
    return out;
}

struct NamedInput {
    std::string name;
    Bytes data;
};

// Inputs that reach every path of the encoder.
std::vector<NamedInput> encoderInputs()
{
    std::vector<NamedInput> v;
    v.push_back({"empty", {}});
    v.push_back({"one byte", {0x5A}});
    // The run-length stage writes a run of 4 to 255 bytes as four bytes and a count of 0 to 251.
    // So 3 stays as it is, 4 gets count 0, 5 gets count 1 and 255 gets the highest count, 251. 256
    // splits into 255 and a single byte, and 300 into 255 and 45.
    for (std::size_t n : {3, 4, 5, 255, 256, 300})
        v.push_back({"run of " + std::to_string(n), Bytes(n, 0xC3)});
    // Two bytes more than the cut, so that the inputs below, which drop two bytes or one, come to
    // exactly the cut and to one byte over it.
    const Bytes plain = withoutRuns(bzip2::kRunStageCutBytes + 2, 3);
    v.push_back({"run stage output of exactly one block", Bytes(plain.begin(), plain.end() - 2)});
    v.push_back({"one byte more than a block", Bytes(plain.begin(), plain.end() - 1)});
    Bytes cutInRun(plain.begin(), plain.end() - 2);
    // Seven more copies of the last byte make a run of eight that starts on the last byte before
    // the cut and goes on past it.
    cutInRun.insert(cutInRun.end(), 7, static_cast<std::uint8_t>(cutInRun.back()));
    v.push_back({"a run open at the block cut", cutInRun});
    v.push_back({"several blocks of text", textLike(2'300'000, 5)});
    // No two neighbours are equal, so the run-length stage does not shorten this. 1,100,000 bytes
    // exceed the 900,000 of a level 9 block, which gives more than one highly periodic block.
    v.push_back({"ab repeated", repeated("ab", 1'100'000)});
    v.push_back({"abc repeated", repeated("abc", 400'000)});
    // 1,048,576 zeros are 4,112 runs of 255 and one of 16. At five bytes a run, the sort sees just
    // 20,565 bytes.
    v.push_back({"1 MiB of zeros", Bytes(1 << 20, 0)});
    // libbz2 sends blocks under 10,000 bytes straight to its fallback sort. This input and the
    // next three lie on either side of that limit, with periodic and with random content.
    v.push_back({"periodic just below 10000", repeated("wxyz!", 9999)});
    v.push_back({"periodic at 10000", repeated("wxyz!", 10000)});
    v.push_back({"random just below 10000", randomBytes(9999, 1)});
    v.push_back({"random at 10001", randomBytes(10001, 2)});
    v.push_back({"text", textLike(300'000, 7)});
    v.push_back({"random bytes", randomBytes(1'000'000, 9)});
    return v;
}

}  // namespace

TEST(Bzip2, SamplesDecodeToTheirReferencesAndEncodeLikeTheTool)
{
    const auto corpus = ferro::testing::corpusFolder("bzip2");
    FERRO_REQUIRE_CORPUS(corpus);
    const bool tool = haveBzip2Tool();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes stream = readFile(corpus.dir / ("sample" + std::to_string(i) + ".bz2"));
        const Bytes reference = readFile(corpus.dir / ("sample" + std::to_string(i) + ".ref"));
        // Without this, a missing reference would read as empty and the comparisons below would
        // run on nothing.
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(decoded(stream), reference);
        const Bytes ours = encoded(reference);
        EXPECT_EQ(ours, libbz2Compress(reference));
        if (tool)
            EXPECT_EQ(ours, bzip2Tool(reference));
    }
}

TEST(Bzip2, OutputIsByteIdenticalToTheReferenceAndDecodesBothWays)
{
    const bool tool = haveBzip2Tool();
    for (const auto& [name, data] : encoderInputs()) {
        SCOPED_TRACE(name);
        const Bytes ours = encoded(data);
        const Bytes reference = libbz2Compress(data);
        EXPECT_EQ(ours, reference);
        // Each side's stream goes through the other side's decoder, so if the bytes above differ,
        // these two checks help to tell a wrong encoder from a merely different one.
        EXPECT_EQ(libbz2Decompress(ours, data.size()), data);
        EXPECT_EQ(decoded(reference), data);
        // The bounds let through the inputs of cut, cut + 1 and cut + 7 bytes. The random input of
        // exactly 1,000,000 bytes is kept out by the strict comparison.
        if (tool && data.size() >= bzip2::kRunStageCutBytes - 2 && data.size() < 1'000'000)
            EXPECT_EQ(ours, bzip2Tool(data));  // the block-cut cases, against the tool itself
    }
    // The empty stream: header, end marker, combined CRC 0.
    EXPECT_EQ(encoded({}), (Bytes{'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0}));
}

TEST(Bzip2, EveryLevelOfTheReferenceDecodes)
{
    Bytes data = textLike(250'000, 11);
    const Bytes noise = randomBytes(120'000, 12);
    data.insert(data.end(), noise.begin(), noise.end());
    // A level n block holds about n times 100,000 bytes. The run-length stage shrinks these 5,000
    // bytes to 100, leaving roughly 370,000 bytes in total, so levels 1 to 3 need several blocks
    // and levels from 4 up need one.
    data.insert(data.end(), 5000, 'z');
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(decoded(libbz2Compress(data, level)), data);
    }
}

TEST(Bzip2, TheSortOrdersRotationsAndFallsBackWhenTheBudgetRunsOut)
{
    struct Case {
        const char* name;
        Bytes data;
        bool fallback;
    };
    // The first two cases are under 10,000 bytes and go to the fallback at once. In 30,000 bytes
    // of "ab" each rotation equals 14,999 others, so comparisons run deep until the budget is
    // spent.
    const Case cases[] = {
        {"single byte", {7}, true},
        {"short periodic", repeated("aab", 3000), true},
        {"random, main sort", randomBytes(40000, 4), false},
        {"text, main sort", textLike(60000, 5), false},
        {"periodic, budget runs out", repeated("ab", 30000), true},
        {"zeros, one bucket derived without comparisons", Bytes(20000, 0), false},
    };
    // One sorter serves all the cases in turn, so usedFallback must describe the latest sort: it
    // has to go from true back to false between the second case and the third.
    bzip2::BlockSorter sorter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::uint32_t>(c.data.size());
        Bytes block = c.data;
        // The sorter needs kOvershootBytes of room behind the block, but the length passed to it
        // stays n. The checks below read c.data, not this copy.
        block.resize(n + bzip2::BlockSorter::kOvershootBytes);
        std::vector<std::uint32_t> order(n);
        const std::uint32_t origin = sorter.sort(block.data(), n, order.data());
        EXPECT_EQ(sorter.usedFallback(), c.fallback);
        // The origin is the row that holds rotation 0, the block as it was given; the decoder
        // starts its walk from there.
        ASSERT_EQ(order[origin], 0u);
        // With the data doubled, rotation k is simply the n bytes from index k. For "aab" the
        // doubled text is "aabaab" and rotation 2 reads "baa", so memcmp needs no wrap-around.
        Bytes twice = c.data;
        twice.insert(twice.end(), c.data.begin(), c.data.end());
        std::vector<bool> seen(n);
        for (std::uint32_t row = 0; row < n; ++row) {
            ASSERT_LT(order[row], n);
            ASSERT_FALSE(seen[order[row]]);
            seen[order[row]] = true;
            // Equal neighbours are allowed because periodic data has identical rotations. Together
            // with the seen check this proves a sorted permutation of the rotations; the order
            // among ties is left to the byte comparison with libbz2.
            if (row > 0)
                ASSERT_LE(std::memcmp(&twice[order[row - 1]], &twice[order[row]], n), 0) << "row " << row;
        }
    }
}

TEST(Bzip2, TheStreamEncoderAndCopyingSourcesGiveTheSameStream)
{
    Bytes data = textLike(1'000'000, 21);
    const Bytes plain = withoutRuns(bzip2::kRunStageCutBytes, 22);
    data.insert(data.end(), plain.begin(), plain.end());
    const Bytes whole = encoded(data);

    // The pieces start with a single byte, a power of two, or a length just short of 900,000 that
    // the next seven bytes carry past it. The longest three add up to 1,200,007 bytes, which stays
    // inside the data as subspan requires.
    for (std::size_t firstPiece : {std::size_t{1}, std::size_t{65536}, std::size_t{899'999}}) {
        SCOPED_TRACE(firstPiece);
        MemorySink sink;
        Bzip2StreamEncoder encoder(sink);
        std::size_t at = 0;
        for (std::size_t piece : {firstPiece, std::size_t{7}, std::size_t{300'001}}) {
            encoder.add(ByteView(data).subspan(at, piece));
            at += piece;
        }
        encoder.add(ByteView(data).subspan(at));
        // The stream is complete only after close, so the output is taken after it. A later add
        // must throw.
        encoder.close();
        EXPECT_EQ(sink.take(), whole);
        EXPECT_THROW(encoder.add(ByteView(data).first(1)), StateError);
    }

    MemorySink empty;
    Bzip2StreamEncoder nothing(empty);
    // Closing without any add must still give the complete empty stream, with header and end
    // marker.
    nothing.close();
    EXPECT_EQ(empty.take(), encoded({}));

    // A source that is not a MemorySource is read through a buffer.
    ferro::testing::SteppedSource copying(data, 777);
    MemorySink viaCopies;
    encodeBzip2(copying, viaCopies);
    EXPECT_EQ(viaCopies.bytes().size(), whole.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), viaCopies.bytes().begin()));
    ferro::testing::SteppedSource compressed(whole, 777);
    MemorySink back;
    EXPECT_TRUE(decodeBzip2(compressed, back));
    // This form of std::equal takes both ends, so a difference in length fails too.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.bytes().begin(), back.bytes().end()));
}

namespace {

// A one-block stream written field by field, valid as it stands: the block
// "ab" at level 1. Each case of the table below breaks one field.
struct CraftedBlock {
    // Two bytes in use give an alphabet of four symbols: 0 and 1 are the run digits, 2 is
    // move-to-front position 1, and 3 ends the block. The lengths below must have one entry for
    // each symbol.
    std::vector<std::uint8_t> bytesInUse = {'a', 'b'};
    int tables = 2;
    // Kept apart from the list of positions, so a case can declare a count that differs from what
    // is written.
    int declaredSelectors = 1;
    std::vector<int> selectorPositions = {0};
    std::vector<std::uint8_t> lengths = {2, 2, 2, 2};  // per symbol, every table
    int firstLengthField = -1;                         // the 5-bit start, when not lengths[0]
    // The sorted rotations of "ab" are "ab" and "ba", with last column "ba". Starting from the
    // order a, b, the b is at position 1 and gives 2. Then the order is b, a, so the a is at
    // position 1 too and gives 2 again.
    std::vector<int> symbols = {2, 2, 3};              // MTF of the last column "ba", end of block
    bool unresolvableCodeFirst = false;                // lengths 2,2,2,3 leave 111 unused
    // Row 0 of the sorted rotations is "ab" itself.
    std::uint32_t origin = 0;
    bool randomised = false;
    // The masks are applied to the computed CRCs: 0 leaves a field correct, anything else makes
    // just that field wrong.
    std::uint32_t blockCrcXor = 0;
    std::uint32_t combinedCrcXor = 0;
    std::string data = "ab";  // what the block decodes to, for its CRC
};

Bytes craft(const CraftedBlock& c)
{
    MemorySink sink;
    bzip2::BitWriter out(sink);
    for (char ch : std::string("BZh1"))
        out.put(8, static_cast<std::uint8_t>(ch));
    const std::uint32_t crc =
        ~bzip2::crcUpdate(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size());
    out.put48(bzip2::kBlockMagic);
    out.put(32, crc ^ c.blockCrcXor);
    out.putBit(c.randomised);
    out.put(24, c.origin);
    // Two-level bitmap, highest bit first. 'a' is 97 = 6 * 16 + 1, so it sets 0x0200 in groups and
    // 0x4000 in members[6]; 'b' adds 0x2000 there. A group without members is left out of the
    // stream, so groups must be written first.
    std::uint32_t groups = 0;
    std::array<std::uint32_t, 16> members{};
    for (std::uint8_t b : c.bytesInUse) {
        groups |= 0x8000u >> (b / 16);
        members[b / 16] |= 0x8000u >> (b % 16);
    }
    out.put(16, groups);
    for (int g = 0; g < 16; ++g)
        if (groups & (0x8000u >> g))
            out.put(16, members[g]);
    out.put(3, static_cast<std::uint32_t>(c.tables));
    out.put(15, static_cast<std::uint32_t>(c.declaredSelectors));
    for (int p : c.selectorPositions) {
        // A position is written in unary, as that many ones and a closing zero. Position 2 becomes
        // 110, which points past the end when there are two tables.
        for (int k = 0; k < p; ++k)
            out.putBit(true);
        out.putBit(false);
    }
    for (int t = 0; t < c.tables; ++t) {
        // Lengths are written as steps from the previous one: 10 raises by one, 11 lowers by one,
        // 0 ends the symbol. A start of 21 steps down 19 times to reach 2, so every later field is
        // well formed and just the start is out of range.
        int current = c.firstLengthField >= 0 ? c.firstLengthField : c.lengths[0];
        out.put(5, static_cast<std::uint32_t>(current));
        for (std::uint8_t target : c.lengths) {
            for (; current < target; ++current)
                out.put(2, 2);
            for (; current > target; --current)
                out.put(2, 3);
            out.putBit(false);
        }
    }
    std::array<std::uint32_t, bzip2::kMaxAlphabet> codes{};
    // One set of codes is enough, since every table is written with the same lengths.
    bzip2::assignCodes(codes.data(), c.lengths.data(), static_cast<int>(c.lengths.size()));
    if (c.unresolvableCodeFirst)
        out.put(3, 7);
    for (int s : c.symbols)
        out.put(c.lengths[s], codes[s]);
    out.put48(bzip2::kEndMagic);
    // With a single block the combined CRC equals the block's own, as it starts from 0 and is
    // rotated before the block CRC is mixed in.
    out.put(32, crc ^ c.combinedCrcXor);
    // The stream need not end on a byte boundary: the valid block takes 292 bits, so the last four
    // bits of its 37th byte are padding.
    out.finish();
    return sink.take();
}

// RUNA/RUNB digits of a zero run of length n.
std::vector<int> zeroRun(std::uint32_t n)
{
    std::vector<int> digits;
    // Digits are worth 1 or 2 times a growing power of two, lowest first. For n = 5, z is 4 and
    // gives RUNA, then z is 1 and gives RUNB: 1 * 1 + 2 * 2 = 5. n must be at least 1, as 0 would
    // wrap round.
    for (std::uint32_t z = n - 1;; z = (z - 2) / 2) {
        digits.push_back((z & 1) ? bzip2::kRunB : bzip2::kRunA);
        if (z < 2)
            break;
    }
    return digits;
}

Bytes concat(Bytes a, std::initializer_list<ByteView> more)
{
    for (ByteView m : more)
        a.insert(a.end(), m.begin(), m.end());
    return a;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(Bzip2, HandMadeBlocksThatBreakOneRuleAreInvalid)
{
    // Checked first with both decoders: if the base block were already invalid, every case below
    // would be rejected for the wrong reason.
    const Bytes valid = craft({});
    ASSERT_EQ(libbz2Decompress(valid, 2), text("ab")) << "the crafted block itself is valid";
    ASSERT_EQ(decoded(valid), text("ab"));

    // Each case starts from a fresh valid block, so changes do not add up from one case to the
    // next.
    auto with = [](auto change) {
        CraftedBlock c;
        change(c);
        return craft(c);
    };
    // One selector covers 50 symbols, so the 51st already has none.
    std::vector<int> tooManySymbols(51, 2);
    tooManySymbols.push_back(3);
    // A level 1 block holds at most 100,000 bytes, so this run is one too long.
    std::vector<int> longRun = zeroRun(100'001);
    longRun.push_back(3);
    // Each with what a tool shows as the reason (decodeBzip2Explained).
    const struct {
        const char* name;
        Bytes input;
        const char* reason;
    } cases[] = {
        {"wrong block CRC", with([](CraftedBlock& c) { c.blockCrcXor = 1; }), "a block CRC does not match the data"},
        {"wrong combined CRC", with([](CraftedBlock& c) { c.combinedCrcXor = 0x80000000u; }),
         "the stream CRC does not match the data"},
        {"no byte in use", with([](CraftedBlock& c) { c.bytesInUse.clear(); }), "a block uses no byte value"},
        {"one table", with([](CraftedBlock& c) { c.tables = 1; }),
         "the number of Huffman tables is not between 2 and 6"},
        {"seven tables", with([](CraftedBlock& c) { c.tables = 7; }),
         "the number of Huffman tables is not between 2 and 6"},
        {"no selectors", with([](CraftedBlock& c) { c.declaredSelectors = 0, c.selectorPositions.clear(); }),
         "a block has no selectors"},
        {"a selector names no table", with([](CraftedBlock& c) { c.selectorPositions = {2}; }),
         "a selector names no table"},
        {"code length 0", with([](CraftedBlock& c) { c.firstLengthField = 0; }), "a code length is out of range"},
        {"code length 21", with([](CraftedBlock& c) { c.firstLengthField = 21; }), "a code length is out of range"},
        {"a code that does not resolve", with([](CraftedBlock& c) {
             // These lengths give the codes 00, 01, 10 and 110. The three one-bits written ahead
             // of the symbols therefore match no code.
             c.lengths = {2, 2, 2, 3};
             c.unresolvableCodeFirst = true;
         }),
         "a Huffman code does not resolve"},
        {"more symbols than selectors", with([&](CraftedBlock& c) { c.symbols = tooManySymbols; }),
         "more symbols than selectors"},
        {"block longer than level 1 allows", with([&](CraftedBlock& c) {
             // The run takes 16 digits, and with the end of block 17 symbols, so the selectors are
             // more than enough and the length is the one rule broken.
             c.symbols = longRun;
             c.declaredSelectors = 100;
             c.selectorPositions.assign(100, 0);
         }),
         "the block is longer than its level allows"},
        {"origin outside the block", with([](CraftedBlock& c) { c.origin = 2; }),
         "the origin pointer lies outside the block"},
        {"a run of four without its count", with([](CraftedBlock& c) {
             // With one byte in use, symbol 2 is the end of block. The digits RUNB, RUNA give 2 +
             // 2 = 4, so the block is "aaaa" and ends where the count byte of the run is due.
             c.bytesInUse = {'a'};
             c.lengths = {2, 2, 2};
             c.symbols = {bzip2::kRunB, bzip2::kRunA, 2};
             c.data = "aaaa";
         }),
         "a run lacks its count"},
        {"header level 0", concat(text("BZh0"), {ByteView(valid).subspan(4)}), "not a bzip2 stream"},
        {"header byte other than h", concat(text("BZx1"), {ByteView(valid).subspan(4)}), "not a bzip2 stream"},
        {"empty input", {}, "not a bzip2 stream"},
        {"a second stream cut short", concat(valid, {text("BZ")}), "a stream header is cut short"},
        {"a second header alone", concat(valid, {text("BZh9")}), "the data ends early"},
    };
    // The explained decoder gives no reason for a good stream, which becomes the empty string
    // here. The checks below use that to tell success from failure.
    auto reason = [](ByteView input) {
        MemorySource source(input);
        MemorySink sink;
        return decodeBzip2Explained(source, sink).value_or("");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.input), std::nullopt);
        EXPECT_EQ(reason(c.input), c.reason);
    }
    // Every proper prefix must fail, including the one that lacks just the last byte, since that
    // byte still holds four bits of the combined CRC.
    for (std::size_t cut = 0; cut < valid.size(); ++cut) {
        EXPECT_EQ(decoded(ByteView(valid).first(cut)), std::nullopt) << "cut at " << cut;
        EXPECT_NE(reason(ByteView(valid).first(cut)), "") << "cut at " << cut;
    }
    EXPECT_EQ(reason(valid), "");

    // Selectors beyond what a block can use are read and dropped.
    const Bytes manySelectors = with([](CraftedBlock& c) {
        // 900,000 bytes in groups of 50 need about 18,000 selectors, but the 15-bit field can
        // declare up to 32,767. The three symbols here use just the first.
        c.declaredSelectors = 18010;
        c.selectorPositions.assign(18010, 0);
    });
    EXPECT_EQ(decoded(manySelectors), text("ab"));
}

namespace {

// The symbols of a last column: move-to-front over the bytes in use, zero
// runs as RUNA/RUNB digits, then the end of block.
std::vector<int> symbolsOf(const std::string& lastColumn, std::vector<std::uint8_t> order)
{
    // order must list the bytes in use in ascending order, as the decoder starts from that, and
    // must contain each byte of the column. "ababc" over a, b, c becomes RUNA, 2, 2, 2, 3, 4.
    std::vector<int> symbols;
    std::uint32_t zeros = 0;
    for (char ch : lastColumn) {
        const auto at = std::find(order.begin(), order.end(), static_cast<std::uint8_t>(ch)) - order.begin();
        if (at == 0) {
            ++zeros;
            continue;
        }
        // A pending run has to be written before the next symbol, or it would land at the wrong
        // place in the column.
        if (zeros > 0) {
            const std::vector<int> run = zeroRun(zeros);
            symbols.insert(symbols.end(), run.begin(), run.end());
            zeros = 0;
        }
        // Moves the byte found to the front and shifts those before it back by one, as the decoder
        // will do.
        std::rotate(order.begin(), order.begin() + at, order.begin() + at + 1);
        // Positions start at 1 here, and the shift by one keeps them clear of the two run digits 0
        // and 1.
        symbols.push_back(static_cast<int>(at) + 1);
    }
    if (zeros > 0) {
        const std::vector<int> run = zeroRun(zeros);
        symbols.insert(symbols.end(), run.begin(), run.end());
    }
    symbols.push_back(static_cast<int>(order.size()) + 1);
    return symbols;
}

}  // namespace

TEST(Bzip2, BlocksWhoseRowsFormSeveralCyclesDecodeLikeTheReference)
{
    // The rows of these blocks' transforms fall into several cycles; the text
    // is the walk forwards from the origin, round and round its cycle. The
    // first two have an odd and an even length that the origin's cycle does
    // not divide, the third one it does; "ba" is one cycle.
    const struct {
        // In the first case rows 1 and 2 form a cycle whose bytes read a, b. Five steps from the
        // origin give "ababa", and the c of the column is not reached.
        std::string lastColumn;
        std::uint32_t origin;
        std::string text;
    } cases[] = {
        {"ababc", 1, "ababa"},
        {"ababca", 1, "aacbba"},
        {"abcabcab", 2, "acacacac"},
        {"ba", 0, "ab"},
    };
    const bool tool = haveBzip2Tool();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastColumn);
        CraftedBlock block;
        // All three bytes are marked in use in each case, even for "ba", so the alphabet stays at
        // five symbols and one set of lengths fits them all.
        block.bytesInUse = {'a', 'b', 'c'};
        block.lengths = {2, 2, 2, 3, 3};
        block.symbols = symbolsOf(c.lastColumn, block.bytesInUse);
        block.origin = c.origin;
        // The CRC is taken over the expected text, so a decoder that walks the cycle wrongly fails
        // the CRC as well.
        block.data = c.text;
        const Bytes stream = craft(block);
        ASSERT_EQ(libbz2Decompress(stream, c.text.size()), text(c.text)) << "libbz2 reads the block";
        if (tool)
            EXPECT_EQ(bzip2Tool(stream, "-d -c"), text(c.text)) << "the bzip2 tool reads the block";
        EXPECT_EQ(decoded(stream), text(c.text));
    }
}

TEST(Bzip2, ConcatenatedStreamsTrailingBytesAndTheOutputCap)
{
    const Bytes first = encoded(text("first stream "));
    const Bytes second = libbz2Compress(text("second"), 1);
    EXPECT_EQ(decoded(concat(first, {second})), text("first stream second"));
    // Bytes after a complete stream are ignored unless they start a new header. "PK" does not, nor
    // does "BZh0", as level 0 does not exist. A lone "B" may be a header cut short and makes the
    // input invalid.
    EXPECT_EQ(decoded(concat(first, {text("PK\x03\x04 trailing")})), text("first stream "));
    EXPECT_EQ(decoded(concat(first, {text("BZh0")})), text("first stream "));
    EXPECT_EQ(decoded(concat(first, {text("B")})), std::nullopt);

    // The text is 13 bytes long: a cap of exactly that size passes, and 12 throws.
    EXPECT_EQ(decoded(first, 13), text("first stream "));
    EXPECT_THROW(decoded(first, 12), OutputLimitException);
    EXPECT_EQ(decoded(encoded({}), 0), Bytes{});
    EXPECT_THROW(decoded(first, -1), ArgumentError);
    // The cap wins even when the data would be found invalid afterwards.
    Bytes broken = first;
    // The second byte from the end lies inside the combined CRC, which can be checked only once
    // the output is complete. The cap of 5 is passed before that.
    broken[broken.size() - 2] ^= 0xFF;
    EXPECT_THROW(decoded(broken, 5), OutputLimitException);
}

TEST(Bzip2, RandomisedBlocksOfOldEncodersAreUndone)
{
    // Old encoders flipped the lowest bit of bytes at gaps from the format's
    // table before sorting; the decoder flips them back after the transform.
    const Bytes data = withoutRuns(300000, 31);  // long enough to wrap round the table
    // The data has no runs, so it equals its own run-length output. That is the form the flips
    // apply to, as the decoder undoes them before it expands runs.
    Bytes block = data;
    std::size_t gap = 0;
    std::uint32_t toGo = 0;
    for (auto& b : block) {
        if (toGo == 0)
            toGo = bzip2::kRandomGaps[gap++ % bzip2::kRandomGaps.size()];
        // The flip falls on the last but one byte of each gap: a gap of 5 would count 4, 3, 2, 1,
        // 0 and flip the fourth byte. The fifth uses the gap up, and the next byte draws a new
        // one.
        if (--toGo == 1)
            b ^= 1;
    }
    block.resize(block.size() + bzip2::BlockSorter::kOvershootBytes);
    // The CRC covers the original bytes, since the decoder checks it after flipping them back.
    const std::uint32_t crc = ~bzip2::crcUpdate(0xFFFFFFFFu, data.data(), data.size());
    MemorySink sink;
    bzip2::BitWriter out(sink);
    for (char ch : std::string("BZh9"))
        out.put(8, static_cast<std::uint8_t>(ch));
    bzip2::BlockEncoder encoder;
    // The block goes straight to the block encoder, past the run-length stage, so the flipped
    // bytes are sorted as they stand. The length leaves out the spare bytes behind them.
    encoder.encode(block.data(), static_cast<std::uint32_t>(data.size()), crc, out);
    out.put48(bzip2::kEndMagic);
    out.put(32, crc);
    out.finish();
    Bytes stream = sink.take();
    stream[14] |= 0x80;  // the randomised flag: 4 + 6 + 4 bytes in

    EXPECT_EQ(decoded(stream), data);
    // libbz2 reading the same stream confirms that the flips above follow the format and not just
    // the decoder here.
    ASSERT_EQ(libbz2Decompress(stream, data.size()), data);
}
