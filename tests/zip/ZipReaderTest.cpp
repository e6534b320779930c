// The ZIP reader on hand-made archives: end record search, prepended data,
// name encodings, data descriptors, directories, encryption, lenient and
// strict parsing, content errors.
#include <gtest/gtest.h>

#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"
#include "zip/ZipCodecs.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "ZipTestSupport.h"

namespace ferro::zip {
namespace {

using namespace ferro::testing::zip;

RawEntry stored(const std::string& name, const std::string& content)
{
    RawEntry e{.name = name, .data = bytesOf(content)};
    e.crc = codecs::updateCrc32(e.data);
    return e;
}

Bytes twoEntries()
{
    return buildRawZip({stored("one.txt", "first"), stored("two.txt", "second")});
}

Bytes aesField(std::uint16_t vendorVersion, std::uint8_t strength, std::uint16_t method)
{
    Bytes extra;
    put16(extra, 0x9901), put16(extra, 7), put16(extra, vendorVersion), putText(extra, "AE"), extra.push_back(strength),
        put16(extra, method);
    return extra;
}

TEST(ZipReader, InputWithoutEndRecordIsEmpty)
{
    for (const Bytes& input : {bytesOf("PK\x03\x04"), bytesOf(std::string("PK\x03\x04", 4) + std::string(5000, 'x')),
                               Bytes{}, bytesOf("not a zip at all")})
        EXPECT_EQ(readZip(input).count(), 0u);
}

TEST(ZipReader, FindsTheEndRecordBehindCommentsAndGarbage)
{
    const struct {
        const char* label;
        std::string comment;
        std::size_t garbage;
    } cases[] = {
        {"no comment", "", 0},
        {"longest comment", std::string(65535, 'c'), 0},
        {"comment holding a fake end signature", std::string("PK\x05\x06", 4) + std::string(30, 'z'), 0},
        {"garbage after the end record", "", 100},
        {"a lot of garbage", "", 70000},
    };
    for (const auto& c : cases) {
        Bytes zip = buildRawZip({stored("one.txt", "first"), stored("two.txt", "second")}, c.comment);
        zip.insert(zip.end(), c.garbage, 0xAA);
        auto archive = readZip(zip);
        EXPECT_EQ(namesOf(archive), (std::vector<std::string>{"one.txt", "two.txt"})) << c.label;
    }
}

TEST(ZipReader, PrependedDataIsShiftedOver)
{
    Bytes zip(4096, 0x5A);
    const Bytes archive = twoEntries();
    zip.insert(zip.end(), archive.begin(), archive.end());
    auto read = readZip(zip);
    ASSERT_EQ(read.count(), 2u);
    EXPECT_EQ(contentText(read[0]), "first");
    EXPECT_EQ(contentText(read[1]), "second");
}

TEST(ZipReader, NameEncodings)
{
    // 0x81 is "ü" in code page 437; the same name in UTF-8 reads the same.
    auto cp437 = readZip(buildRawZip({stored("\x81"
                                             "ber",
                                             "x")}));
    EXPECT_EQ(cp437[0].name, "über");
    auto utf8 = readZip(buildRawZip({stored("über", "x")}));
    EXPECT_EQ(utf8[0].name, "über");

    // Info-ZIP Unicode path: used only when its CRC matches the raw name.
    auto unicodeField = [](const std::string& raw, const std::string& path, std::uint32_t crc) {
        Bytes extra;
        put16(extra, 0x7075), put16(extra, 5 + path.size()), extra.push_back(1), put32(extra, crc),
            putText(extra, path);
        RawEntry e = stored(raw, "x");
        e.centralExtra = extra;
        return readZip(buildRawZip({e}))[0].name;
    };
    EXPECT_EQ(unicodeField("caf?", "café", codecs::updateCrc32(bytesOf("caf?"))), "café");
    EXPECT_EQ(unicodeField("caf?", "café", 1234), "caf?");

    // A header full of such fields (the name's CRC-32 is taken once for all
    // of them): the last one that matches wins, the others are passed over.
    const std::string raw(2000, '?');
    const std::uint32_t crc = codecs::updateCrc32(bytesOf(raw));
    Bytes extra;
    for (int i = 0; extra.size() < 60000; ++i) {
        const std::string path = "n" + std::to_string(i);
        put16(extra, 0x7075), put16(extra, 5 + path.size()), extra.push_back(1), put32(extra, i % 3 ? crc : crc ^ 1),
            putText(extra, path);
    }
    RawEntry e = stored(raw, "x");
    e.centralExtra = extra;
    const Bytes zip = buildRawZip({e});
    const std::string last = readZip(zip)[0].name;
    EXPECT_EQ(last.substr(0, 1), "n");
    EXPECT_NE(std::stoi(last.substr(1)) % 3, 0);
    EXPECT_EQ(listZipEntryNames(zip).at(0).name, last);
}

TEST(ZipReader, LaterDuplicateReplacesEarlierInPlace)
{
    auto read = readZip(buildRawZip({stored("a", "1"), stored("b", "2"), stored("a", "3")}));
    ASSERT_EQ(namesOf(read), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(contentText(read[0]), "3");
}

TEST(ZipReader, DataDescriptors)
{
    const std::uint32_t sig = 0x08074B50;
    // With signature; the central directory's zero sizes come from the descriptor.
    RawEntry withSig = stored("with.txt", "content");
    withSig.flags = 0x0008;
    withSig.localSizesZero = true;
    put32(withSig.afterData, sig), put32(withSig.afterData, withSig.crc), put32(withSig.afterData, 7),
        put32(withSig.afterData, 7);
    // Without signature, its CRC-32 equal to the signature value: the sizes
    // after it tell it apart.
    RawEntry noSig = stored("nosig.txt", "payload");
    noSig.flags = 0x0008;
    noSig.crc = sig;
    put32(noSig.afterData, sig), put32(noSig.afterData, 7), put32(noSig.afterData, 7);
    put32(noSig.afterData, 0xDEADBEEF);  // the next bytes (padding) must not be taken as sizes
    auto read = readZip(buildRawZip({withSig, noSig}));
    ASSERT_EQ(read.count(), 2u);
    EXPECT_EQ(read[0].crc32, withSig.crc);
    EXPECT_EQ(contentText(read[0]), "content");
    EXPECT_EQ(read[1].crc32, sig);
    EXPECT_EQ(read[1].size, 7u);
    EXPECT_EQ(contentText(read[1]), "payload");
}

TEST(ZipReader, DirectoriesByNameOrAttributes)
{
    RawEntry unixDir = stored("unixdir", "");
    unixDir.versionMadeBy = 3 << 8 | 30;
    unixDir.externalAttributes = 040755u << 16;
    RawEntry dosDir = stored("DOSDIR", "");
    dosDir.externalAttributes = 0x10;
    RawEntry slash = stored("slash/", "");
    RawEntry file = stored("file", "x");
    file.versionMadeBy = 3 << 8 | 30;
    file.externalAttributes = 0100600u << 16;
    auto read = readZip(buildRawZip({unixDir, dosDir, slash, file}));
    ASSERT_EQ(read.count(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(read[i].isFile) << read[i].name;
        EXPECT_EQ(read[i].size, 0u);
    }
    EXPECT_EQ(read[0].mode, 040755);
    EXPECT_EQ(read[1].mode, 493);
    EXPECT_TRUE(read[3].isFile);
    EXPECT_EQ(read[3].mode, 0100600);
}

TEST(ZipReader, SymbolicLinkTargetIsReadWhileListing)
{
    RawEntry link = stored("link", "dir/target");
    link.versionMadeBy = 3 << 8 | 30;
    link.externalAttributes = 0120777u << 16;
    auto read = readZip(buildRawZip({link}));
    ASSERT_TRUE(read[0].isSymlink());
    EXPECT_EQ(*read[0].symlinkTarget, "dir/target");
}

RawEntry unixLink(RawEntry e)
{
    e.versionMadeBy = 3 << 8 | 30;
    e.externalAttributes = 0120777u << 16;
    return e;
}

// One link whose target cannot (or must not) be read costs neither the
// listing nor the names around it: it is listed by name as a plain file.
TEST(ZipReader, UnreadableSymbolicLinkIsListedByNameAsAPlainFile)
{
    RawEntry encrypted = unixLink(stored("link", std::string(30, 'x')));
    encrypted.flags = 1;
    RawEntry aes = unixLink(stored("link", std::string(40, 'x')));
    aes.flags = 1, aes.method = 99, aes.localExtra = aesField(2, 3, 8);
    RawEntry overDeclared = unixLink(stored("link", ""));
    overDeclared.method = 8;
    overDeclared.data = detail::compressEntry(CompressionType::deflate, bytesOf(std::string(5000, 'a')));
    overDeclared.uncompressedSize = 10;
    RawEntry damaged = unixLink(stored("link", ""));
    damaged.method = 8;
    damaged.data = bytesOf("\xFF\xFF\xFF\xFF");
    damaged.uncompressedSize = 10;
    // Paths stop at 4 KiB: a longer target is not decoded at all.
    RawEntry overLong = unixLink(stored("link", std::string(4097, 'a')));

    const struct Case {
        const char* what;
        RawEntry link;
        bool strictRaises;
    } cases[] = {
        {"ZipCrypto-encrypted target", encrypted, true},     {"AES-encrypted target", aes, true},
        {"target larger than declared", overDeclared, true}, {"damaged target", damaged, true},
        {"target longer than a path", overLong, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes zip = buildRawZip({stored("a.txt", "a"), c.link, stored("z.txt", "z")});
        auto read = readZip(zip);
        ASSERT_EQ(namesOf(read), (std::vector<std::string>{"a.txt", "link", "z.txt"}));
        EXPECT_TRUE(read[1].isFile);
        EXPECT_FALSE(read[1].isSymlink());
        if (c.strictRaises)
            EXPECT_THROW(readZip(zip, {.strict = true}), codecs::ArchiveFormatException);
        else
            EXPECT_NO_THROW(readZip(zip, {.strict = true}));
    }
}

// The names listing agrees with a full read on names, order, kinds and the
// replacing of duplicates, while it reads nothing past the central
// directory: here every local header is gone, yet the names are all there.
TEST(ZipReader, NamesListingMatchesAFullReadFromTheDirectoryAlone)
{
    RawEntry unixDir = stored("unix-dir", "");
    unixDir.versionMadeBy = 3 << 8 | 30, unixDir.externalAttributes = 040755u << 16;
    RawEntry dosDir = stored("DOSDIR", "");
    dosDir.externalAttributes = 0x10;
    RawEntry fileThenDir = stored("x", "1");
    RawEntry dirNamedX = unixDir;
    dirNamedX.name = "x";
    RawEntry encryptedLink = unixLink(stored("link", std::string(30, 'x')));
    encryptedLink.flags = 1;

    const std::vector<std::vector<RawEntry>> archives = {
        {stored("a", "1"), stored("b", "2"), stored("a", "3")},
        {unixDir, dosDir, stored("slash/", ""), stored("f", "x")},
        {fileThenDir, stored("y", "2"), dirNamedX},
        {encryptedLink, unixLink(stored("ok", "target")),
         stored("\x81"
                "ber",
                "x")},
    };
    for (const auto& entries : archives) {
        const Bytes zip = buildRawZip(entries);
        const Archive full = readZip(zip);
        const std::vector<ZipEntryName> names = listZipEntryNames(zip);
        ASSERT_EQ(names.size(), full.count());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(names[i].name, full[i].name);
            EXPECT_EQ(names[i].isFile, full[i].isFile) << full[i].name;
        }
        // The streamed walk of the command line gives the same names.
        std::vector<std::string> walked;
        forEachEntryName(zip, [&](const std::string& name, bool) {
            walked.push_back(name);
            return true;
        });
        ASSERT_EQ(walked.size(), full.count());
        for (std::size_t i = 0; i < walked.size(); ++i)
            EXPECT_EQ(walked[i], full[i].name);
        // Wipe everything before the central directory.
        Bytes headless = zip;
        std::fill(headless.begin(), headless.begin() + get32(zip, zip.size() - 6), 0);
        const std::vector<ZipEntryName> again = listZipEntryNames(headless);
        ASSERT_EQ(again.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(again[i].name, names[i].name);
    }
}

TEST(ZipReader, TimesFromExtendedTimestampOrDos)
{
    RawEntry dos = stored("dos", "x");
    dos.dosDate = (2020 - 1980) << 9 | 6 << 5 | 15;
    dos.dosTime = 12 << 11 | 30 << 5 | 5;
    RawEntry ut = dos;
    ut.name = "ut";
    put16(ut.localExtra, 0x5455), put16(ut.localExtra, 5), ut.localExtra.push_back(1), put32(ut.localExtra, 1234567890);
    auto read = readZip(buildRawZip({dos, ut}));
    EXPECT_EQ(read[0].lastModTime(), 1592224210);  // 2020-06-15 12:30:10 UTC
    EXPECT_EQ(read[1].lastModTime(), 1234567890);
}

void expectContentError(ArchiveEntry& entry, const std::string& message, bool password)
{
    try {
        readContent(entry);
        FAIL() << "content of " << entry.name << " was read";
    } catch (const codecs::ArchivePasswordException& e) {
        EXPECT_TRUE(password);
        EXPECT_EQ(e.message(), message);
    } catch (const codecs::ArchiveFormatException& e) {
        EXPECT_FALSE(password);
        EXPECT_EQ(e.message(), message);
    }
}

TEST(ZipReader, EncryptedAndUnsupportedEntriesAreListedButNotRead)
{
    RawEntry zipCrypto = stored("classic", std::string(30, 'x'));
    zipCrypto.flags = 1;
    RawEntry aes = stored("aes", std::string(40, 'x'));
    aes.flags = 1, aes.method = 99, aes.localExtra = aesField(2, 3, 8);
    RawEntry aesShort = stored("short", std::string(20, 'x'));  // 16-byte salt + 2 + fewer than 10
    aesShort.flags = 1, aesShort.method = 99, aesShort.localExtra = aesField(1, 3, 8);
    RawEntry unknown = stored("odd", "data");
    unknown.method = 77;
    auto read = readZip(buildRawZip({zipCrypto, aes, aesShort, unknown}));
    ASSERT_EQ(namesOf(read), (std::vector<std::string>{"classic", "aes", "short", "odd"}));
    EXPECT_EQ(std::get<ZipEntryRef>(read[1].source)->encryption, ZipEncryptionMode::aes);
    EXPECT_EQ(read[1].compression, CompressionType::deflate);
    EXPECT_FALSE(read[1].crc32.has_value());  // AE-2 stores none
    expectContentError(read[0], "zip: wrong or missing password for classic", true);
    expectContentError(read[1], "password error", true);
    expectContentError(read[2], "zip: content of short is truncated", false);
    expectContentError(read[3], "zip: unsupported compression method for odd", false);
}

TEST(ZipReader, LenientParseKeepsWhatItReadStrictRaises)
{
    const Bytes whole = twoEntries();
    // Cut the second central header short: the first entry survives.
    Bytes damaged = whole;
    const std::size_t secondHeader = get32(whole, whole.size() - 6) + 46 + 7;
    damaged[secondHeader + 28] = 0xFF;  // name length far past the directory
    damaged[secondHeader + 29] = 0x7F;
    EXPECT_EQ(namesOf(readZip(damaged)).at(0), "one.txt");
    EXPECT_THROW(readZip(damaged, {.strict = true}), codecs::ArchiveFormatException);

    // A ZIP64 locator pointing nowhere.
    Bytes locator = whole;
    Bytes loc;
    put32(loc, 0x07064B50), put32(loc, 0), put64(loc, 3), put32(loc, 1);
    locator.insert(locator.end() - 22, loc.begin(), loc.end());
    EXPECT_EQ(readZip(locator).count(), 0u);
    try {
        readZip(locator, {.strict = true});
        FAIL();
    } catch (const codecs::ArchiveFormatException& e) {
        EXPECT_EQ(e.message(), "Invalid zip64 end of central directory offset");
    }
}

TEST(ZipReader, ContentChecks)
{
    Archive archive;
    const std::string text(10000, 'q');
    archive.addEntry(ArchiveEntry("big", text.size(), BytesContent{sharedOf(text)}));
    Bytes zip = writeZip(archive);

    // A declared size smaller than the content caps the decoder.
    Bytes understated = zip;
    const std::size_t central = get32(zip, zip.size() - 6);
    understated[central + 24] = 100, understated[central + 25] = 0;
    understated[central + 26] = 0, understated[central + 27] = 0;
    auto capped = readZip(understated);
    EXPECT_THROW(readContent(capped[0]), codecs::OutputLimitException);

    // Verify mode checks the CRC-32; a flipped CRC in both headers is reported.
    Bytes badCrc = zip;
    badCrc[14] ^= 1;
    badCrc[central + 16] ^= 1;
    EXPECT_EQ(contentText(readZip(badCrc)[0]), text);
    auto verified = readZip(badCrc, {.verify = true});
    EXPECT_THROW(readContent(verified[0]), codecs::IntegrityException);

    // Corrupt deflate data is a format error, not an empty content.
    Bytes corrupt = zip;
    corrupt[30 + 3] = 0xFF, corrupt[30 + 4] = 0xFF, corrupt[30 + 5] = 0xFF;
    auto broken = readZip(corrupt);
    EXPECT_THROW(readContent(broken[0]), codecs::ArchiveFormatException);
}

// ZIP LZMA (method 14) takes its dictionary size from the entry. What the
// entry can need (the declared size, at most the entry's size) is held to
// the 256 MiB of .xz; a larger declared dictionary on a smaller entry reads.
TEST(ZipReader, LzmaDictionaryIsCappedLikeXz)
{
    // "abc" 20 times, as Python's zipfile stores it with LZMA (8 MiB dictionary).
    const Bytes fixture = readFile(std::filesystem::path(FERRO_SOURCE_DIR) / "tests/data/zip/py.zip");
    Archive source = readZip(fixture);
    const Bytes stored = readEntryContent(*std::get<ZipEntryRef>(source[3].source), true);
    ASSERT_EQ(stored.size() > 9 && stored[4] == 0x5D, true);
    std::string expected;
    for (int k = 0; k < 20; ++k)
        expected += "abc";
    const struct {
        std::uint32_t dictionary;
        std::uint32_t declaredSize;
        bool refused;  // for its dictionary
    } cases[] = {
        {0xFFFFFFFF, 60, false},               // 4 GiB declared, 60 bytes needed
        {0xFFFFFFFF, 300u << 20, true},        // the entry could need 300 MiB
        {(256u << 20) + 1, 0xFFFFFFF0, true},  // just over the cap
        {256u << 20, 0xFFFFFFF0, false},       // the cap itself
        {0x00800000, 60, false},               // as stored
    };
    for (const auto& c : cases) {
        RawEntry e{.name = "l.txt", .data = stored, .method = 14};
        e.data[5] = c.dictionary & 0xFF, e.data[6] = (c.dictionary >> 8) & 0xFF;
        e.data[7] = (c.dictionary >> 16) & 0xFF, e.data[8] = c.dictionary >> 24;
        e.uncompressedSize = c.declaredSize;
        e.crc = codecs::updateCrc32(bytesOf(expected));
        Archive archive = readZip(buildRawZip({e}));
        const std::string refusal = contentRefusal(archive[0]);
        const bool byDictionary = refusal.find("dictionary") != std::string::npos;
        EXPECT_EQ(byDictionary, c.refused) << c.dictionary << " " << c.declaredSize << ": " << refusal;
        if (c.refused)
            EXPECT_EQ(refusal,
                      "The LZMA dictionary of l.txt (" + std::to_string(c.dictionary) +
                          " bytes) is larger than the 256 MiB supported");
        else if (c.declaredSize == 60)
            EXPECT_EQ(contentText(archive[0]), expected);
    }
}

// Archives made by other tools, committed under tests/data/zip (see its README).
TEST(ZipReader, FixturesFromOtherTools)
{
    const std::string hello = "hello hello hello\n";
    const struct {
        const char* file;
        std::vector<std::string> names;
        const char* passwordMessage;  // nullptr: every file entry reads back
    } cases[] = {
        {"plain.zip", {"h.txt", "lnk", "d/", "d/y"}, nullptr},
        {"z64.zip", {"h.txt"}, nullptr},
        {"stream.zip", {"-"}, nullptr},
        {"ours.zip", {"h.txt", "y"}, nullptr},
        {"aes.zip", {"h.txt"}, "password error"},
        {"zipcrypto.zip", {"h.txt"}, "zip: wrong or missing password for h.txt"},
    };
    for (const auto& c : cases) {
        Archive archive = readZip(readFile(std::filesystem::path(FERRO_SOURCE_DIR) / "tests/data/zip" / c.file),
                                  {.strict = true, .verify = true});
        EXPECT_EQ(namesOf(archive), c.names) << c.file;
        ArchiveEntry& first = archive[0];
        EXPECT_EQ(first.size, hello.size()) << c.file;
        if (c.passwordMessage) {
            expectContentError(first, c.passwordMessage, true);
        } else {
            EXPECT_EQ(contentText(first), hello) << c.file;
        }
    }
    Archive plain = readZip(readFile(std::filesystem::path(FERRO_SOURCE_DIR) / "tests/data/zip/plain.zip"));
    EXPECT_EQ(plain[1].symlinkTarget, "h.txt");
    EXPECT_FALSE(plain[2].isFile);
    EXPECT_EQ(contentText(plain[3]), "x");
}

TEST(ZipReader, PythonFixtureWithEveryMethod)
{
    Archive archive = readZip(readFile(std::filesystem::path(FERRO_SOURCE_DIR) / "tests/data/zip/py.zip"),
                              {.strict = true, .verify = true});
    ASSERT_EQ(namesOf(archive), (std::vector<std::string>{"s.txt", "d.txt", "b.txt", "l.txt"}));
    const CompressionType methods[] = {CompressionType::none, CompressionType::deflate, CompressionType::bzip2,
                                       CompressionType::lzma};
    const int repeats[] = {10, 50, 20, 20};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(archive[i].compression, methods[i]);
        std::string expected;
        for (int k = 0; k < repeats[i]; ++k)
            expected += "abc";
        EXPECT_EQ(contentText(archive[i]), expected) << archive[i].name;
    }
}

}  // namespace
}  // namespace ferro::zip
