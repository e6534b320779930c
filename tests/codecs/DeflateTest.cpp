// Raw DEFLATE against zlib itself and Python's zlib: round trips over sizes
// around the piece size, byte-identical output, corrupt and truncated input,
// and the output cap.
#include "codecs/Deflate.h"

#include "codecs/CodecErrors.h"
#include "SteppedSource.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

using namespace ferro::codecs;

namespace {

// Compressible but not trivial: words from a small vocabulary with random bytes.
Bytes sampleData(std::size_t n, unsigned seed = 7)
{
    static const char* words[] = {"lock ", "file ", "archive ", "password ", "\n", "age ", "zip "};
    // The standard fixes mt19937's output for a given seed, and no library distribution is
    // involved, so the same n and seed give the same bytes on every platform.
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        // About one turn in eight adds a single random byte, of which the cast keeps the low 8
        // bits; the other turns add a word.
        if (rng() % 8 == 0) {
            out.push_back(static_cast<std::uint8_t>(rng()));
            continue;
        }
        // The modulus must equal the number of words. The size check inside the loop cuts the last
        // word short, so the result has exactly n bytes.
        for (const char* p = words[rng() % 7]; *p && out.size() < n; ++p)
            out.push_back(static_cast<std::uint8_t>(*p));
    }
    return out;
}

// Runs one zlib step (deflate or inflate) over all of data into an array of
// capacity bytes, which is cut to what the step wrote.
Bytes zlibFinish(z_stream& s, ByteView data, std::size_t capacity, int (*step)(z_streamp, int))
{
    Bytes out(capacity);
    // zlib declares next_in without const unless told otherwise, but it only reads through it.
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    // With all input present and enough room, one Z_FINISH call must reach the end of the stream.
    // Any other result means the output didn't fit or the stream is damaged or incomplete.
    EXPECT_EQ(step(&s, Z_FINISH), Z_STREAM_END);
    // total_out counts from the init call, so s must be freshly initialised and used for one call
    // only.
    out.resize(s.total_out);
    return out;
}

// zlib's raw deflate with the same parameters, the oracle for our output.
Bytes zlibDeflate(ByteView data, int level)
{
    z_stream s{};
    // Negative window bits select raw DEFLATE, without zlib header and checksum, over a 32 KiB
    // window. The memory level 8 and the strategy shape the output as well, so they have to agree
    // with deflateRaw for the byte comparison to hold.
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, since the worst case depends on its parameters;
    // with that much room a single call is enough.
    Bytes out = zlibFinish(s, data, deflateBound(&s, data.size()), deflate);
    deflateEnd(&s);
    return out;
}

Bytes zlibInflate(ByteView data, std::size_t expectedSize)
{
    z_stream s{};
    inflateInit2(&s, -15);
    // The spare byte keeps the buffer non-empty when nothing is expected, as inflate refuses a
    // null output pointer. It also lets a stream that is one byte too long show up as a longer
    // result.
    Bytes out = zlibFinish(s, data, expectedSize + 1, inflate);
    inflateEnd(&s);
    return out;
}

Bytes deflated(ByteView data, int level)
{
    MemorySource source(data);
    MemorySink sink;
    deflateRaw(source, sink, level);
    return sink.take();
}

// Returns the text of an ArchiveFormatException, or a marker no real message equals, so a missing
// failure shows up in the comparison. Exceptions of unrelated types pass through and fail the
// test.
std::string failureText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ArchiveFormatException& e) {
        return e.what();
    }
    return "<no failure>";
}

// The sizes lie just below, at and just above 65536; 300000 takes more than four pieces of that
// size.
const std::size_t kSizes[] = {0, 1, 100, 65535, 65536, 65537, 300000};

}  // namespace

TEST(Deflate, MatchesZlibByteForByteAndRoundTripsAtEveryLevel)
{
    // As long as the largest entry of kSizes, because each case takes a prefix of it.
    const Bytes data = sampleData(300000);
    for (int level : {0, 1, 6, 9}) {
        for (std::size_t size : kSizes) {
            SCOPED_TRACE(testing::Message() << "level " << level << " size " << size);
            const ByteView input(data.data(), size);
            const Bytes ours = deflated(input, level);
            // Fed in pieces or whole, zlib at these parameters makes the same
            // stream (level 0 splits its stored blocks where the pieces end).
            if (level > 0)
                EXPECT_EQ(ours, zlibDeflate(input, level));
            // zlib decodes our stream here, so an error that our encoder and decoder share can't
            // hide. This is also the check that covers level 0, where the bytes are not compared.
            EXPECT_EQ(zlibInflate(ours, size), Bytes(input.begin(), input.end()));

            MemorySource source{ByteView(ours)};
            MemorySink sink(0);
            EXPECT_TRUE(inflateRaw(source, sink));
            // The form of std::equal with four iterators compares the lengths too, so output that
            // is too short or too long fails.
            EXPECT_TRUE(std::equal(input.begin(), input.end(), sink.bytes().begin(), sink.bytes().end()));
            EXPECT_EQ(inflateBytes(ours), Bytes(input.begin(), input.end()));
        }
    }
}

TEST(Deflate, CopyingSourcesAndTheStreamingDeflaterGiveTheSameStream)
{
    const Bytes data = sampleData(200000, 11);
    // The one-shot result serves as reference for both ways of feeding below: the stream must not
    // depend on how the input arrives.
    const Bytes expected = deflated(data, 1);

    ferro::testing::SteppedSource copying(data, 777);
    MemorySink viaCopies;
    deflateRaw(copying, viaCopies, 1);
    EXPECT_EQ(viaCopies.take(), expected);

    MemorySink streamed;
    DeflateStreamEncoder encoder(streamed, 1);
    std::size_t at = 0;
    // The pieces end at 1, 70001, 70004 and 135540, none of them a multiple of 65536, so the
    // encoder has to join and split what it is given. The remaining 64460 bytes follow after the
    // loop.
    for (std::size_t piece : {std::size_t{1}, std::size_t{70000}, std::size_t{3}, std::size_t{65536}}) {
        encoder.add(ByteView(data).subspan(at, piece));
        at += piece;
    }
    encoder.add(ByteView(data).subspan(at));
    // The stream is complete only after close(), so take() has to come after it.
    encoder.close();
    EXPECT_EQ(streamed.take(), expected);

    ferro::testing::SteppedSource compressed(expected, 777);
    MemorySink back;
    inflateRaw(compressed, back);
    EXPECT_EQ(back.take(), data);
}

TEST(Deflate, InteroperatesWithPythonZlib)
{
    // The process id keeps test runs that share the temp directory apart.
    const auto dir = std::filesystem::temp_directory_path() / ("ferro-deflate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes data = sampleData(100000, 3);
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before Python opens it.
        std::ofstream(dir / "plain", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        const Bytes ours = deflated(data, 1);
        std::ofstream(dir / "ours.deflate", std::ios::binary)
            .write(reinterpret_cast<const char*>(ours.data()), ours.size());
    }
    // The script stands between double quotes on the command line, so its Python strings may use
    // single quotes only. A failed assert gives a non-zero exit status. Python then compresses
    // with memory level 9 and Z_FILTERED, unlike our encoder, so our decoder also meets a stream
    // it would not get from deflated().
    const std::string script = "import zlib,sys,pathlib as p; d=p.Path(sys.argv[1]); plain=(d/'plain').read_bytes(); "
                               "assert zlib.decompress((d/'ours.deflate').read_bytes(), -15) == plain; "
                               "c=zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_FILTERED); "
                               "(d/'py.deflate').write_bytes(c.compress(plain)+c.flush())";
    const std::string command = "python3 -c \"" + script + "\" " + dir.string();
    // ASSERT rather than EXPECT, because the file read next exists only if the script ran to its
    // end.
    ASSERT_EQ(std::system(command.c_str()), 0) << "Python could not inflate our stream";
    std::ifstream in(dir / "py.deflate", std::ios::binary);
    // Without the extra parentheses around the first iterator, this line would declare a function
    // instead of a variable.
    const Bytes fromPython((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(inflateBytes(fromPython), data);
    std::filesystem::remove_all(dir);
}

TEST(Deflate, CorruptAndTruncatedStreamsNameZlibAndItsText)
{
    const Bytes good = deflated(sampleData(5000), 6);
    struct Case {
        const char* name;
        Bytes input;
        std::string message;
    };
    // The low bit of the first byte marks the final block and the next two give its type. 0xFF has
    // type 3, which is reserved. 0x01 starts a stored block; its length is 5, so the complement
    // after it would have to be 0xFFFA, but it is 0.
    const Case cases[] = {
        {"reserved block type", {0xFF, 0x00}, "Invalid zlib data: invalid block type"},
        {"stored length check", {0x01, 0x05, 0x00, 0x00, 0x00}, "Invalid zlib data: invalid stored block lengths"},
        {"truncated", Bytes(good.begin(), good.end() - 5), "Invalid zlib data: unexpected end of compressed data"},
        {"empty", {}, "Invalid zlib data: unexpected end of compressed data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureText([&] { inflateBytes(c.input); }), c.message);
        // A cap far above the 5000 bytes must not change the message: damaged data is still
        // reported as such, not as a limit failure.
        EXPECT_EQ(failureText([&] { inflateBytes(c.input, 1 << 20); }), c.message);
        MemorySource source{ByteView(c.input)};
        MemorySink sink;
        EXPECT_EQ(failureText([&] { inflateRaw(source, sink); }), c.message);
    }
}

TEST(Deflate, BytesAfterTheFinalBlockAreIgnored)
{
    const Bytes data = sampleData(1000);
    Bytes input = deflated(data, 1);
    // A ZIP data descriptor begins with these four bytes and may directly follow compressed data.
    // DEFLATE marks its own last block, so the decoder can tell where to stop.
    input.insert(input.end(), {'P', 'K', 7, 8});
    EXPECT_EQ(inflateBytes(input), data);
}

TEST(Deflate, OutputCapAcceptsExactSizeAndRefusesOneByteMore)
{
    const Bytes data = sampleData(150000);
    const Bytes input = deflated(data, 1);
    const auto n = static_cast<std::int64_t>(data.size());

    EXPECT_EQ(inflateBytes(input, n), data);
    // A cap of 0 is a real limit and doesn't mean "no cap": an empty result passes it, while the
    // cases below refuse the same cap for real data.
    EXPECT_EQ(inflateBytes(deflated({}, 1), 0), Bytes{});
    struct Case {
        Bytes input;
        std::int64_t cap;
    };
    // The truncated stream would fail in zlib later; the cap is hit first and wins.
    const Case refused[] = {{input, n - 1}, {input, 0}, {Bytes(input.begin(), input.end() - 100), 10}};
    for (const auto& c : refused) {
        const std::string expected = "The decoded data is larger than the " + std::to_string(c.cap) + " bytes allowed";
        EXPECT_THROW(inflateBytes(c.input, c.cap), OutputLimitException);
        MemorySource source{ByteView(c.input)};
        MemorySink sink;
        // Caught by hand rather than with EXPECT_THROW, because the text and the state of the sink
        // are checked too.
        try {
            inflateRaw(source, sink, c.cap);
            ADD_FAILURE() << "no failure for cap " << c.cap;
        } catch (const OutputLimitException& e) {
            EXPECT_EQ(e.what(), expected);
            // The sink may hold part of the output after the failure, but never more than the cap.
            EXPECT_LE(sink.length(), static_cast<std::uint64_t>(c.cap));
        }
    }
    // A negative cap is a mistake of the caller, so it is reported neither as a limit failure nor
    // taken as "unlimited".
    EXPECT_THROW(inflateBytes(input, -1), ArgumentError);
}

TEST(Deflate, LevelOutsideZeroToNineIsAnArgumentError)
{
    // The source is empty, so nothing but the level can cause the failure.
    MemorySource source{ByteView()};
    MemorySink sink;
    EXPECT_THROW(deflateRaw(source, sink, 10), ArgumentError);
    // The constructor itself refuses the level, before any data is added. zlib would accept -1 as
    // its default level; here it lies outside the range.
    EXPECT_THROW(DeflateStreamEncoder(sink, -1), ArgumentError);
}
