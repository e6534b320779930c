// The ZIP writer: header layout of the lock's archives, names, times, ZIP64
// end records, special entries, parallel output equal to sequential output.
#include <gtest/gtest.h>

#include <random>

#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "ZipTestSupport.h"

namespace ferro::zip {
namespace {

using namespace ferro::testing::zip;

constexpr std::int64_t kFixedTime = 1700000000;  // 2023-11-14 22:13:20 UTC (tests run with TZ=UTC)

// The size comes from the content, and the time is pinned so that tests can compare header bytes
// with constants.
ArchiveEntry fileEntry(const std::string& name, const std::string& content)
{
    ArchiveEntry e(name, content.size(), BytesContent{sharedOf(content)});
    e.setLastModTime(kFixedTime);
    return e;
}

Bytes writeOne(ArchiveEntry entry)
{
    Archive archive;
    archive.addEntry(std::move(entry));
    return writeZip(archive);
}

// Reads the central directory offset, 16 bytes into the 22-byte end record. This holds only for an
// archive without a comment and without ZIP64 end records, where the field would be 0xFFFFFFFF.
std::size_t centralStart(const Bytes& zip)
{
    return get32(zip, zip.size() - 22 + 16);
}

TEST(ZipWriter, EmptyArchiveIsJustTheEndRecord)
{
    // The end record is 22 bytes: the 4-byte signature, then counts, size, offset and comment
    // length, all zero here.
    const Bytes zip = writeZip(Archive{});
    const Bytes expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(zip, expected);
}

TEST(ZipWriter, LockEntryLayout)
{
    const Bytes zip = writeOne(fileEntry("a.txt", "hello hello hello"));
    // Local header: version 20, flags UTF-8 only, deflate, no extra field.
    EXPECT_EQ(get32(zip, 0), 0x04034B50u);
    EXPECT_EQ(get16(zip, 4), 20);
    EXPECT_EQ(get16(zip, 6), 0x0800);
    EXPECT_EQ(get16(zip, 8), 8);
    // DOS time counts seconds in steps of two, so 20 seconds is stored as 10; the whole field is
    // 0xB1AA.
    EXPECT_EQ(get16(zip, 10), (22 << 11) | (13 << 5) | 10);  // 22:13:20
    // Years count from 1980 in the top 7 bits: 43, month 11 and day 14 pack to 0x576E.
    EXPECT_EQ(get16(zip, 12), ((2023 - 1980) << 9) | (11 << 5) | 14);
    EXPECT_EQ(get32(zip, 22), 17u);
    EXPECT_EQ(get16(zip, 28), 0);
    // Central header: made by 2.0 on MS-DOS, mode 0644, extended timestamp only.
    const std::size_t c = centralStart(zip);
    EXPECT_EQ(get32(zip, c), 0x02014B50u);
    EXPECT_EQ(get16(zip, c + 4), 20);
    EXPECT_EQ(get16(zip, c + 6), 20);
    EXPECT_EQ(get16(zip, c + 8), 0x0800);
    // 420 is 0644 in octal. The mode sits in the upper 16 bits, and the equality also requires the
    // DOS attributes in the lower 16 to be zero.
    EXPECT_EQ(get32(zip, c + 38), 420u << 16);
    // Nine bytes are a 2-byte tag, a 2-byte length and 5 bytes of payload: one flag byte and a
    // 4-byte time. The reads below rely on this length, hence the assertion that stops the test.
    ASSERT_EQ(get16(zip, c + 30), 9);
    // Skips the 46 fixed bytes of the central header and the 5 bytes of "a.txt".
    const std::size_t extra = c + 46 + 5;
    EXPECT_EQ(get16(zip, extra), 0x5455);
    EXPECT_EQ(get16(zip, extra + 2), 5);
    // Bit 0 says that a modification time follows.
    EXPECT_EQ(zip[extra + 4], 1);
    EXPECT_EQ(get32(zip, extra + 5), static_cast<std::uint32_t>(kFixedTime));

    auto archive = readZip(zip);
    ASSERT_EQ(archive.count(), 1u);
    EXPECT_EQ(archive[0].mode, 420);
    EXPECT_EQ(archive[0].lastModTime(), kFixedTime);
    EXPECT_EQ(contentText(archive[0]), "hello hello hello");
}

TEST(ZipWriter, EmptyFileIsDeflateOfNothing)
{
    const Bytes zip = writeOne(fileEntry("empty", ""));
    // Method 8 is expected even without content, unlike the empty xz entry in
    // RequestedCompressionIsMapped, which becomes stored.
    EXPECT_EQ(get16(zip, 8), 8);
    EXPECT_EQ(get32(zip, 14), 0u);  // CRC-32
    EXPECT_EQ(get32(zip, 22), 0u);  // uncompressed size
    auto archive = readZip(zip);
    ASSERT_EQ(archive.count(), 1u);
    EXPECT_EQ(contentText(archive[0]), "");
}

TEST(ZipWriter, VersionMadeByFollowsTheName)
{
    EXPECT_EQ(get16(writeOne(fileEntry("plain.txt", "x")), centralStart(writeOne(fileEntry("plain.txt", "x"))) + 4),
              20);
    const Bytes zip = writeOne(fileEntry("Grüße.txt", "x"));
    // The non-ASCII name raises the version from 20 to 40, while the host in the upper byte stays
    // 0, MS-DOS.
    EXPECT_EQ(get16(zip, centralStart(zip) + 4), 40);
    EXPECT_EQ(readZip(zip)[0].name, "Grüße.txt");
}

TEST(ZipWriter, NamesAreNormalised)
{
    Archive archive;
    archive.addEntry(fileEntry("dir\\file.txt", "x"));
    // The name has no trailing slash and the entry is not a file; the writer has to add the slash.
    // 493 is 0755 in octal.
    ArchiveEntry dir("folder", 0, {}, false, 493);
    dir.setLastModTime(kFixedTime);
    archive.addEntry(std::move(dir));
    const Bytes zip = writeZip(archive);
    auto back = readZip(zip);
    EXPECT_EQ(namesOf(back), (std::vector<std::string>{"dir/file.txt", "folder/"}));
    EXPECT_FALSE(back[1].isFile);
    // The first central header takes 46 fixed bytes, 12 for "dir/file.txt" and 9 for the extended
    // timestamp.
    const std::size_t c2 = centralStart(zip) + 46 + 12 + 9;  // second central header
    // 0x10 is the MS-DOS directory attribute, set next to the mode in the upper half.
    EXPECT_EQ(get32(zip, c2 + 38), (493u << 16) | 0x10);
}

// The name length field has 16 bits, so 65535 bytes is the largest name. The three-byte character
// tells bytes from characters: 21845 of them fit exactly, and one more fails although the
// character count is far below the limit.
TEST(ZipWriter, NameLengthLimitIsInBytes)
{
    auto repeat = [](const std::string& piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += piece;
        return s;
    };
    EXPECT_NO_THROW(writeOne(fileEntry(repeat("a", 65535), "")));
    EXPECT_NO_THROW(writeOne(fileEntry(repeat("\xE2\x82\xAC", 21845), "")));  // 65535 bytes
    try {
        writeOne(fileEntry(repeat("\xE2\x82\xAC", 21846), ""));  // 65538 bytes
        FAIL() << "name accepted";
    } catch (const codecs::ArchiveFormatException& e) {
        EXPECT_EQ(e.message(), "zip: name is longer than 65535 bytes");
    }
}

TEST(ZipWriter, DosTimesAreClamped)
{
    struct Case {
        std::int64_t time;
        std::uint16_t dosTime, dosDate;
    } cases[] = {
        {157766400, 0, 0x21},                                                    // 1975-01-01: 1980-01-01 00:00
        {5680281600, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},  // 2150: 2107-12-31 23:59:58
        {315532801, 0, 0x21},                                                    // 1980-01-01 00:00:01 rounds down
    };
    for (const auto& c : cases) {
        ArchiveEntry e("t", 0, BytesContent{sharedOf("")});
        e.setLastModTime(c.time);
        const Bytes zip = writeOne(std::move(e));
        EXPECT_EQ(get16(zip, 10), c.dosTime) << c.time;
        EXPECT_EQ(get16(zip, 12), c.dosDate) << c.time;
        // The extended timestamp keeps the real value (its low 32 bits).
        EXPECT_EQ(get32(zip, centralStart(zip) + 46 + 1 + 5), static_cast<std::uint32_t>(c.time)) << c.time;
    }
}

TEST(ZipWriter, ManyEntriesWriteZip64EndRecords)
{
    Archive archive;
    // One entry more than the 16-bit count in the end record can hold.
    for (int i = 0; i < 65536; ++i) {
        ArchiveEntry e(std::to_string(i), 0, BytesContent{});
        e.compression = CompressionType::none;
        e.setLastModTime(kFixedTime);
        archive.addEntry(std::move(e));
    }
    const Bytes zip = writeZip(archive);
    const std::size_t end = zip.size() - 22;
    EXPECT_EQ(get16(zip, end + 10), 0xFFFF);
    // The real offset is only a few megabytes and would fit; the writer still puts the marker
    // here, which sends readers to the ZIP64 record.
    EXPECT_EQ(get32(zip, end + 16), 0xFFFFFFFFu);
    // The ZIP64 locator is 20 bytes long and directly precedes the end record; the 56-byte ZIP64
    // end record comes before it, at 20 + 56 = 76.
    EXPECT_EQ(get32(zip, end - 20), 0x07064B50u);
    EXPECT_EQ(get32(zip, end - 76), 0x06064B50u);
    auto back = readZip(zip);
    ASSERT_EQ(back.count(), 65536u);
    EXPECT_EQ(back[65535].name, "65535");
}

TEST(ZipWriter, SmallArchivesHaveNoZip64Records)
{
    const Bytes zip = writeOne(fileEntry("a", "b"));
    // 42 is 22 + 20, the place where a ZIP64 locator would start.
    EXPECT_NE(get32(zip, zip.size() - 42), 0x07064B50u);
    EXPECT_EQ(get16(zip, zip.size() - 22 + 10), 1);
}

TEST(ZipWriter, Zip64DecidedLateFromKnownSizes)
{
    // The writer takes size as given, so a 5 GiB declared size needs no 5 GiB.
    ArchiveEntry big = fileEntry("big", "x");
    big.size = 5ull << 30;
    big.compression = CompressionType::none;
    const Bytes zip = writeOne(std::move(big));
    // Version 45 is the one ZIP64 requires.
    EXPECT_EQ(get16(zip, 4), 45);
    EXPECT_EQ(get32(zip, 18), 0xFFFFFFFFu);
    EXPECT_EQ(get32(zip, 22), 0xFFFFFFFFu);
    // A 4-byte field header and two 8-byte sizes. The uncompressed size comes first, so its low
    // half is at +4 and its high half at +8, after the 30 fixed bytes and the 3 of "big".
    ASSERT_EQ(get16(zip, 28), 20);
    EXPECT_EQ(get16(zip, 30 + 3), 0x0001);
    EXPECT_EQ(get32(zip, 30 + 3 + 4), 0x40000000u);  // 5 GiB = 0x1_4000_0000
    EXPECT_EQ(get32(zip, 30 + 3 + 8), 1u);
    const std::size_t end = zip.size() - 22;
    EXPECT_EQ(get32(zip, end - 20), 0x07064B50u);  // an entry needing ZIP64 forces the ZIP64 end records
    auto back = readZip(zip);
    ASSERT_EQ(back.count(), 1u);
    EXPECT_EQ(back[0].size, 5ull << 30);
}

TEST(ZipWriter, Zip64DecidedEarlyForStreamedEntries)
{
    // A stored entry of a read archive declaring almost 4 GiB is deflated while
    // written: ZIP64 is reserved from the worst case, with zeroed local sizes
    // and 8-byte sizes in the data descriptor.
    RawEntry stored{.name = "s", .data = bytesOf("abcabcabc"), .uncompressedSize = 0xFFFFFF00};
    Archive read = readZip(buildRawZip({stored}));
    // Asking for another method than the stored one makes the writer compress the entry instead of
    // copying its bytes.
    read[0].compression = CompressionType::deflate;
    const Bytes zip = writeZip(read);
    EXPECT_EQ(get16(zip, 4), 45);
    // 0x0800 marks a UTF-8 name and 0x0008 a data descriptor.
    EXPECT_EQ(get16(zip, 6), 0x0808);
    EXPECT_EQ(get32(zip, 18), 0xFFFFFFFFu);
    ASSERT_EQ(get16(zip, 28), 20);
    // Covers both 8-byte sizes as four 32-bit words, after the 30 fixed bytes, the one-byte name
    // and the 4-byte field header.
    for (std::size_t i = 0; i < 16; i += 4)
        EXPECT_EQ(get32(zip, 30 + 1 + 4 + i), 0u);
    const std::size_t dataStart = 30 + 1 + 20;
    // The same field that centralStart() reads: 22 - 16 = 6 bytes before the end.
    const std::size_t central = get32(zip, zip.size() - 6);
    const std::size_t compressed = get32(zip, central + 20);
    const std::size_t descriptor = dataStart + compressed;
    EXPECT_EQ(get32(zip, descriptor), 0x08074B50u);
    EXPECT_EQ(get32(zip, descriptor + 8), compressed);  // 8-byte compressed size
    EXPECT_EQ(get32(zip, descriptor + 16), 9u);         // 8-byte uncompressed size: what was read
    // Signature and CRC take 4 bytes each and the two sizes 8 each, 24 in all. With 4-byte sizes
    // the central directory would start 8 bytes earlier.
    EXPECT_EQ(descriptor + 24, central);
    EXPECT_EQ(get16(zip, central + 6), 45);
    auto back = readZip(zip, {.strict = true, .verify = true});
    EXPECT_EQ(contentText(back[0]), "abcabcabc");
}

TEST(ZipWriter, RequestedCompressionIsMapped)
{
    struct Case {
        CompressionType requested;
        std::string content;
        std::uint16_t method;
    } cases[] = {
        {CompressionType::xz, "", 0},       // empty xz is stored
        {CompressionType::lzma, "abc", 8},  // lzma is written as deflate
        {CompressionType::none, "abc", 0},
    };
    for (const auto& c : cases) {
        ArchiveEntry e = fileEntry("f", c.content);
        e.compression = c.requested;
        const Bytes zip = writeOne(std::move(e));
        EXPECT_EQ(get16(zip, 8), c.method);
        auto back = readZip(zip);
        EXPECT_EQ(contentText(back[0]), c.content);
    }
}

TEST(ZipWriter, SymbolicLinkIsStoredOnUnixHost)
{
    ArchiveEntry link("link", 0, {}, true, 0777);
    link.symlinkTarget = "../target.txt";
    link.setLastModTime(kFixedTime);
    const Bytes zip = writeOne(std::move(link));
    EXPECT_EQ(get16(zip, 8), 0);
    const std::size_t c = centralStart(zip);
    // The upper byte of the version made by is the host system, and 3 is Unix, so readers take the
    // mode as Unix permissions with a file type.
    EXPECT_EQ(zip[c + 5], 3);
    // 0xA000 is the symbolic link type and 0x1FF is 0777.
    EXPECT_EQ(get32(zip, c + 38) >> 16, 0xA1FFu);
    auto back = readZip(zip);
    ASSERT_EQ(back.count(), 1u);
    EXPECT_EQ(back[0].symlinkTarget, "../target.txt");
    // The link was created with size 0; the target text is written as its content, and
    // "../target.txt" has 13 bytes.
    EXPECT_EQ(back[0].size, 13u);
}

Archive mixedArchive()
{
    // A fixed seed gives the same contents in each run, as the standard defines the output of
    // mt19937.
    std::mt19937 rng(7);
    Archive archive;
    for (int i = 0; i < 12; ++i) {
        std::string content;
        // Entries 0, 4 and 8 have 300000 to 308000 bytes and the others 1000 to 11000, so large
        // and small entries alternate and may finish out of order when written in parallel.
        const std::size_t size = (i % 4 == 0) ? 300000 + i * 1000 : 1000 * i;
        // Every third entry draws from 26 letters, the others from 3, which compress much better.
        for (std::size_t k = 0; k < size; ++k)
            content += static_cast<char>('a' + rng() % (i % 3 == 0 ? 26 : 3));
        archive.addEntry(fileEntry("f" + std::to_string(i), content));
    }
    return archive;
}

TEST(ZipWriter, ParallelOutputEqualsSequentialOutput)
{
    const Archive archive = mixedArchive();
    const Bytes sequential = writeZip(archive, {.threads = 1});
    EXPECT_EQ(writeZip(archive, {.threads = 4}), sequential);
    // Also checks the default options, so the default thread setting must not change the bytes
    // either.
    EXPECT_EQ(writeZip(archive), sequential);
    auto back = readZip(sequential, {.strict = true, .verify = true});
    ASSERT_EQ(back.count(), 12u);
    for (auto& e : back)
        EXPECT_EQ(readContent(e)->size(), e.size);
}

TEST(ZipWriter, CopiesEntriesOfAReadArchive)
{
    // A read deflate entry is copied as stored; a read stored entry asked to
    // be deflated is compressed while written, with a data descriptor.
    const Bytes original = writeZip(mixedArchive());
    RawEntry stored{.name = "stored.txt", .data = bytesOf("stored stored stored")};
    // The headers carry a CRC of 0, whereas the value expected at the end is computed from the
    // bytes, so the writer has to calculate it while compressing.
    stored.crc = 0;
    const Bytes storedZip = buildRawZip({stored});
    auto storedBack = readZip(storedZip);
    {
        auto copy = readZip(original);
        ArchiveEntry toDeflate = storedBack[0];
        toDeflate.compression = CompressionType::deflate;
        copy.addEntry(toDeflate);
        const Bytes rewritten = writeZip(copy);
        auto back = readZip(rewritten, {.strict = true, .verify = true});
        ASSERT_EQ(back.count(), 13u);
        // A second read of the original supplies the expected contents, independent of the archive
        // object that was passed to the writer.
        auto source = readZip(original);
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(*readContent(back[i]), *readContent(source[i]));
        EXPECT_EQ(contentText(back[12]), "stored stored stored");
        // std::get throws unless the entry still refers to a ZIP record. The raw pointer borrows
        // from back, which must stay alive while rec is used.
        auto* rec = std::get<ZipEntryRef>(back[12].source).get();
        EXPECT_TRUE(rec->flags & 0x0008);
        EXPECT_EQ(rec->compression, CompressionType::deflate);
        EXPECT_EQ(rec->crc32, codecs::updateCrc32(bytesOf("stored stored stored")));  // from the descriptor
    }
}

TEST(ZipWriter, UnknownMethodIsCopiedRaw)
{
    // The method and the CRC are arbitrary here, so both can reach the output only by being
    // carried over from the input record.
    RawEntry odd{.name = "odd", .data = bytesOf("opaque"), .method = 99, .crc = 0x12345678};
    const Bytes zip = buildRawZip({odd});
    auto read = readZip(zip);
    const Bytes rewritten = writeZip(read);
    EXPECT_EQ(get16(rewritten, 8), 99);
    EXPECT_EQ(get32(rewritten, 14), 0x12345678u);
    auto back = readZip(rewritten);
    EXPECT_EQ(std::get<ZipEntryRef>(back[0].source)->unknownMethod, 99);

    // AE-2 stores no CRC, so such an entry cannot be copied without AES.
    Bytes aes;
    // The payload length 7 covers a 2-byte version, the 2 letters, 1 strength byte and a 2-byte
    // method. The version 2 is what makes this entry AE-2.
    put16(aes, 0x9901), put16(aes, 7), put16(aes, 2), putText(aes, "AE"), aes.push_back(3), put16(aes, 99);
    // Flag bit 0 marks the entry as encrypted. The AES field is placed in the local header only,
    // so the reader has to find it there.
    RawEntry ae2{.name = "secret", .data = Bytes(40, 1), .method = 99, .flags = 1, .localExtra = aes};
    auto encrypted = readZip(buildRawZip({ae2}));
    try {
        writeZip(encrypted);
        FAIL();
    } catch (const codecs::ArchiveFormatException& e) {
        EXPECT_EQ(e.message(), "zip: CRC32 of secret is unknown without AES");
    }
}

}  // namespace
}  // namespace ferro::zip
