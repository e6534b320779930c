// The .xz decoder and writer: the reference corpus with its expected outcomes,
// crafted streams for the container's checks, block check verification, the
// output cap and a decompression bomb, the writer's exact byte layout, the
// x86 filtering stage, and ZIP LZMA entries made by liblzma.
#include "codecs/Xz.h"

#include "codecs/CodecErrors.h"
#include "codecs/xz/Bcj.h"
#include "Corpora.h"
#include "SteppedSource.h"
#include "XzTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using namespace ferro::codecs;
using namespace ferro::testing::xz;
using ferro::testing::SteppedSource;

namespace {

// Checks the .xz decoder and writer and the ZIP LZMA decoder from both sides: liblzma produces or
// decodes data for comparison, and crafted streams trigger individual refusals. The corpus folder
// is looked up once here; its file list drives the parameterised suite, and the presence test
// reports when it is absent. Failures are compared as exact text, since the message tells which
// check fired and so fixes the order of the checks. Further tests cover the output cap, memory use
// under a bomb, the writer's byte layout, and the source position after a call.
const ferro::testing::CorpusFolder kCorpus = ferro::testing::corpusFolder("xz");

// liblzma as the oracle for what a good file decodes to.
Bytes liblzmaDecode(ByteView xz)
{
    lzma_stream s = LZMA_STREAM_INIT;
    // UINT64_MAX switches off the memory limit, and LZMA_CONCATENATED makes liblzma go on over
    // padding and further streams, so files with several streams give their joined output.
    EXPECT_EQ(lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED), LZMA_OK);
    Bytes out(1 << 20);
    s.next_in = xz.data();
    s.avail_in = xz.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret rc;
    // LZMA_FINISH says that all input is present. LZMA_OK then means the output buffer ran full,
    // so the loop makes room and continues.
    while ((rc = lzma_code(&s, LZMA_FINISH)) == LZMA_OK) {
        // Taken before the resize changes out.size(). The output pointer is then rebuilt from
        // data(), because growing may move the buffer.
        const std::size_t used = out.size() - s.avail_out;
        out.resize(out.size() * 2);
        s.next_out = out.data() + used;
        s.avail_out = out.size() - used;
    }
    EXPECT_EQ(rc, LZMA_STREAM_END);
    // Cuts off the unused tail, so that the comparison sees just the decoded bytes.
    out.resize(out.size() - s.avail_out);
    lzma_end(&s);
    return out;
}

// Refused although liblzma reads them: filter chains outside LZMA2 and x86
// BCJ + LZMA2 (delta, ARM64, PowerPC, SPARC).
const std::set<std::string> kUnsupportedGood = {"good-1-arm64-lzma2-1.xz",    "good-1-arm64-lzma2-2.xz",
                                                "good-1-delta-lzma2.tiff.xz", "good-1-3delta-lzma2.xz",
                                                "good-1-empty-bcj-lzma2.xz",  "good-1-sparc-lzma2.xz"};

// The refusals whose reason matters most: the block checks, and the order of
// the container checks.
const std::map<std::string, std::string> kRefusalText = {
    {"bad-1-check-crc32.xz", "Block check value does not match the decoded data"},
    {"bad-1-check-crc32-2.xz", "Block check value does not match the decoded data"},
    {"bad-1-check-crc64.xz", "Block check value does not match the decoded data"},
    {"bad-1-check-sha256.xz", "Block check value does not match the decoded data"},
    {"unsupported-block_header.xz", "Invalid block header padding"},
    {"bad-0-header_magic.xz", "Invalid XZ stream header signature"},
    {"bad-0pad-empty.xz", "Stream padding is not a multiple of four bytes"},
    {"bad-1-lzma2-1.xz", "The first LZMA2 chunk does not reset the dictionary"},
    {"bad-1-lzma2-6.xz", "Unknown LZMA2 control code 3"},
    {"bad-2-index-1.xz", "Stream index compressed length mismatch"},
    {"bad-3-index-uncomp-overflow.xz", "Stream index uncompressed length mismatch"},
};

// The parameter is a bare file name, which the test joins with the corpus folder.
class XzCorpus : public testing::TestWithParam<std::string> {};

TEST_P(XzCorpus, GivesTheExpectedOutcome)
{
    const std::string name = GetParam();
    const Bytes file = readFile(kCorpus.dir / name);
    // The name's prefix decides the outcome: good files decode unless their filters are on the
    // unsupported list. The file with an unsupported check decodes as well, because its data is
    // readable even though the check cannot be verified.
    const bool decodes =
        (name.rfind("good-", 0) == 0 && !kUnsupportedGood.count(name)) || name == "unsupported-check.xz";
    if (decodes) {
        EXPECT_EQ(decodeAll(file), liblzmaDecode(file));
        return;
    }
    const std::string failure = failureOf([&] { decodeAll(file); });
    // An empty failure text means that nothing was thrown, so this also catches a bad file that
    // decodes by mistake. It stops the test there.
    ASSERT_EQ(failure.rfind("Invalid XZ archive: ", 0), 0u) << failure;
    if (kUnsupportedGood.count(name) || name.rfind("unsupported-filter", 0) == 0)
        EXPECT_EQ(failure,
                  "Invalid XZ archive: Unsupported filter chain; only LZMA2, optionally behind the x86 BCJ "
                  "filter, is supported");
    // Refused files that are not in the table are held to the common prefix alone, unless the
    // filter check above applies.
    if (const auto it = kRefusalText.find(name); it != kRefusalText.end())
        EXPECT_EQ(failure, "Invalid XZ archive: " + it->second);
}

// Filters by extension, so other files in the folder do not become cases. An absent corpus gives
// an empty list.
std::vector<std::string> corpusFiles()
{
    std::vector<std::string> names;
    for (const auto& path : kCorpus.files)
        if (path.extension() == ".xz")
            names.push_back(path.filename().string());
    return names;
}

// GoogleTest accepts letters, digits and underscores in case names. The ".xz" is dropped and the
// rest replaced: good-1-sparc-lzma2.xz becomes good_1_sparc_lzma2. Two files that differ just in
// punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Reference, XzCorpus, testing::ValuesIn(corpusFiles()), [](const auto& info) {
    std::string n = info.param.substr(0, info.param.size() - 3);
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
    return n;
});

// Without the corpus the suite above has no cases; this test says why.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(XzCorpus);

TEST(XzCorpusPresent, HasTheReferenceFiles)
{
    FERRO_REQUIRE_CORPUS(kCorpus);
    // The lower bound catches a corpus that was fetched in part, which the parameterised suite
    // would not notice.
    EXPECT_GE(corpusFiles().size(), 70u) << kCorpus.dir;
}

// Crafted streams, each against the one message it must produce ("" = decodes).
struct CraftedCase {
    const char* name;
    Bytes input;
    // Holds the text without "Invalid XZ archive: ", which the test puts in front.
    std::string message;
};

// Takes a plain function pointer, so the edits are lambdas without captures. Each starts from a
// fresh default stream, and no case can affect another.
Bytes withOverride(void (*edit)(CraftedStream&))
{
    CraftedStream s;
    edit(s);
    return s.build();
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each row departs from the valid stream in one respect, so the message can be traced to that
// change. Rows with an empty message guard the other side: variations that must still be accepted.
std::vector<CraftedCase> craftedCases()
{
    const Bytes good = CraftedStream().build();
    const Bytes empty = withOverride([](CraftedStream& s) { s.hasBlock = false; });
    return {
        {"empty input", {}, "Truncated stream header"},
        {"one good block", good, ""},
        {"no blocks", empty, ""},
        {"two streams, 4 zero bytes between", cat({good, Bytes(4, 0), good}), ""},
        {"two streams, 3 zero bytes between", cat({good, Bytes(3, 0), good}),
         "Stream padding is not a multiple of four bytes"},
        {"trailing zeros in fours", cat({good, Bytes(8, 0)}), ""},
        {"check field cut short", withOverride([](CraftedStream& s) { s.checkKeep = 5; }), "Block check is truncated"},
        {"wrong CRC-64", withOverride([](CraftedStream& s) { s.checkRight = false; }),
         "Block check value does not match the decoded data"},
        {"wrong CRC-32", withOverride([](CraftedStream& s) {
             // ID 1 selects CRC-32 in the xz format and 10 selects SHA-256. With the default
             // CRC-64, the three rows cover each kind of check that is verified.
             s.checkId = 1;
             s.checkRight = false;
         }),
         "Block check value does not match the decoded data"},
        {"wrong SHA-256", withOverride([](CraftedStream& s) {
             s.checkId = 10;
             s.checkRight = false;
         }),
         "Block check value does not match the decoded data"},
        {"undefined check ID 7 is skipped", withOverride([](CraftedStream& s) {
             // The check bytes are wrong on purpose. The decoder cannot verify an undefined ID,
             // but must still step over a field of the right size to find the index behind it.
             s.checkId = 7;
             s.checkRight = false;
         }),
         ""},
        {"delta filter with valid properties", withOverride([](CraftedStream& s) {
             // The delta entry itself is well formed, so the refusal comes from the chain and not
             // from the properties.
             s.filters = {0x03, 0x01, 0x00, 0x21, 0x01, 0x16};
             s.filterCount = 2;
         }),
         "Unsupported filter chain; only LZMA2, optionally behind the x86 BCJ filter, is supported"},
        {"delta filter with 2 property bytes", withOverride([](CraftedStream& s) {
             // Delta takes exactly one property byte. The expected message shows that properties
             // are checked before the chain as a whole is judged.
             s.filters = {0x03, 0x02, 0x00, 0x00, 0x21, 0x01, 0x16};
             s.filterCount = 2;
         }),
         "Invalid delta filter distance"},
        {"x86 with a 2-byte start offset", withOverride([](CraftedStream& s) {
             // The x86 start offset is either absent or four bytes long, so two bytes are invalid.
             s.filters = {0x04, 0x02, 0x00, 0x00, 0x21, 0x01, 0x16};
             s.filterCount = 2;
         }),
         "Invalid x86 filter start offset"},
        {"x86 behind LZMA2", withOverride([](CraftedStream& s) {
             // LZMA2 has to be the last filter of a chain; the same two filters are accepted in
             // the other order below.
             s.filters = {0x21, 0x01, 0x16, 0x04, 0x00};
             s.filterCount = 2;
         }),
         "Unsupported filter chain; only LZMA2, optionally behind the x86 BCJ filter, is supported"},
        {"x86 then LZMA2", withOverride([](CraftedStream& s) {
             // A property size of 0 leaves the start offset at zero. The content "abc" is shorter
             // than a five-byte call instruction, so the filter leaves it as it is.
             s.filters = {0x04, 0x00, 0x21, 0x01, 0x16};
             s.filterCount = 2;
         }),
         ""},
        {"dictionary byte 41", withOverride([](CraftedStream& s) {
             // The largest dictionary byte the format defines is 40, so 41 is the first invalid
             // one.
             s.filters = {0x21, 0x01, 41};
         }),
         "Invalid LZMA dictionary size"},
        {"reserved block flag", withOverride([](CraftedStream& s) { s.blockFlagsExtra = 0x04; }),
         "Reserved bit is set in the block flags"},
        {"first chunk does not reset the dictionary",
         withOverride([](CraftedStream& s) { s.lzma2 = {0x02, 0x00, 0x02, 'a', 'b', 'c', 0x00}; }),
         "The first LZMA2 chunk does not reset the dictionary"},
        {"input ends inside the block", Bytes(good.begin(), good.begin() + 12 + 12 + 6),
         "LZMA2 data ended without an end marker"},
        {"LZMA chunk without properties after the reset", withOverride([](CraftedStream& s) {
             // The first chunk resets the dictionary but is stored uncompressed, so it sets no
             // LZMA properties. The compressed chunk after it, control byte 0x80, brings none
             // either and has nothing to decode with.
             s.lzma2 = {0x01, 0x00, 0x02, 'a', 'b', 'c', 0x80, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0x00};
         }),
         "LZMA2 chunk does not set new properties after a dictionary reset"},
        {"LZMA chunk with lc + lp = 5",
         withOverride([](CraftedStream& s) { s.lzma2 = {0xE0, 0, 0, 0, 4, 9 * 2 + 3, 0, 0, 0, 0, 0, 0x00}; }),
         "Invalid LZMA literal context and position bits"},
        {"range coder starting with 1",
         withOverride([](CraftedStream& s) { s.lzma2 = {0xE0, 0, 0, 0, 4, 0x5D, 1, 0, 0, 0, 0, 0x00}; }),
         "LZMA2 range coder does not start with 0"},
        {"index records the wrong size", withOverride([](CraftedStream& s) { s.uncompressedSize = 4; }),
         "Stream index uncompressed length mismatch"},
    };
}

TEST(XzDecode, CraftedStreamsGiveTheirMessage)
{
    for (const CraftedCase& c : craftedCases()) {
        const std::string failure = failureOf([&] { decodeAll(c.input); });
        if (c.message.empty()) {
            EXPECT_EQ(failure, "") << c.name;
            continue;
        }
        EXPECT_EQ(failure, "Invalid XZ archive: " + c.message) << c.name;
    }
    // The good stream, its empty sibling and two streams in a row decode to what they hold.
    const Bytes good = CraftedStream().build();
    // The table checks just that these streams are accepted; here their content is compared too.
    EXPECT_EQ(decodeAll(good), Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(decodeAll(cat({good, Bytes(4, 0), good})), Bytes({'a', 'b', 'c', 'a', 'b', 'c'}));
}

TEST(XzDecode, DictionaryAboveTheLimitIsAnOutputLimit)
{
    // Byte 40 stands for 4 GiB minus 1, a valid size but far above the 256 MiB default limit. It
    // is therefore reported as a limit and not as a malformed header.
    const Bytes file = withOverride([](CraftedStream& s) { s.filters = {0x21, 0x01, 40}; });
    try {
        decodeAll(file);
        // Reached when nothing was thrown. The try block is used so that the exception's type and
        // text are both checked.
        FAIL() << "decoded";
    } catch (const OutputLimitException& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid XZ archive: LZMA dictionary size 4294967295 exceeds maxDictionarySize 268435456");
    }
    // A smaller limit refuses a dictionary the default allows.
    const Bytes normal = CraftedStream().build();  // 8 MiB dictionary
    MemorySource source(normal);
    MemorySink sink;
    // The 8 MiB dictionary exceeds the 1 MiB given here. No output cap is set, so the dictionary
    // limit alone must cause the exception.
    EXPECT_THROW(decodeXz(source, sink, std::nullopt, 1 << 20), OutputLimitException);
}

// liblzma at a preset, one stream, CRC-64.
Bytes liblzmaEncode(ByteView data, std::uint32_t preset = 6)
{
    // The bound covers the worst case, incompressible data included, so the single call below has
    // room to finish.
    Bytes out(lzma_stream_buffer_bound(data.size()));
    std::size_t size = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &size,
                                      out.size()),
              LZMA_OK);
    out.resize(size);
    return out;
}

TEST(XzDecode, OutputCapIsExactAndStopsABomb)
{
    const Bytes data = sample(Kind::text, 100000);
    const Bytes xz = liblzmaEncode(data);
    // A cap equal to the decoded size must pass and one byte less must fail, which pins the
    // comparison at the boundary.
    EXPECT_EQ(decodeAll(xz, 100000), data);
    EXPECT_THAT([&] { decodeAll(xz, 99999); },
                testing::ThrowsMessage<OutputLimitException>(
                    testing::StrEq("The decoded data is larger than the 99999 bytes allowed")));
    EXPECT_THROW(decodeAll(xz, 0), OutputLimitException);
    // A cap of zero is a real limit, not a way to say unlimited: it refuses data but accepts a
    // stream that holds none.
    EXPECT_TRUE(decodeAll(CraftedStream{.hasBlock = false}.build(), 0).empty());

    // 256 MiB of zeros in about 40 KiB stops at a 16 MiB cap, holding no more than the cap.
    Bytes bomb;
    {
        lzma_stream s = LZMA_STREAM_INIT;
        ASSERT_EQ(lzma_easy_encoder(&s, 0, LZMA_CHECK_CRC64), LZMA_OK);
        const Bytes zeros(1 << 20, 0);
        Bytes out(1 << 16);
        // Rounds 0 to 255 feed 1 MiB of zeros each; round 256 has no input and finishes the
        // stream.
        for (int i = 0; i <= 256; ++i) {
            s.next_in = zeros.data();
            s.avail_in = i < 256 ? zeros.size() : 0;
            lzma_ret rc;
            do {
                // The 64 KiB output buffer is reused for each call, and the part that was filled
                // is appended before the next one. A feeding round ends when its input is used up,
                // the last round when liblzma reports the end of the stream.
                s.next_out = out.data();
                s.avail_out = out.size();
                rc = lzma_code(&s, i < 256 ? LZMA_RUN : LZMA_FINISH);
                bomb.insert(bomb.end(), out.data(), s.next_out);
            } while (s.avail_in > 0 || (i == 256 && rc != LZMA_STREAM_END));
        }
        lzma_end(&s);
    }
    ASSERT_LT(bomb.size(), 1u << 20);
    MemorySource source(bomb);
    MemorySink sink;
    EXPECT_THROW(decodeXz(source, sink, 16 << 20), OutputLimitException);
    // The exception alone would not show when decoding stopped; the length proves that no more
    // than the cap was written.
    EXPECT_LE(sink.length(), 16u << 20);
    // Growth by doubling may overshoot what is needed, but by no more than a factor of two: 32 MiB
    // for a 16 MiB cap.
    EXPECT_LE(sink.capacity(), 32u << 20);
}

TEST(XzDecode, NegativeCapIsAnArgumentError)
{
    // A negative cap is a caller's mistake, reported as such and not turned into a huge unsigned
    // limit or an output limit error.
    EXPECT_THROW(decodeAll(CraftedStream().build(), -1), ArgumentError);
}

TEST(XzDecode, CopyingSourceAndStreamedSinkGiveTheSameBytes)
{
    // x86 data through the filtering stage into a ChunkSink, from a source that is not a MemorySource.
    const Bytes data = readFile(std::filesystem::path(FERRO_SOURCE_DIR) / "tests/codecs/XzTest.cpp");
    Bytes code = sample(Kind::random, 300000, 5);
    // The step of 7 is no divisor of 65536, so calls fall across piece boundaries: the one at
    // 65534 covers bytes 65534 to 65538. A filter working in 64 KiB pieces has to carry such a
    // call over.
    for (std::size_t i = 0; i + 5 < code.size(); i += 7) {
        code[i] = 0xE8;  // call rel32 with small offsets, as real code has
        // The x86 filter converts a call when the top byte of its operand is 0x00 or 0xFF. Random
        // bytes would rarely qualify; this sets both signs, for example 0xFF at i = 7 and 0x00 at
        // i = 14.
        code[i + 4] = (i & 8) ? 0x00 : 0xFF;
    }
    // The cast gives both pointers the same type, which the braced list needs because data is
    // const and code is not.
    for (const Bytes* input : {&data, static_cast<const Bytes*>(&code)}) {
        lzma_filter filters[3];
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 6);
        filters[0] = {LZMA_FILTER_X86, nullptr};
        filters[1] = {LZMA_FILTER_LZMA2, &options};
        // liblzma reads the filter array up to this terminator.
        filters[2] = {LZMA_VLI_UNKNOWN, nullptr};
        Bytes xz(lzma_stream_buffer_bound(input->size()));
        std::size_t size = 0;
        ASSERT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_SHA256, nullptr, input->data(), input->size(),
                                            xz.data(), &size, xz.size()),
                  LZMA_OK);
        xz.resize(size);
        EXPECT_EQ(decodeAll(xz), *input);

        SteppedSource source(xz, 1000);
        Bytes streamed;
        ChunkSink sink([&](ByteView chunk) { streamed.insert(streamed.end(), chunk.begin(), chunk.end()); });
        decodeXz(source, sink);
        // The sink still holds the last partial chunk, and without the flush the streamed bytes
        // would end too early.
        sink.flush();
        EXPECT_EQ(streamed, *input);
        // Decoding must use up the whole file, index and footer included, and not stop at the last
        // block.
        EXPECT_EQ(source.position(), xz.size());
    }
}

TEST(XzDecode, FilterStageCannotBeReadBack)
{
    MemorySink sink;
    xz::X86Stage stage(sink, 0);
    stage.writeBytes(Bytes(10, 0x90));
    // The MemorySink behind the stage can be read back, yet the stage refuses instead of passing
    // the request on.
    EXPECT_THAT([&] { stage.readBack(0); },
                testing::ThrowsMessage<UnsupportedError>(testing::StrEq("filtered output cannot be read back")));
}

// The writer's exact layout.
TEST(XzEncode, EmptyInputIsThe32ByteStream)
{
    const Bytes out = encodeAll({});
    // 12 bytes of header, 8 of index and 12 of footer make 32; without input the writer emits no
    // block at all.
    const Bytes expected = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, 0x04, 0xE6, 0xD6, 0xB4, 0x46,   // header
                            0x00, 0x00, 0x00, 0x00, 0x1C, 0xDF, 0x44, 0x21,                           // index
                            0x1F, 0xB6, 0xF3, 0x7D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x59, 0x5A};  // footer
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(decodeAll(out).empty());
}

TEST(XzEncode, FiveBytesLayout)
{
    const Bytes data = {'h', 'e', 'l', 'l', 'o'};
    const Bytes out = encodeAll(data);
    const Bytes block = {0x02, 0x00, 0x21, 0x01, 0x16, 0x00, 0x00, 0x00};
    // The block's 24 bytes are 12 of header with its CRC, 9 of LZMA2 data and 3 of padding. The
    // total is 64.
    ASSERT_EQ(out.size(), 12u + 24 + 8 + 8 + 12);  // header, block with padding, check, index, footer
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + 12));
    // The header CRC covers the 8 bytes before it: 12 for the stream header plus 8 gives offset
    // 20.
    EXPECT_EQ(ferro::loadLe32(&out[20]), updateCrc32(ByteView(block)));
    // The size field holds the length minus one, so 4 means five bytes. The zero after the text
    // ends the LZMA2 data, and the last three zeros pad it from 9 to 12 bytes.
    const Bytes chunk = {0x01, 0x00, 0x04, 'h', 'e', 'l', 'l', 'o', 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), out.begin() + 24));
    EXPECT_EQ(ferro::loadLe64(&out[36]), updateCrc64(data));
    // Index: indicator, 1 record of unpadded size 29 and uncompressed size 5, padding, CRC.
    const Bytes index = {0x00, 0x01, 29, 5};
    EXPECT_TRUE(std::equal(index.begin(), index.end(), out.begin() + 44));
    EXPECT_EQ(decodeAll(out), data);
}

TEST(XzEncode, ChunksAre64KiB)
{
    for (std::size_t n : {65536u, 65537u}) {
        const Bytes data = sample(Kind::random, n);
        const Bytes out = encodeAll(data);
        // Chunks start at offset 24, behind two 12-byte headers. 0xFFFF is 65536 minus one, the
        // most a stored chunk can hold.
        EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 27), Bytes({0x01, 0xFF, 0xFF})) << n;
        // The extra byte goes into a second chunk behind the first one's 3 header bytes and 65536
        // data bytes. Its control byte is 2 because the dictionary is reset just once, and size 0
        // means one byte.
        if (n == 65537)
            EXPECT_EQ(Bytes(out.begin() + 27 + 65536, out.begin() + 30 + 65536), Bytes({0x02, 0x00, 0x00}));
        EXPECT_EQ(decodeAll(out), data) << n;
    }
}

TEST(XzEncode, StreamEncoderMatchesOneShotForAnySplit)
{
    const Bytes data = sample(Kind::text, 200000);
    const Bytes whole = encodeAll(data);
    // The steps lie below, just under, at and above the 64 KiB chunk size, up to all data in one
    // call. Chunk boundaries must depend on the data's position and not on how the caller splits
    // it.
    for (std::size_t step : {1u, 1000u, 65535u, 65536u, 150000u, 200000u}) {
        MemorySink sink;
        XzStreamEncoder encoder(sink);
        for (std::size_t at = 0; at < data.size(); at += step)
            encoder.add(ByteView(data).subspan(at, std::min(step, data.size() - at)));
        encoder.close();
        // A second close must add nothing; a repeated index or footer would break the comparison
        // below.
        encoder.close();
        EXPECT_EQ(Bytes(sink.bytes().begin(), sink.bytes().end()), whole) << step;
        EXPECT_THROW(encoder.add(data), StateError);
    }
    MemorySink sink;
    XzStreamEncoder empty(sink);
    // Closing without any add must still produce the complete empty stream.
    empty.close();
    EXPECT_EQ(Bytes(sink.bytes().begin(), sink.bytes().end()), encodeAll({}));
}

TEST(XzEncode, RestoresTheSourcePosition)
{
    const Bytes data = sample(Kind::text, 1000);
    MemorySource source(data);
    // Encoding starts at the current position, so the first ten bytes are left out of the result,
    // and afterwards the source is back at 10.
    source.seek(10);
    MemorySink sink;
    encodeXz(source, sink);
    EXPECT_EQ(source.position(), 10u);
    EXPECT_EQ(decodeAll(sink.bytes()), Bytes(data.begin() + 10, data.end()));
}

// ZIP method 14: version bytes, properties size, properties, raw LZMA.
Bytes zipLzmaEntry(ByteView data, bool endMarker, std::uint32_t preset = 6)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, preset);
    // Without a marker the encoder is told the exact size, split into two 32-bit halves. With one,
    // both halves are set to the maximum, which means unknown size, and the end marker has to be
    // allowed.
    if (!endMarker) {
        options.ext_flags = 0;
        options.ext_size_low = static_cast<std::uint32_t>(data.size());
        // Widened before the shift, since shifting a 32-bit size_t by 32 would be undefined.
        options.ext_size_high = static_cast<std::uint32_t>(std::uint64_t(data.size()) >> 32);
    } else {
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options.ext_size_low = UINT32_MAX;
        options.ext_size_high = UINT32_MAX;
    }
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The properties size is stored as two little-endian bytes, here 5, so the properties start at
    // offset 4 and the raw data at offset 9.
    Bytes out = {9, 20, 5, 0};
    std::uint32_t propsSize = 0;
    lzma_properties_size(&propsSize, &filters[0]);
    Bytes props(propsSize);
    lzma_properties_encode(&filters[0], props.data());
    out.insert(out.end(), props.begin(), props.end());
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
    // Half as much again plus 1024 bytes leaves room even for tiny or incompressible input, so one
    // call with LZMA_FINISH reaches the end of the stream.
    Bytes raw(data.size() + data.size() / 2 + 1024);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = raw.data();
    s.avail_out = raw.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    raw.resize(raw.size() - s.avail_out);
    lzma_end(&s);
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
}

TEST(ZipLzma, DecodesWithAndWithoutEndMarker)
{
    // Covers no data, a single byte, exactly 2 MiB and more than 2 MiB. Above a million bytes the
    // input switches to runs.
    for (std::size_t n : {0u, 1u, 5000u, 2097152u, 3000000u}) {
        const Bytes data = sample(n > 1000000 ? Kind::runs : Kind::text, n);
        for (bool marker : {true, false}) {
            const Bytes entry = zipLzmaEntry(data, marker, 1);
            MemorySource source(entry);
            // Position 7 lies inside the properties. Decoding has to start from the beginning of
            // the entry regardless and then put the source back at 7.
            source.seek(7);
            MemorySink sink;
            // The size comes from the caller; for entries without an end marker it is what tells
            // the decoder where to stop.
            decodeZipLzma("a.txt", source, data.size(), sink);
            EXPECT_EQ(source.position(), 7u);
            EXPECT_EQ(Bytes(sink.bytes().begin(), sink.bytes().end()), data) << n << " marker " << marker;

            // The same entry once more from a stepped source into a streamed sink, so the result
            // cannot depend on having everything in memory.
            SteppedSource trickle(entry, 1000);
            Bytes streamed;
            ChunkSink chunks([&](ByteView c) { streamed.insert(streamed.end(), c.begin(), c.end()); });
            decodeZipLzma("a.txt", trickle, data.size(), chunks);
            chunks.flush();
            EXPECT_EQ(streamed, data) << n << " marker " << marker;
        }
    }
}

TEST(ZipLzma, FailuresNameTheEntry)
{
    const Bytes data = sample(Kind::text, 50000);
    Bytes entry = zipLzmaEntry(data, true);
    struct Case {
        const char* name;
        Bytes input;
        std::uint64_t size;
        std::string message;
    };
    Bytes fourProps = {9, 20, 4, 0, 0x5D, 0, 0, 1};
    Bytes badProps = entry;
    // Index 4 is the first properties byte, which packs lc, lp and pb. The highest valid value is
    // (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one out of range.
    badProps[4] = 225;
    Bytes truncated(entry.begin(), entry.begin() + entry.size() / 2);
    // Bad properties are reported with the entry's name, while damaged data gets a general text.
    // In the last row the end marker comes one byte before the declared size is reached, which
    // counts as corrupt.
    const std::vector<Case> cases = {
        {"4-byte properties", fourProps, 10, "Invalid LZMA properties for doc.txt"},
        {"properties byte 225", badProps, data.size(), "Invalid LZMA properties for doc.txt"},
        {"truncated data", truncated, data.size(), "LZMA data is truncated or corrupt"},
        {"declared size beyond the end marker", entry, data.size() + 1, "LZMA data is truncated or corrupt"},
    };
    for (const Case& c : cases) {
        MemorySource source(c.input);
        MemorySink sink;
        EXPECT_EQ(failureOf([&] { decodeZipLzma("doc.txt", source, c.size, sink); }), c.message) << c.name;
        // The position must be restored when decoding throws, too, so that the caller can go on
        // using the source.
        EXPECT_EQ(source.position(), 0u) << c.name;
    }
}

}  // namespace
