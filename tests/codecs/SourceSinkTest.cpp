// Byte sources and sinks: clamping rules, read-back ranges, growth, chunking
// and the CRC-keeping wrappers.
#include "codecs/ByteSink.h"
#include "codecs/ByteSource.h"
#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"
#include "Corpora.h"
#include "TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

using namespace ferro::codecs;

namespace {

// Checks the memory source and sink and the wrappers around them against deterministic byte
// patterns, so a wrong offset shows up as wrong data and not just as a wrong length. The source
// tests read through windows, slices, peeks and bounded pieces, and compare with the same range
// cut from the pattern. The sink tests write in uneven sizes, then compare what reached the inner
// sink or callback. The last test points an environment variable at a temporary folder to check
// the corpus lookup and puts the old value back at its end.
Bytes iota(std::size_t n)
{
    Bytes out(n);
    // Since 7 shares no factor with 256, any 256 neighbouring bytes are all different: 1, 8, 15
    // and so on. A range shifted by less than 256 bytes therefore cannot compare equal by chance.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return out;
}

// The next byte, or -1 at the end.
int readByte(ByteSource& source)
{
    std::uint8_t byte = 0;
    return source.read(std::span<std::uint8_t>(&byte, 1)) == 1 ? byte : -1;
}

// Copies the view so that the test macros can compare and print it as a Bytes value.
Bytes toBytes(ByteView v)
{
    return Bytes(v.begin(), v.end());
}

// A source that is not a MemorySource, to exercise the copying paths.
class StreamSource final : public ByteSource {
public:
    explicit StreamSource(Bytes data) : m_data(std::move(data)) {}
    std::uint64_t position() const override { return m_pos; }
    std::uint64_t length() const override { return m_data.size(); }
    std::size_t read(std::span<std::uint8_t> dst) override
    {
        // Hands out at most 1000 bytes per call, as a pipe might.
        const std::size_t n = std::min({dst.size(), m_data.size() - m_pos, std::size_t{1000}});
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, dst.begin());
        m_pos += n;
        return n;
    }
    // Offers no view at all, which leaves read() as the way to get at the bytes.
    std::unique_ptr<ByteSource> peek(std::uint64_t, std::uint64_t) const override { return nullptr; }
    // Clamped to what is left, so a skip past the end stops at the end and the subtraction in
    // read() does not wrap.
    void skip(std::uint64_t n) override { m_pos += std::min<std::uint64_t>(n, m_data.size() - m_pos); }
    void seek(std::uint64_t p) override { m_pos = p; }

private:
    Bytes m_data;
    std::size_t m_pos = 0;
};

}  // namespace

TEST(MemorySource, OffsetAndLengthAreClamped)
{
    const Bytes data = iota(10);
    struct Case {
        std::int64_t offset;
        std::optional<std::int64_t> length;
        std::size_t expectStart, expectLength;
    };
    // A missing or negative length means up to the end, and a length that is too large is cut:
    // offset 3 of 10 bytes with length 100 leaves 7. An offset past the end becomes an empty
    // window at 10, not an error.
    const Case cases[] = {
        {0, std::nullopt, 0, 10}, {3, std::nullopt, 3, 7},   {3, 4, 3, 4}, {3, -1, 3, 7}, {3, 100, 3, 7},
        {10, 2, 10, 0},           {25, std::nullopt, 10, 0},
    };
    for (const auto& c : cases) {
        MemorySource source(ByteView(data), c.offset, c.length);
        EXPECT_EQ(source.length(), c.expectLength) << c.offset;
        // For offset 25 the expected start is 10, the clamped value, which also keeps this subspan
        // call within the ten bytes.
        EXPECT_EQ(toBytes(source.data()), toBytes(ByteView(data).subspan(c.expectStart, c.expectLength)));
    }
    // Offsets are clamped at the upper end but not at zero: a negative one is refused.
    EXPECT_THROW(MemorySource(ByteView(data), -1), RangeError);
}

TEST(MemorySource, ReadPeekSkipSeek)
{
    auto shared = std::make_shared<const Bytes>(iota(100));
    // The window covers bytes 10 to 59 of the array. Positions below are relative to the window,
    // so position 8 is array index 18.
    MemorySource source(shared, 10, 50);
    std::uint8_t buf[8];
    EXPECT_EQ(source.read(buf), 8u);
    EXPECT_EQ(buf[0], (*shared)[10]);
    EXPECT_EQ(readByte(source), (*shared)[18]);

    // A peek is a view of the same bytes and leaves the position alone.
    auto peeked = source.peek(40, 100);
    // The peek offset counts from the window's start, not from the current position 9: 40 of 50
    // leaves 10 bytes, the first at array index 10 + 40 = 50.
    EXPECT_EQ(peeked->length(), 10u);
    EXPECT_EQ(readByte(*peeked), (*shared)[50]);
    EXPECT_NE(peeked->asMemorySource(), nullptr);
    EXPECT_EQ(source.position(), 9u);

    source.skip(1000);
    EXPECT_EQ(source.remaining(), 0u);
    EXPECT_EQ(readByte(source), -1);
    EXPECT_EQ(source.read(buf), 0u);
    // Seeking back after the end was reached makes the last five bytes readable again, array
    // indexes 55 to 59.
    source.seek(45);
    EXPECT_EQ(source.readAll(), Bytes(shared->begin() + 55, shared->begin() + 60));
    // The window is 50 bytes long; unlike skip, seek reports a target beyond it instead of
    // clamping.
    EXPECT_THROW(source.seek(51), RangeError);
}

TEST(MemorySource, OwnsMovedBytesAndSlicesShareThem)
{
    // The owner is destroyed when the lambda returns, so the slice must keep the storage alive by
    // itself. Asking for 10 bytes at 60 of 64 gives the last 4.
    MemorySource slice = [] {
        MemorySource owner(iota(64));
        return owner.slice(60, 10);
    }();
    const Bytes all = iota(64);
    EXPECT_EQ(slice.readAll(), Bytes(all.begin() + 60, all.end()));
}

TEST(Crc32Source, CountsAndHashesEverythingReadOrSkipped)
{
    const Bytes data = iota(3000);
    MemorySource inner{ByteView(data)};
    Crc32Source source(inner);
    // The 3000 bytes pass in three ways: 100 read, 1000 skipped, 1900 by readAll. The CRC matches
    // that of the full array only if the skipped bytes are hashed too.
    std::uint8_t buf[100];
    source.read(buf);
    source.skip(1000);
    source.readAll();
    EXPECT_EQ(source.count(), 3000u);
    EXPECT_EQ(source.crc(), updateCrc32(data));
}

TEST(SourcePieces, ViewsMemoryAndCopiesOtherSourcesUpToTheLimit)
{
    const Bytes data = iota(200000);
    for (bool memory : {true, false}) {
        std::unique_ptr<ByteSource> source;
        if (memory)
            source = std::make_unique<MemorySource>(ByteView(data));
        else
            source = std::make_unique<StreamSource>(data);
        source->skip(5);
        // The source has 199995 bytes left after the skip, so it is the limit of 150000 that ends
        // the loop. The limit is not a multiple of the piece size, so the last piece is a short
        // one.
        SourcePieces pieces(*source, 150000);
        Bytes got;
        for (ByteView piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
            EXPECT_LE(piece.size(), kPieceBytes);
            if (memory)
                EXPECT_GE(piece.data(), data.data());  // a view into the caller's array
            got.insert(got.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(got, Bytes(data.begin() + 5, data.begin() + 150005)) << memory;
        // The source must stand right behind the last byte handed out, 5 + 150000, with nothing
        // read ahead of the limit.
        EXPECT_EQ(source->position(), 150005u);
    }
}

TEST(MemorySink, ReadBackRangesCountFromTheEndWhenNegative)
{
    // Starting without capacity makes the content survive several reallocations before it is read
    // back.
    MemorySink sink(0);
    sink.writeBytes(Bytes{1, 2});
    sink.writeBytes(Bytes{3, 4, 5, 6});
    sink.writeBytes(Bytes{7, 8, 9, 10, 11, 12, 13, 14});
    sink.writeByte(0x0F);
    EXPECT_EQ(toBytes(sink.bytes()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    // With 15 bytes held, -4 means index 11.
    EXPECT_EQ(toBytes(sink.readBack(-4)), (Bytes{12, 13, 14, 15}));
    EXPECT_EQ(toBytes(sink.readBack(2, 5)), (Bytes{3, 4, 5}));
    // The second argument is an exclusive end and may be negative too: 15 - 12 = 3, so indexes 1
    // and 2 are returned.
    EXPECT_EQ(toBytes(sink.readBack(1, -12)), (Bytes{2, 3}));
    // Both ends clamp to 0, which gives an empty range, as does a start behind the end in the next
    // check.
    EXPECT_TRUE(sink.readBack(-100, -200).empty());
    EXPECT_TRUE(sink.readBack(10, 5).empty());
    EXPECT_EQ(sink.readBack(-100).size(), 15u);
}

TEST(MemorySink, GrowsByDoublingOrToWhatAWriteNeeds)
{
    // Doubling a capacity of zero would stay at zero, so the first write has to jump to the
    // default capacity.
    MemorySink empty(0);
    empty.writeByte(1);
    EXPECT_GE(empty.capacity(), MemorySink::kDefaultCapacity);

    MemorySink sink(100);
    sink.writeBytes(iota(60));
    // 120 bytes do not fit in 100, and doubling gives 200. The next write needs 1120 in total,
    // more than another doubling offers, so the need decides.
    sink.writeBytes(iota(60));
    EXPECT_GE(sink.capacity(), 200u);
    sink.writeBytes(iota(1000));
    EXPECT_GE(sink.capacity(), 1120u);
    EXPECT_EQ(sink.length(), 1120u);
    const Bytes taken = sink.take();
    EXPECT_EQ(taken.size(), 1120u);
    // take() hands the bytes over and leaves the sink empty.
    EXPECT_EQ(sink.length(), 0u);
}

TEST(LimitSink, AcceptsUpToTheLimitAndDropsTheWriteThatPassesIt)
{
    MemorySink inner;
    LimitSink sink(inner, 10);
    sink.writeBytes(iota(6));
    sink.writeBytes(Bytes(4, 0));  // reaches exactly 10
    EXPECT_FALSE(sink.exceeded());
    // The eleventh byte is refused before it reaches the inner sink, whose length stays at 10
    // below.
    EXPECT_THROW(sink.writeByte(1), OutputLimitException);
    EXPECT_TRUE(sink.exceeded());
    EXPECT_EQ(inner.length(), 10u);
    EXPECT_EQ(sink.readBack(-2).size(), 2u);

    LimitSink zero(inner, 0);
    // An empty write passes even a limit of zero; the three bytes after it are dropped as a whole.
    zero.writeBytes({});
    EXPECT_THAT([&] { zero.writeBytes(iota(3)); },
                testing::ThrowsMessage<OutputLimitException>(
                    testing::StrEq("The decoded data is larger than the 0 bytes allowed")));
    EXPECT_EQ(inner.length(), 10u);
}

TEST(ChunkSink, HandsOnFullChunksSlicesLargeWritesAndFlushesTheRest)
{
    std::vector<std::size_t> sizes;
    Bytes joined;
    ChunkSink sink([&](ByteView chunk) {
        sizes.push_back(chunk.size());
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    });
    const Bytes data = iota(300000);
    ByteView rest(data);
    for (std::size_t n : {std::size_t{10}, kPieceBytes - 10, std::size_t{1}, std::size_t{140000}, std::size_t{5}}) {
        sink.writeBytes(rest.first(n));
        rest = rest.subspan(n);
    }
    // This byte is not cut from rest, which is why the expected end below adds 1: 205542 + 1 bytes
    // in all.
    sink.writeByte(rest[0]);
    sink.flush();
    sink.flush();  // nothing left: no empty chunk
    EXPECT_EQ(joined, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() - rest.size() + 1)));
    EXPECT_EQ(sink.length(), joined.size());
    // 65536 (buffer filled), 1 (flushed before the big write), the big write's
    // direct slices, then the buffered rest at flush.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kPieceBytes, 1, kPieceBytes, kPieceBytes, 140000 - 2 * kPieceBytes, 6}));
    // Chunks already given to the callback are gone, so reading back is refused.
    EXPECT_THAT([&] { sink.readBack(0); },
                testing::ThrowsMessage<UnsupportedError>(testing::StrEq("a streamed result cannot be read back")));
}

TEST(Crc32Filter, KeepsTheCrcOfWhatPassesToTheInnerSink)
{
    MemorySink inner;
    Crc32Filter filter(inner);
    // std::ref makes the sink call this very filter; a copy would keep the CRC and count to
    // itself, and the checks below would see none of them.
    ChunkSink sink(std::ref(filter));
    const Bytes data = iota(150000);
    sink.writeBytes(ByteView(data).first(70000));
    sink.writeBytes(ByteView(data).subspan(70000));
    sink.flush();
    EXPECT_EQ(filter.crc(), updateCrc32(data));
    EXPECT_EQ(filter.count(), data.size());
    EXPECT_EQ(toBytes(inner.bytes()), data);
}

// Every suite finds its corpus through one lookup: a folder that is missing or
// holds no file is named in one message, whichever codec asks.
TEST(CorpusFolder, AMissingOrEmptyFolderIsNamedInOneMessage)
{
    ferro::testing::TempDir root;
    const char* before = std::getenv("FERRO_CORPORA");
    // Copied at once, because a later setenv may invalidate the pointer getenv returned.
    const std::string saved = before ? before : "";
    ::setenv("FERRO_CORPORA", root.path().c_str(), 1);
    // Creates one folder that exists but is empty, while those for xz and bzip2 are missing; all
    // three must give the same message.
    std::filesystem::create_directories(root.path() / "zstd" / "golden-compression");
    for (const auto& [codec, inside] :
         {std::pair<const char*, const char*>{"xz", ""}, {"bzip2", ""}, {"zstd", "golden-compression"}}) {
        const auto folder = ferro::testing::corpusFolder(codec, inside);
        EXPECT_TRUE(folder.named);
        EXPECT_EQ(folder.problem,
                  "the reference corpus folder " + folder.dir.string() +
                      " is missing or empty (scripts/corpora fetches the corpora)");
        // Appending an empty path would add a trailing separator and make the paths unequal, so
        // the case without a subfolder is built separately.
        EXPECT_EQ(folder.dir, *inside ? root.path() / codec / inside : root.path() / codec);
    }
    // Created in the order b, a, so the expected a, b shows that the lookup sorts.
    std::ofstream(root.path() / "zstd" / "golden-compression" / "b");
    std::ofstream(root.path() / "zstd" / "golden-compression" / "a");
    const auto found = ferro::testing::corpusFolder("zstd", "golden-compression");
    EXPECT_TRUE(found.usable()) << found.problem;
    EXPECT_EQ(found.files,
              (std::vector<std::filesystem::path>{root.path() / "zstd" / "golden-compression" / "a",
                                                  root.path() / "zstd" / "golden-compression" / "b"}));
    // A variable that was unset before must be removed, not set to an empty string, or later tests
    // would see a different environment.
    if (before)
        ::setenv("FERRO_CORPORA", saved.c_str(), 1);
    else
        ::unsetenv("FERRO_CORPORA");
}
