// The zstd decoder against the reference tool: the reference corpus, fresh
// random inputs compressed by the zstd tool with many levels and options, the
// output cap on a bomb, the content checksum, sources that are not in memory,
// and ZIP entries of method 93.
#include "SteppedSource.h"
#include "ZstdFrameWriter.h"
#include "ZstdInputs.h"
#include "ZstdTestSupport.h"

#include "codecs/CodecErrors.h"
#include "codecs/Deflate.h"
#include "zip/ZipReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <typeinfo>

namespace {

Bytes decoded(ByteView frame, std::optional<std::int64_t> max = std::nullopt)
{
    MemorySource source(frame);
    MemorySink sink(0);
    decodeZstd(source, sink, max);
    return sink.take();
}

Bytes decodedByCopies(ByteView frame)
{
    // Not a MemorySource, so the decoder copies blocks through its buffer.
    ferro::testing::SteppedSource source(frame, 777);
    MemorySink sink(0);
    decodeZstd(source, sink);
    return sink.take();
}

// Runs the zstd tool over `input` with the given options; returns its output.
Bytes zstdTool(const Bytes& input, const std::string& options, const TempDir& dir)
{
    writeFile(dir / "in", input);
    const auto result =
        run("zstd -q -f " + options + " " + (dir / "in").string() + " -o " + (dir / "out.zst").string());
    EXPECT_EQ(result.status, 0) << result.output;
    return readFile(dir / "out.zst");
}

using ferro::testing::zstd::input;
using ferro::testing::zstd::Kind;

// Text from a fixed seed, its frame from the tool at level 3 and its CRC-32:
// the content of a method-93 ZIP entry.
struct ZipSample {
    Bytes data;
    Bytes frame;
    std::uint32_t crc;
};

ZipSample zipSample(std::size_t size, unsigned seed, const TempDir& dir)
{
    std::mt19937 rng(seed);
    ZipSample sample;
    sample.data = input(Kind::text, size, rng);
    sample.frame = zstdTool(sample.data, "-3", dir);
    sample.crc = static_cast<std::uint32_t>(crc32(0, sample.data.data(), static_cast<uInt>(sample.data.size())));
    return sample;
}

// The kinds of input the tool's frames are drawn from.
constexpr Kind kToolKinds[] = {Kind::random, Kind::text, Kind::runs, Kind::periodic};

// A generator seeded afresh on each run; the seed shows in every failure
// while it lives, so that a failing run can be replayed.
struct FreshRandom {
    const unsigned seed = std::random_device{}();
    const testing::ScopedTrace trace{__FILE__, __LINE__, testing::Message() << "seed " << seed};
    std::mt19937 rng{seed};
};

std::string levelOption(int level)
{
    return level < 0 ? "--fast=" + std::to_string(-level) : "-" + std::to_string(level);
}

std::string className(const std::exception& e)
{
    if (dynamic_cast<const OutputLimitException*>(&e))
        return "OutputLimitException";
    if (dynamic_cast<const IntegrityException*>(&e))
        return "IntegrityException";
    if (typeid(e) == typeid(ArchiveFormatException))
        return "ArchiveFormatException";
    return typeid(e).name();
}

}  // namespace

// The golden frames of the installed zstd's sources decode as its tool
// decodes them. zstd 1.5.4 ships golden-decompression (two frames) but no
// golden-decompression-errors: that folder came with later releases, so its
// refusals are checked only where the sources have it; the crafted frames of
// ZstdMessagesTest cover the same faults (a zero sequence count in its
// two-byte form, bytes after a zero count, repeat offsets that underflow).
TEST(ZstdCorpus, GoldenFramesDecodeAsTheReferenceToolDoesAndBrokenOnesAreRefused)
{
    const auto golden = ferro::testing::corpusFolder("zstd", "golden-decompression");
    FERRO_REQUIRE_CORPUS(golden);
    TempDir dir;
    for (const fs::path& file : golden.files) {
        SCOPED_TRACE(file.filename().string());
        const auto tool = run("zstd -dc " + file.string() + " > " + (dir / "expected").string());
        ASSERT_EQ(tool.status, 0) << tool.output;
        EXPECT_EQ(decoded(readFile(file)), readFile(dir / "expected"));
    }
    EXPECT_GE(golden.files.size(), 2u);
    const auto broken = ferro::testing::corpusFolder("zstd", "golden-decompression-errors");
    for (const fs::path& file : broken.files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_THROW(decoded(readFile(file)), ArchiveFormatException);
    }
}

TEST(ZstdCorpus, InputsThatOnceBrokeTheCompressorRoundTripAtEveryLevel)
{
    const auto inputs = ferro::testing::corpusFolder("zstd", "golden-compression");
    FERRO_REQUIRE_CORPUS(inputs);
    TempDir dir;
    for (const fs::path& file : inputs.files) {
        const Bytes data = readFile(file);
        for (int level = -7; level <= 22; ++level) {
            if (level == 0)
                continue;
            SCOPED_TRACE(testing::Message() << file.filename().string() << " level " << level);
            const Bytes frame = zstdTool(data, (level > 19 ? "--ultra " : "") + levelOption(level), dir);
            EXPECT_EQ(decoded(frame), data);
        }
    }
}

TEST(ZstdDifferential, FreshInputsAtEveryLevelAroundBlockBoundaries)
{
    FreshRandom fresh;
    std::mt19937& rng = fresh.rng;
    TempDir dir;
    for (Kind kind : kToolKinds) {
        for (std::size_t size :
             {std::size_t(0), std::size_t(1), std::size_t(131071), std::size_t(131072), std::size_t(131073)}) {
            const Bytes data = input(kind, size, rng);
            for (int level = -7; level <= 19; ++level) {
                if (level == 0 || (size <= 1 && level % 6 != 1))
                    continue;
                SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " size " << size << " level " << level);
                const Bytes frame = zstdTool(data, levelOption(level), dir);
                ASSERT_EQ(decoded(frame), data);
                if (level % 5 == 0)
                    ASSERT_EQ(decodedByCopies(frame), data);
            }
        }
    }
}

TEST(ZstdDifferential, SeveralMebibytesWithTheToolsOptions)
{
    FreshRandom fresh;
    std::mt19937& rng = fresh.rng;
    TempDir dir;
    const std::string options[] = {"--fast=7",     "-1",          "-3 --no-check", "-3 --check --no-content-size",
                                   "-9 --long=24", "-12 -B100000"};
    for (Kind kind : kToolKinds) {
        const Bytes data = input(kind, 2 * 1048576 + rng() % 1000, rng);
        for (const auto& option : options) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " options " << option);
            ASSERT_EQ(decoded(zstdTool(data, option, dir)), data);
        }
    }
    // The strongest settings once, on text: a 128 MiB window allowed by the
    // limit, and a frame from a pipe (no content size, streamed blocks).
    const Bytes text = input(Kind::text, 2 * 1048576, rng);
    EXPECT_EQ(decoded(zstdTool(text, "--ultra -22 --long=27", dir)), text);
    EXPECT_EQ(decoded(zstdTool(text, "-19", dir)), text);
    writeFile(dir / "pipe", text);
    run("zstd -q -3 -c < " + (dir / "pipe").string() + " > " + (dir / "pipe.zst").string());
    EXPECT_EQ(decodedByCopies(readFile(dir / "pipe.zst")), text);
}

TEST(ZstdDifferential, ConcatenatedFramesWithSkippableFramesBetween)
{
    std::mt19937 rng(5);
    TempDir dir;
    Bytes stream, expected;
    const std::string options[] = {"-1", "--fast=3 --no-check", "-19 --no-content-size", "-5"};
    for (int i = 0; i < 4; ++i) {
        const Bytes data = input(i % 2 ? Kind::text : Kind::periodic, 1000 + rng() % 200000, rng);
        const Bytes frame = zstdTool(data, options[i], dir);
        stream.insert(stream.end(), frame.begin(), frame.end());
        expected.insert(expected.end(), data.begin(), data.end());
        // A skippable frame of i bytes, magic 0x184D2A5i.
        ferro::testing::zstd::appendLe(stream, 0x184D2A50 + i * 5, 4);
        ferro::testing::zstd::appendLe(stream, i, 4);
        stream.insert(stream.end(), i, 0xEE);
    }
    EXPECT_EQ(decoded(stream), expected);
    EXPECT_EQ(decodedByCopies(stream), expected);
    // A frame of an empty input also counts: it decodes to nothing.
    const Bytes empty = zstdTool({}, "-3", dir);
    EXPECT_EQ(decoded(empty), Bytes{});
}

TEST(ZstdDifferential, FramesThatNeedADictionaryAreRefused)
{
    TempDir dir;
    std::mt19937 rng(9);
    fs::create_directory(dir / "samples");
    for (int i = 0; i < 200; ++i)
        writeFile(dir / "samples" / std::to_string(i), input(Kind::text, 600 + rng() % 800, rng));
    const auto trained = run("zstd -q --train --maxdict=8192 --dictID=4660 -o " + (dir / "dict").string() + " " +
                             (dir / "samples").string() + "/*");
    ASSERT_EQ(trained.status, 0) << trained.output;
    const Bytes frame = zstdTool(readFile(dir / "samples" / "7"), "-3 -D " + (dir / "dict").string(), dir);
    try {
        decoded(frame);
        FAIL() << "a frame with a dictionary decoded";
    } catch (const ZstdFrameException& e) {
        EXPECT_STREQ(e.what(), "ZstdFrameException: Frame needs dictionary 4660");
    }
}

TEST(ZstdLimits, ABombStopsAtTheCapAfterTheFirstBlockPastIt)
{
    // 4 GiB of zeros in RLE blocks of 128 KiB: 98 KiB of frame.
    ferro::testing::zstd::FrameWriter w({});
    const std::uint32_t blocks = 32768;
    for (std::uint32_t i = 0; i < blocks; ++i)
        w.rle(0, 131072);
    const Bytes bomb = w.finish({});
    for (std::int64_t cap : {std::int64_t(1000000), std::int64_t(262144)}) {
        SCOPED_TRACE(cap);
        MemorySource source{ByteView(bomb)};
        MemorySink sink(0);
        const auto started = std::chrono::steady_clock::now();
        try {
            decodeZstd(source, sink, cap);
            FAIL() << "the bomb decoded";
        } catch (const OutputLimitException& e) {
            EXPECT_EQ(e.message(), "The decoded data is larger than the " + std::to_string(cap) + " bytes allowed");
        }
        // Whole blocks reach the sink up to the cap; the block that passes it
        // does not, and decoding stops there.
        EXPECT_EQ(sink.length(), std::uint64_t(cap) / 131072 * 131072);
        const std::uint64_t blocksRead = (source.position() - 6) / 4;
        EXPECT_EQ(blocksRead, std::uint64_t(cap) / 131072 + 1);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    // A frame of exactly the cap is accepted; one byte less is not.
    ferro::testing::zstd::FrameWriter exact({});
    exact.rle('z', 1000);
    const Bytes thousand = exact.finish({});
    EXPECT_EQ(decoded(thousand, 1000), Bytes(1000, 'z'));
    EXPECT_THROW(decoded(thousand, 999), OutputLimitException);
    EXPECT_THROW(decoded(thousand, -1), ArgumentError);
}

TEST(ZstdLimits, WindowsUpToTheLimitAreAcceptedAndLargerOnesRefused)
{
    struct Case {
        std::uint8_t descriptor;
        bool accepted;
        std::string message;
    } cases[] = {
        {0x88, true, ""},                                                             // 2^27 = 128 MiB
        {0x89, false, "Window of 150994944 bytes is above the 134217728 limit"},      // 128 MiB + 1/8
        {0x90, false, "Window of 268435456 bytes is above the 134217728 limit"},      // 256 MiB
        {0xF8, false, "Window of 2199023255552 bytes is above the 134217728 limit"},  // 2 TiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.descriptor));
        ferro::testing::zstd::FrameWriter w({.windowDescriptor = c.descriptor});
        w.raw({'o', 'k'});
        const Bytes frame = w.finish({});
        if (c.accepted) {
            EXPECT_EQ(decoded(frame), (Bytes{'o', 'k'}));
        } else {
            try {
                decoded(frame);
                ADD_FAILURE() << "accepted";
            } catch (const OutputLimitException& e) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
    }
}

TEST(ZstdChecksum, AWrongContentChecksumIsRefusedAsAFormatError)
{
    TempDir dir;
    std::mt19937 rng(3);
    const Bytes data = input(Kind::text, 300000, rng);
    Bytes frame = zstdTool(data, "-3 --check", dir);
    ASSERT_EQ(decoded(frame), data);
    for (std::size_t byte : {std::size_t(1), std::size_t(4)}) {
        Bytes broken = frame;
        broken[broken.size() - byte] ^= 0x20;
        try {
            decoded(broken);
            ADD_FAILURE() << "a wrong checksum was accepted";
        } catch (const ArchiveFormatException& e) {
            // The guard re-raises the integrity failure as a plain format error.
            EXPECT_EQ(className(e), "ArchiveFormatException");
            EXPECT_EQ(e.message(), "Content checksum does not match the decoded data");
        }
    }
    // A flipped content byte in a raw block: the checksum catches it.
    ferro::testing::zstd::FrameWriter w({.checksum = true});
    w.raw({'a', 'b', 'c'});
    Bytes raw = w.finish({'a', 'b', 'c'});
    EXPECT_EQ(decoded(raw), (Bytes{'a', 'b', 'c'}));
    raw[raw.size() - 5] = 'd';
    EXPECT_THROW(decoded(raw), ArchiveFormatException);
}

TEST(ZstdZip, EntriesOfMethod93DecodeWithTheEntrysSizeAsTheCap)
{
    using namespace ferro::zip;
    using namespace ferro::testing::zip;
    TempDir dir;
    const auto [data, frame, crc] = zipSample(200000, 4, dir);

    RawEntry good{.name = "good.txt",
                  .data = frame,
                  .method = 93,
                  .crc = crc,
                  .uncompressedSize = static_cast<std::uint32_t>(data.size())};
    RawEntry understated = good;  // declares less than the frame holds
    understated.name = "small.txt";
    understated.uncompressedSize = 1000;
    RawEntry corrupt = good;
    corrupt.name = "bad.txt";
    corrupt.data[corrupt.data.size() / 2] ^= 0x55;
    Archive archive = readZip(buildRawZip({good, understated, corrupt}), {.verify = true});
    ASSERT_EQ(ferro::testing::zip::namesOf(archive).size(), 3u);
    EXPECT_EQ(archive[0].compression, CompressionType::zstd);
    EXPECT_EQ(*readContent(archive[0]), data);
    EXPECT_THROW(readContent(archive[1]), ferro::codecs::OutputLimitException);
    EXPECT_THROW(readContent(archive[2]), ferro::codecs::ArchiveFormatException);

    // ferro-codec's zip-test decodes the entry and checks its CRC.
    const Bytes zip = buildRawZip({good});
    writeFile(dir / "z.zip", zip);
    const auto tested = run(std::string(FERRO_BIN_DIR) + "/ferro-codec zip-test " + (dir / "z.zip").string());
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(tested.output, "good.txt\tOK\n");
}

TEST(ZstdZip, EntriesStreamIntoACallersSinkWithTheSameLimits)
{
    using namespace ferro::zip;
    using namespace ferro::testing::zip;
    TempDir dir;
    // Over 1 MiB, so the output reaches the sink in several writes.
    const auto [data, frame, crc] = zipSample(3000000, 5, dir);
    const auto size = static_cast<std::uint32_t>(data.size());
    Bytes deflated;
    {
        MemorySource source(data);
        MemorySink sink;
        deflateRaw(source, sink, 1);
        deflated = sink.take();
    }
    ferro::testing::zstd::FrameWriter wide({.windowDescriptor = 0x89});  // 128 MiB + 1/8
    wide.raw({'o', 'k'});
    Bytes corrupt = frame;
    corrupt[corrupt.size() / 2] ^= 0x55;

    struct Case {
        RawEntry entry;
        std::string failure;  // class and message; empty: decodes to data
    } cases[] = {
        {{.name = "zstd", .data = frame, .method = 93, .crc = crc, .uncompressedSize = size}, ""},
        {{.name = "deflate", .data = deflated, .method = 8, .crc = crc, .uncompressedSize = size}, ""},
        {{.name = "capped", .data = frame, .method = 93, .crc = crc, .uncompressedSize = 1000},
         "OutputLimitException: The decoded data is larger than the 1000 bytes allowed"},
        {{.name = "wide", .data = wide.finish({}), .method = 93, .crc = 0, .uncompressedSize = 2},
         "OutputLimitException: Window of 150994944 bytes is above the 134217728 limit"},
        {{.name = "crc", .data = frame, .method = 93, .crc = crc ^ 1, .uncompressedSize = size},
         "IntegrityException: zip: CRC32 of crc does not match"},
        {{.name = "corrupt", .data = corrupt, .method = 93, .crc = crc, .uncompressedSize = size},
         "ArchiveFormatException"},
    };
    std::vector<RawEntry> entries;
    for (const auto& c : cases)
        entries.push_back(c.entry);
    Archive archive = readZip(buildRawZip(entries), {.verify = true});
    ASSERT_EQ(archive.count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.entry.name);
        const auto& record = *std::get<ZipEntryRef>(archive[i].source);
        // A sink that cannot be read back: the path must not need the content whole.
        Bytes received;
        std::size_t chunks = 0;
        ChunkSink sink([&](ByteView chunk) {
            received.insert(received.end(), chunk.begin(), chunk.end());
            ++chunks;
        });
        try {
            readEntryContentInto(record, sink);
            sink.flush();
            EXPECT_EQ(c.failure, "");
            EXPECT_EQ(received, data);
            EXPECT_GT(chunks, 1u);
        } catch (const ArchiveFormatException& e) {
            const std::string got = className(e) + (c.failure.find(':') != std::string::npos ? ": " + e.message() : "");
            EXPECT_EQ(got, c.failure);
            // Nothing past the entry's declared size reaches the sink.
            sink.flush();
            EXPECT_LE(received.size(), c.entry.uncompressedSize);
        }
    }
    // The stored form passes through untouched.
    MemorySink stored;
    readEntryContentInto(*std::get<ZipEntryRef>(archive[0].source), stored, true);
    EXPECT_EQ(Bytes(stored.bytes().begin(), stored.bytes().end()), frame);
}

TEST(ZstdTool, FerroCodecDecodesAndReportsFailuresOnOneLine)
{
    TempDir dir;
    std::mt19937 rng(8);
    const Bytes data = input(Kind::periodic, 100000, rng);
    writeFile(dir / "f.zst", zstdTool(data, "-3", dir));
    const std::string tool = std::string(FERRO_BIN_DIR) + "/ferro-codec decode zstd";
    auto ok = run(tool + " < " + (dir / "f.zst").string() + " > " + (dir / "f").string());
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(readFile(dir / "f"), data);
    auto capped = run("(" + tool + " --max 5000 < " + (dir / "f.zst").string() + " > /dev/null)");
    EXPECT_NE(capped.status, 0);
    EXPECT_EQ(capped.output, "ferro-codec: The decoded data is larger than the 5000 bytes allowed\n");
    writeFile(dir / "junk", {'j', 'u', 'n', 'k', '!'});
    auto junk = run(tool + " < " + (dir / "junk").string());
    EXPECT_NE(junk.status, 0);
    EXPECT_EQ(junk.output, "ferro-codec: Not a zstd frame\n");

    // Every codec says what is wrong in its format's terms, without the
    // library's internals (class names, the library that inflates DEFLATE).
    const std::pair<std::string, std::string> others[] = {
        {"deflate", "ferro-codec: Invalid DEFLATE data: "},
        {"bzip2", "ferro-codec: Invalid bzip2 data: "},
    };
    for (const auto& [codec, prefix] : others) {
        auto bad = run(std::string(FERRO_BIN_DIR) + "/ferro-codec decode " + codec + " < " + (dir / "junk").string());
        EXPECT_NE(bad.status, 0) << codec;
        EXPECT_EQ(bad.output.rfind(prefix, 0), 0u) << bad.output;
        EXPECT_GT(bad.output.size(), prefix.size() + 1) << bad.output;
    }
}
