// Interop: archives written here pass unzip, zipinfo, 7z and Python's zipfile;
// archives written by zip, 7z and Python read here with their names, sizes
// and CRCs. A test whose tool is missing is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include "codecs/Checksums.h"
#include "codecs/CodecErrors.h"
#include "codecs/Deflate.h"
#include "core/LockPlaintext.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "ZipTestSupport.h"

namespace ferro::zip {
namespace {

using namespace ferro::testing::zip;

// Files of several kinds: text, incompressible, empty, a non-ASCII name.
std::vector<core::ChosenFile> sampleFiles()
{
    // The size is expected as a literal further down: 20000 lines with 6 fixed bytes make 120000,
    // and the digits of 0 to 19999 add 88890, in all 208890. Changing the loop means changing
    // those expectations.
    std::string text, noise;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i)
        noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    // Other tests pick files by position. The fifth repeats the first name on purpose, so that
    // building the lock has to rename it to "text (2).txt"; tests that write the samples to disk
    // stop after four, or it would overwrite text.txt.
    return {{"text.txt", sharedOf(text)},
            {"noise.bin", sharedOf(noise)},
            {"empty", sharedOf("")},
            {"Grüße.txt", sharedOf("hallo")},
            {"text.txt", sharedOf("second text")}};
}

TEST(ZipInterop, WrittenHerePassesTheTools)
{
    TempDir dir;
    const auto zipPath = dir / "lock.zip";
    writeFile(zipPath, core::buildLockPlaintext(sampleFiles()));

    if (haveTool("unzip")) {
        auto r = run("unzip -t " + quoted(zipPath));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("No errors detected"), std::string::npos) << r.output;
    }
    if (haveTool("zipinfo")) {
        auto r = run("zipinfo " + quoted(zipPath));
        EXPECT_EQ(r.status, 0) << r.output;
        // In zipinfo's columns, "bx" is a binary entry with an extra field and no data descriptor,
        // and "defN" is normal deflate. The spacing is part of the match.
        for (const char* line : {"rw-r--r--  2.0 fat   208890 bx defN", "text (2).txt", "5 files"})
            EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    }
    if (haveTool("7z")) {
        auto r = run("7z t " + quoted(zipPath));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Everything is Ok"), std::string::npos) << r.output;
    }
    // Placed after the other tools' checks, so that a missing Python does not keep those from
    // running.
    REQUIRE_TOOL("python3");
    auto r = run("python3 -c \"import zipfile,sys,time\n"
                 "z=zipfile.ZipFile(sys.argv[1])\n"
                 "assert z.testzip() is None\n"
                 "for i in z.infolist():\n"
                 "  print(i.filename, i.file_size, oct(i.external_attr>>16), i.flag_bits, i.compress_type)\n"
                 "\" " +
                 quoted(zipPath));
    ASSERT_EQ(r.status, 0) << r.output;
    // Flag 2048 is 0x800, the mark for UTF-8 names, set here for plain ASCII names as well. Method
    // 8 is deflate, which the empty file gets too. The last size is that of "second text", 11
    // bytes.
    EXPECT_EQ(r.output,
              "text.txt 208890 0o644 2048 8\nnoise.bin 200000 0o644 2048 8\nempty 0 0o644 2048 8\n"
              "Grüße.txt 5 0o644 2048 8\ntext (2).txt 11 0o644 2048 8\n");
}

TEST(ZipInterop, TimesAndDirectoriesAsPythonSeesThem)
{
    REQUIRE_TOOL("python3");
    Archive archive;
    ArchiveEntry file("docs/report.txt", 3, BytesContent{sharedOf("abc")});
    // Python's date_time comes from the DOS fields, which count seconds in steps of two. The 20
    // seconds here are even and come back exactly; an odd second would not.
    file.setLastModTime(1700000000);  // 2023-11-14 22:13:20 UTC; the tests run with TZ=UTC
    archive.addEntry(file);
    // 493 is 0755 in octal: 7 * 64 + 5 * 8 + 5. The name is given without a slash, and the listing
    // below expects the writer to add it, since Python's is_dir() goes by that slash.
    ArchiveEntry dir("docs", 0, {}, false, 493);
    dir.setLastModTime(1700000000);
    archive.addEntry(dir);
    TempDir tmp;
    writeFile(tmp / "t.zip", writeZip(archive));
    auto r = run("python3 -c \"import zipfile,sys\n"
                 "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.date_time, i.is_dir(), "
                 "oct(i.external_attr >> 16), i.external_attr & 0xFFFF)\n"
                 "\" " +
                 quoted(tmp / "t.zip"));
    // The last number is the low half of the external attributes: 16 is the DOS directory bit. The
    // file was given no mode and is expected with 0644.
    EXPECT_EQ(r.output,
              "docs/report.txt (2023, 11, 14, 22, 13, 20) False 0o644 0\n"
              "docs/ (2023, 11, 14, 22, 13, 20) True 0o755 16\n");
}

TEST(ZipInterop, Zip64EndRecordsReadByPython)
{
    REQUIRE_TOOL("python3");
    Archive archive;
    // The plain end record counts entries in 16 bits, and its highest value, 65535, refers the
    // reader to the ZIP64 record. 65536 is therefore a count that cannot be written without it.
    for (int i = 0; i < 65536; ++i)
        archive.addEntry(ArchiveEntry("e" + std::to_string(i), 1, BytesContent{sharedOf("x")}));
    TempDir dir;
    writeFile(dir / "many.zip", writeZip(archive));
    // Reading the last entry as well as counting the names shows that the offsets hold up to the
    // end of the directory.
    auto r = run("python3 -c \"import zipfile,sys\n"
                 "z=zipfile.ZipFile(sys.argv[1]); n=z.namelist(); print(len(n), n[-1], z.read(n[-1]))\n"
                 "\" " +
                 quoted(dir / "many.zip"));
    EXPECT_EQ(r.output, "65536 e65535 b'x'\n");
}

// Names, sizes and CRCs of every entry as Python sees them, for comparison.
std::string pythonListing(const std::filesystem::path& zip)
{
    // Without flag 0x800 Python decodes a name as code page 437. Encoding it back restores the raw
    // bytes, which are then read as UTF-8; 'replace' keeps an invalid name from ending the script.
    // The line format must stay the same as in ourListing, as the two are compared as text.
    return run("python3 -c \"import zipfile,sys\n"
               "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
               "  n = i.filename if i.flag_bits & 0x800 else i.filename.encode('cp437').decode('utf-8', 'replace')\n"
               "  print(n, i.file_size, '%08x' % i.CRC)\n"
               "\" " +
               quoted(zip))
        .output;
}

std::string ourListing(const Bytes& bytes)
{
    std::string out;
    char crc[16];
    for (const auto& e : readZip(bytes)) {
        // Eight hex digits and the terminator fit the buffer. An entry without a CRC is printed as
        // 00000000.
        std::snprintf(crc, sizeof crc, "%08x", e.crc32.value_or(0));
        out += e.name + " " + std::to_string(e.size) + " " + crc + "\n";
    }
    return out;
}

void expectContentMatches(const std::filesystem::path& zip, Archive& archive, const std::filesystem::path& files)
{
    for (auto& e : archive) {
        // Directories have no content to compare. Reading a link's path on disk would follow it
        // and give the target file's bytes, while the archive holds the target's path.
        if (!e.isFile || e.isSymlink())
            continue;
        EXPECT_EQ(*readContent(e), readFile(files / e.name)) << zip << ": " << e.name;
    }
}

TEST(ZipInterop, ReadsArchivesOfInfoZip)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    TempDir dir;
    std::filesystem::create_directories(dir / "src/sub");
    const auto files = sampleFiles();
    for (std::size_t i = 0; i < 4; ++i)
        writeFile(dir / ("src/" + files[i].name), *files[i].bytes);
    writeFile(dir / "src/sub/inner.txt", bytesOf("inner"));
    // The target is relative, so it resolves inside src, and this same text is expected back as
    // symlinkTarget.
    std::filesystem::create_symlink("text.txt", dir / "src/link");
    const std::string cd = "cd " + quoted(dir / "src") + " && ";
    // With -y zip stores the link itself; without it, the archive would hold a second copy of
    // text.txt under the link's name.
    ASSERT_EQ(run(cd + "zip -qr -y ../plain.zip .").status, 0);
    // -fz forces ZIP64 fields even though these small files do not need them.
    ASSERT_EQ(run(cd + "zip -qr -y -fz ../z64.zip .").status, 0);
    ASSERT_EQ(run(cd + "echo 'an archive comment' | zip -qr -y -z ../comment.zip .").status, 0);
    // Both input and output are pipes, so zip cannot go back to fill in the local header; CRC and
    // sizes follow the data in a descriptor.
    ASSERT_EQ(run(cd + "cat text.txt | zip -q - - > ../stream.zip").status, 0);

    for (const char* name : {"plain.zip", "z64.zip", "comment.zip", "stream.zip"}) {
        const Bytes bytes = readFile(dir / name);
        EXPECT_EQ(ourListing(bytes), pythonListing(dir / name)) << name;
        auto archive = readZip(bytes, {.strict = true, .verify = true});
        EXPECT_GE(archive.count(), 1u) << name;
        // The streamed entry is named "-" and has no file in src, so its content is compared with
        // text.txt after the loop.
        if (std::string(name) != "stream.zip")
            expectContentMatches(dir / name, archive, dir / "src");
    }
    auto streamed = readZip(readFile(dir / "stream.zip"), {.verify = true});
    ASSERT_EQ(streamed.count(), 1u);
    EXPECT_EQ(*readContent(streamed[0]), *files[0].bytes);
    auto plain = readZip(readFile(dir / "plain.zip"));
    const ArchiveEntry* link = entryNamed(plain, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->symlinkTarget, "text.txt");
    const ArchiveEntry* sub = entryNamed(plain, "sub/");
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->isFile);

    // Data prepended (offsets not adjusted) and garbage after the end record.
    const Bytes original = readFile(dir / "plain.zip");
    // Every offset in the archive is now 3000 too small: a local header recorded at 0 stands at
    // 3000. The reader has to work out this shift by itself.
    Bytes shifted(3000 + original.size(), 0x11);
    std::copy(original.begin(), original.end(), shifted.begin() + 3000);
    Bytes trailing = original;
    // The end record no longer ends the file, so the search for it must get past 100 foreign
    // bytes.
    trailing.insert(trailing.end(), 100, 0x22);
    for (const Bytes& variant : {shifted, trailing}) {
        auto archive = readZip(variant, {.verify = true});
        EXPECT_EQ(namesOf(archive), namesOf(plain));
        for (auto& e : archive)
            if (e.isFile && !e.isSymlink())
                EXPECT_EQ(*readContent(e), readFile(dir / ("src/" + e.name))) << e.name;
    }
}

TEST(ZipInterop, ReadsArchivesOf7zIncludingAes)
{
    REQUIRE_TOOL("7z");
    TempDir dir;
    const auto files = sampleFiles();
    for (std::size_t i = 0; i < 4; ++i)
        writeFile(dir / files[i].name, *files[i].bytes);
    const std::string cd = "cd " + quoted(dir.path()) + " && ";
    ASSERT_EQ(run(cd + "7z a -tzip plain.zip text.txt noise.bin empty >/dev/null").status, 0);
    // ZIP encryption of this kind covers the content but not the directory, so names and sizes can
    // be checked below without the password.
    ASSERT_EQ(run(cd + "7z a -tzip -pSecret -mem=AES256 aes.zip text.txt noise.bin >/dev/null").status, 0);

    auto plain = readZip(readFile(dir / "plain.zip"), {.strict = true, .verify = true});
    ASSERT_EQ(plain.count(), 3u);
    for (auto& e : plain)
        EXPECT_EQ(*readContent(e), readFile(dir / e.name)) << e.name;

    auto aes = readZip(readFile(dir / "aes.zip"));
    ASSERT_EQ(aes.count(), 2u);
    EXPECT_NE(entryNamed(aes, "text.txt"), nullptr);
    EXPECT_NE(entryNamed(aes, "noise.bin"), nullptr);
    for (auto& e : aes) {
        EXPECT_EQ(e.size, readFile(dir / e.name).size());
        EXPECT_EQ(std::get<ZipEntryRef>(e.source)->encryption, ZipEncryptionMode::aes);
        // No password was given. The type matters: a caller must be able to tell this from damaged
        // data, which raises a format error.
        EXPECT_THROW(readContent(e), codecs::ArchivePasswordException) << e.name;
    }
}

TEST(ZipInterop, ReadsArchivesOfPython)
{
    REQUIRE_TOOL("python3");
    TempDir dir;
    // The first entry takes zipfile's default, stored, and the trailing slash makes the third a
    // directory. The comment puts 14 bytes after the end record's fixed part.
    auto r = run("python3 -c \"import zipfile,sys\n"
                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                 "  z.writestr('stored.txt', 'abc' * 100)\n"
                 "  z.writestr('deflated.txt', 'abc' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n"
                 "  z.writestr('dir/', '')\n"
                 "  z.comment = b'python comment'\n"
                 "\" " +
                 quoted(dir / "py.zip"));
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes bytes = readFile(dir / "py.zip");
    EXPECT_EQ(ourListing(bytes), pythonListing(dir / "py.zip"));
    auto archive = readZip(bytes, {.strict = true, .verify = true});
    ASSERT_EQ(archive.count(), 3u);
    std::string abc;
    for (int i = 0; i < 1000; ++i)
        abc += "abc";
    EXPECT_EQ(contentText(archive[1]), abc);
    EXPECT_FALSE(archive[2].isFile);
}

TEST(ZipInterop, RewrittenReadArchivePassesUnzip)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("unzip");
    TempDir dir;
    writeFile(dir / "a.txt", bytesOf(std::string(5000, 'a')));
    writeFile(dir / "b.txt", bytesOf("bee"));
    ASSERT_EQ(run("cd " + quoted(dir.path()) + " && zip -q -0 stored.zip a.txt && zip -q -9 stored.zip b.txt").status,
              0);
    // The stored entry is deflated with a data descriptor; the deflated one is copied.
    auto read = readZip(readFile(dir / "stored.zip"));
    // The changed method makes the writer decode the stored content and compress it anew instead
    // of copying it.
    read[0].compression = CompressionType::deflate;
    writeFile(dir / "rewritten.zip", writeZip(read));
    auto r = run("unzip -t " + quoted(dir / "rewritten.zip"));
    EXPECT_EQ(r.status, 0) << r.output;
    // The listing holds name, size and CRC but not the method, so it must be the same before and
    // after although a.txt is now compressed differently.
    if (haveTool("python3"))
        EXPECT_EQ(pythonListing(dir / "rewritten.zip"), pythonListing(dir / "stored.zip"));
}

TEST(ZipInterop, FerroCodecTool)
{
    const std::string tool = ferroCodecTool();
    if (tool.empty())
        GTEST_SKIP() << "ferro-codec is not built";
    TempDir dir;
    writeFile(dir / "a.txt", bytesOf("alpha alpha alpha"));
    writeFile(dir / "b.bin", Bytes(70000, 0x42));
    const std::string a = quoted(dir / "a.txt"), b = quoted(dir / "b.bin"), z = quoted(dir / "out.zip");

    // a.txt is given twice, so the second one must be listed as "a (2).txt". Its size is 17: three
    // words of 5 letters and two spaces.
    ASSERT_EQ(run(tool + " zip-write " + z + " " + a + " " + b + " " + a).status, 0);
    auto list = run(tool + " zip-list " + z);
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("a.txt\tdeflate\t17\t"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("a (2).txt\tdeflate\t17\t"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("b.bin\tdeflate\t70000\t"), std::string::npos) << list.output;
    EXPECT_EQ(run(tool + " zip-test " + z).status, 0);

    // The status is that of cmp, so a failure earlier in the pipe shows up as missing or different
    // bytes.
    auto roundTrip = run(tool + " encode deflate --level 1 < " + b + " | " + tool + " decode deflate | cmp - " + b);
    EXPECT_EQ(roundTrip.status, 0) << roundTrip.output;
    // The first byte, 'n', is 0x6E. Its lowest bit, 0, says more blocks follow, and the next two,
    // 11, give block type 3, which DEFLATE reserves, so decoding fails at once.
    auto corrupt = run("printf 'not deflate' | " + tool + " decode deflate");
    EXPECT_NE(corrupt.status, 0);
    EXPECT_NE(corrupt.output.find("Invalid DEFLATE data"), std::string::npos) << corrupt.output;
    // The status is the raw wait status, with the exit code in its upper byte, so it has to be
    // unpacked before it is compared with 2. Tests that ask just for success can compare it with 0
    // directly.
    EXPECT_EQ(WEXITSTATUS(run(tool + " encode lz4 < " + a).status), 2);
}

RawEntry storedEntry(const std::string& name, const std::string& text)
{
    RawEntry e;
    e.name = name;
    e.data = bytesOf(text);
    // Taken from the same bytes that are stored, so the entry passes until a test changes a field.
    e.crc = codecs::updateCrc32(e.data);
    return e;
}

// zip-test reports every entry and fails a run that left any untested: an
// unsupported link between good files, a wrong CRC, encryption, a damaged
// local header.
TEST(ZipInterop, FerroCodecZipTestReportsEachEntryAndFailsWhatItCannotTest)
{
    const std::string tool = ferroCodecTool();
    if (tool.empty())
        GTEST_SKIP() << "ferro-codec is not built";
    TempDir dir;
    RawEntry link = storedEntry("link", "a.txt");
    link.method = 99;
    // The upper byte 3 names Unix as the host, which gives the upper 16 bits of the attributes
    // their meaning as a mode: 0120000 for a link plus 0777.
    link.versionMadeBy = 3 << 8 | 30, link.externalAttributes = 0120777u << 16;
    RawEntry badCrc = storedEntry("bad-crc", "x");
    // The data stays intact, so nothing but the CRC comparison can fail.
    badCrc.crc ^= 1;
    // Bit 0 of the flags marks encryption. The 16 bytes leave room for the 12-byte header that
    // traditional ZIP encryption puts before the data, so the entry is not simply too short.
    RawEntry encrypted = storedEntry("secret", "0123456789abcdef");
    encrypted.flags = 1;
    const struct {
        const char* name;
        std::vector<RawEntry> entries;
        std::string output;
    } cases[] = {
        {"all good", {storedEntry("a.txt", "alpha"), storedEntry("b.txt", "beta")}, "a.txt\tOK\nb.txt\tOK\n"},
        {"unknown method between good entries",
         {storedEntry("a.txt", "alpha"), link, storedEntry("b.txt", "beta")},
         "a.txt\tOK\nlink\tzip: unsupported compression method for link\nb.txt\tOK\n"},
        {"wrong CRC",
         {badCrc, storedEntry("b.txt", "beta")},
         "bad-crc\tzip: CRC32 of bad-crc does not match\nb.txt\tOK\n"},
        {"encrypted entry", {encrypted}, "secret\tzip: wrong or missing password for secret\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "t.zip", buildRawZip(c.entries));
        // Standard error is dropped, so the comparison covers just the lines for the entries.
        const auto tested = run("(" + tool + " zip-test " + quoted(dir / "t.zip") + " 2>/dev/null)");
        EXPECT_EQ(tested.output, c.output);
        // Success is expected for the case with this very label; renaming it would turn the
        // expectation round.
        EXPECT_EQ(tested.status == 0, std::string(c.name) == "all good") << tested.output;
    }
    // zip-list shows a method it does not know by its number.
    writeFile(dir / "t.zip", buildRawZip({link}));
    const auto listed = run(tool + " zip-list " + quoted(dir / "t.zip"));
    // rfind with position 0 tests for a prefix. Both sizes are 5, the length of the target
    // "a.txt".
    EXPECT_EQ(listed.output.rfind("link\tmethod-99\t5\t5\t", 0), 0u) << listed.output;

    // A local header that is not there.
    Bytes noLocal = buildRawZip({storedEntry("a.txt", "alpha")});
    // Byte 0 is the 'P' of the first local header's signature. The central directory is unchanged,
    // so the name is still known and appears in the message.
    noLocal[0] = 'X';
    writeFile(dir / "t.zip", noLocal);
    const auto damaged = run(tool + " zip-test " + quoted(dir / "t.zip"));
    EXPECT_NE(damaged.status, 0);
    EXPECT_NE(damaged.output.find("a.txt\tzip: local header of a.txt is damaged"), std::string::npos) << damaged.output;
}

// What is not a whole archive fails the run: every cut before the end of the
// end record, a central directory that is encrypted or holds fewer entries
// than declared.
TEST(ZipInterop, FerroCodecZipTestFailsOnWhatIsNotAWholeArchive)
{
    const std::string tool = ferroCodecTool();
    if (tool.empty())
        GTEST_SKIP() << "ferro-codec is not built";
    TempDir dir;
    const Bytes zip = buildRawZip({storedEntry("a.txt", "alpha"), storedEntry("b.txt", "beta")});
    // Without a comment the end record is the last 22 bytes, and the directory's offset stands 16
    // bytes into it, so 6 from the end.
    const std::size_t directory = get32(zip, zip.size() - 6);
    std::string failures;
    // Starts with an empty file and goes on in steps of 3, as each cut runs a process. The bound
    // leaves out the whole archive, which would pass. Cuts that pass are collected, so one failure
    // shows all of them.
    for (std::size_t cut = 0; cut < zip.size(); cut += 3) {
        writeFile(dir / "t.zip", Bytes(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(cut)));
        if (run(tool + " zip-test " + quoted(dir / "t.zip")).status == 0)
            failures += " " + std::to_string(cut);
    }
    EXPECT_EQ(failures, "") << "cuts that passed";

    Bytes encrypted = zip;
    // The first two bytes stay "PK"; the signature that opens the directory is changed where the
    // reader expects its first header.
    encrypted[directory + 2] = 0x06, encrypted[directory + 3] = 0x08;  // the archive extra data record
    Bytes oneMissing = zip;
    // The end record holds the count twice, for this disk at 8 and in total at 10, which is 14 and
    // 12 bytes from the end. Both are changed so that they still agree.
    oneMissing[oneMissing.size() - 12] = 3, oneMissing[oneMissing.size() - 14] = 3;  // three entries declared
    const std::pair<Bytes, std::string> cases[] = {
        {encrypted, "ferro-codec: zip: the central directory is encrypted\n"},
        {oneMissing, "ferro-codec: zip: the central directory holds 2 of the 3 entries its end record declares\n"},
    };
    for (const auto& [bytes, message] : cases) {
        writeFile(dir / "t.zip", bytes);
        const auto tested = run(tool + " zip-test " + quoted(dir / "t.zip"));
        EXPECT_NE(tested.status, 0);
        // The output is this message alone, with no OK lines, so the directory must be checked
        // before an entry is tested.
        EXPECT_EQ(tested.output, message);
    }
}

// Entries are tested, and decode output written, as streams: 512 MiB of zeros
// pass under a 300 MB address-space limit; a run of zip-test stops once the
// entries decode to more than --max-total bytes in all.
TEST(ZipInterop, FerroCodecStreamsEntriesAndOutputWithinLimits)
{
    const std::string tool = ferroCodecTool();
    if (tool.empty())
        GTEST_SKIP() << "ferro-codec is not built";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot start under the address-space limit this test sets";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer cannot start under the address-space limit this test sets";
#endif
#endif
    // 536870912 bytes fit the 32-bit size fields, so no ZIP64 is needed, yet they exceed the limit
    // of 300000 KiB set below: holding the decoded entry in memory would fail.
    constexpr std::uint32_t kZeros = 512u << 20;
    RawEntry zeros;
    zeros.name = "zeros";
    zeros.method = 8;
    // Has to be given, since the data is compressed and its length says nothing about the decoded
    // size.
    zeros.uncompressedSize = kZeros;
    {
        codecs::MemorySink sink;
        codecs::DeflateStreamEncoder encoder(sink, 1);
        const Bytes piece(1 << 20, 0);
        for (std::uint32_t i = 0; i < kZeros / piece.size(); ++i) {
            encoder.add(piece);
            // The CRC so far is passed back in, so 512 pieces of 1 MiB give the CRC of the whole
            // content.
            zeros.crc = codecs::updateCrc32(piece, zeros.crc);
        }
        // Closing ends the DEFLATE stream; the sink may be emptied only after that, or the end
        // would be missing.
        encoder.close();
        zeros.data = sink.take();
    }
    TempDir dir;
    writeFile(dir / "t.zip", buildRawZip({zeros}));
    // The limit applies to the shell of this one run and what it starts, not to the test program.
    const auto bounded = run("ulimit -v 300000; " + tool + " zip-test " + quoted(dir / "t.zip"));
    EXPECT_EQ(bounded.status, 0) << bounded.output;
    EXPECT_EQ(bounded.output, "zeros\tOK\n");

    // decode writes what it decodes as it goes, under the same limit.
    writeFile(dir / "zeros.deflate", zeros.data);
    const auto decoded =
        run("ulimit -v 300000; " + tool + " decode deflate < " + quoted(dir / "zeros.deflate") + " | wc -c");
    // The status would be that of wc, so the byte count is what shows that decode reached the end.
    EXPECT_EQ(decoded.output, std::to_string(kZeros) + "\n");
    if (haveTool("zstd")) {
        // zstd's own tool makes the frame: one block of zeros after another.
        const auto zstd =
            run("head -c " + std::to_string(kZeros) + " /dev/zero | zstd -q -1 > " + quoted(dir / "z.zst") +
                "; ulimit -v 300000; " + tool + " decode zstd < " + quoted(dir / "z.zst") + " | wc -c");
        EXPECT_EQ(zstd.output, std::to_string(kZeros) + "\n");
    }

    RawEntry again = zeros;
    again.name = "again";
    writeFile(dir / "t.zip", buildRawZip({zeros, again}));
    // One entry of 536870912 bytes fits the cap, two make 1073741824 and do not. The first is
    // therefore reported OK, and the second is stopped after about 463 million bytes.
    const auto capped = run(tool + " zip-test --max-total 1000000000 " + quoted(dir / "t.zip"));
    EXPECT_NE(capped.status, 0);
    EXPECT_EQ(capped.output,
              "zeros\tOK\nagain\tnot finished\nferro-codec: the entries decode to more than the "
              "1000000000 bytes a run may test (--max-total)\n");
}

}  // namespace
}  // namespace ferro::zip
