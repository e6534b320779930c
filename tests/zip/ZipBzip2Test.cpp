// bzip2 entries (method 12) both ways: archives written here extract with
// unzip, 7z and Python; archives of Python's zipfile and 7z read here; a
// damaged entry is reported by name; ferro-codec drives the codec and the
// writer. A part whose tool is missing is skipped.
#include <gtest/gtest.h>

#include "codecs/CodecErrors.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "ZipTestSupport.h"

namespace ferro::zip {
namespace {

using namespace ferro::testing::zip;

// Text across several bzip2 blocks, noise, a run, an empty file.
std::vector<std::pair<std::string, Bytes>> bzip2Files()
{
    // At 23 bytes or more a line, the text is at least 2.76 MB, so it needs more than three of
    // bzip2's largest blocks of 900,000 bytes.
    std::string text, noise;
    // The largest product, 119999 * 7919 = 950272081, still fits a 32-bit int; a much higher count
    // would overflow it. The remainder scatters the numbers: i = 13 gives 102947, written as 2944.
    for (int i = 0; i < 120000; ++i)
        text += "entry " + std::to_string(i * 7919 % 100003) + " of the archive\n";
    // The fixed seed makes the noise the same on each run. Unsigned arithmetic wraps modulo 2^32
    // by definition, and the top byte is taken because the low bits of such a generator repeat
    // soon: the first step gives 1873839200, whose top byte is 0x6F.
    std::uint32_t x = 99;
    for (int i = 0; i < 150000; ++i)
        noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    // bzip2's first stage packs at most 255 equal bytes into one run, so 300 take two, 255 and 45.
    // The empty file gives a stream without a block.
    return {{"text.txt", bytesOf(text)}, {"noise.bin", bytesOf(noise)}, {"run.bin", Bytes(300, 0x41)}, {"empty", {}}};
}

TEST(ZipBzip2, WrittenHereExtractWithUnzip7zAndPython)
{
    TempDir dir;
    Archive archive;
    for (const auto& [name, bytes] : bzip2Files()) {
        writeFile(dir / name, bytes);
        ArchiveEntry entry(name, bytes.size(), BytesContent{std::make_shared<const Bytes>(bytes)});
        // The method has to be set before the entry is moved into the archive.
        entry.compression = CompressionType::bzip2;
        archive.addEntry(std::move(entry));
    }
    const auto zip = dir / "bz.zip";
    writeFile(zip, writeZip(archive));

    auto back = readZip(readFile(zip), {.strict = true, .verify = true});
    for (auto& e : back) {
        // Holds for the empty file too: the writer may not fall back to storing it.
        EXPECT_EQ(e.compression, CompressionType::bzip2) << e.name;
        EXPECT_EQ(*readContent(e), readFile(dir / e.name)) << e.name;
    }
    // A shell loop returns the status of its last command, so without the exit a mismatch in an
    // earlier file would be hidden by a good cmp of the last one.
    const std::string checkFiles = " && for f in text.txt noise.bin run.bin empty; do cmp $f ../$f || exit 1; done";
    if (haveTool("unzip")) {
        // Extraction goes to a directory of its own, so the originals one level up stay untouched
        // for cmp to compare with.
        auto r =
            run("mkdir " + quoted(dir / "u") + " && cd " + quoted(dir / "u") + " && unzip -q ../bz.zip" + checkFiles);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    if (haveTool("7z")) {
        auto r = run("mkdir " + quoted(dir / "s") + " && cd " + quoted(dir / "s") + " && 7z x ../bz.zip >/dev/null" +
                     checkFiles);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    if (haveTool("python3")) {
        // A failed assert ends the script before its print, so the expected "4" also proves that
        // the checks on all four entries passed.
        auto r = run("cd " + quoted(dir.path()) +
                     " && python3 -c \"import zipfile\n"
                     "z = zipfile.ZipFile('bz.zip')\n"
                     "for i in z.infolist():\n"
                     "  assert i.compress_type == zipfile.ZIP_BZIP2, i.filename\n"
                     "  assert z.read(i) == open(i.filename, 'rb').read(), i.filename\n"
                     "print(len(z.infolist()))\n\"");
        EXPECT_EQ(r.output, "4\n");
    }
}

TEST(ZipBzip2, ReadsArchivesOfPythonAnd7z)
{
    TempDir dir;
    for (const auto& [name, bytes] : bzip2Files())
        writeFile(dir / name, bytes);
    const std::string cd = "cd " + quoted(dir.path()) + " && ";
    std::vector<std::string> made;
    if (haveTool("python3")) {
        auto r = run(cd +
                     "python3 -c \"import zipfile\n"
                     "with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_BZIP2) as z:\n"
                     "  for n in ['text.txt', 'noise.bin', 'run.bin', 'empty']: z.write(n)\n\"");
        ASSERT_EQ(r.status, 0) << r.output;
        made.push_back("py.zip");
    }
    if (haveTool("7z")) {
        ASSERT_EQ(run(cd + "7z a -tzip -mm=BZip2 7z.zip text.txt noise.bin run.bin empty >/dev/null").status, 0);
        made.push_back("7z.zip");
    }
    if (made.empty())
        GTEST_SKIP() << "neither python3 nor 7z is installed";
    for (const auto& name : made) {
        auto archive = readZip(readFile(dir / name), {.strict = true, .verify = true});
        ASSERT_EQ(archive.count(), 4u) << name;
        // The method is checked on text.txt alone, as a tool may store an entry that compression
        // does not shrink.
        EXPECT_EQ(entryNamed(archive, "text.txt")->compression, CompressionType::bzip2) << name;
        for (auto& e : archive)
            EXPECT_EQ(*readContent(e), readFile(dir / e.name)) << name << ": " << e.name;
    }
}

TEST(ZipBzip2, ADamagedEntryIsReportedByName)
{
    Archive archive;
    ArchiveEntry entry("doc.txt", 20000, BytesContent{sharedOf(std::string(20000, 'x') + "")});
    entry.compression = CompressionType::bzip2;
    archive.addEntry(std::move(entry));
    Bytes zip = writeZip(archive);
    // The block CRC follows "BZh9" and the 6-byte block marker.
    const std::size_t data = 30 + get16(zip, 26) + get16(zip, 28);
    ASSERT_EQ(get32(zip, data + 4), 0x26594131u);  // the marker's first bytes, 31 41 59 26
    // The CRC starts at 4 + 6 = 10 bytes into the data. One flipped bit there leaves the
    // compressed data decodable, so it is the checksum comparison that must fail.
    zip[data + 10] ^= 0x01;
    auto read = readZip(zip);
    EXPECT_EQ(contentRefusal(read[0]), "Invalid bzip2 data for doc.txt");
}

TEST(ZipBzip2, FerroCodecTool)
{
    const std::string tool = ferroCodecTool();
    if (tool.empty())
        GTEST_SKIP() << "ferro-codec is not built";
    TempDir dir;
    for (const auto& [name, bytes] : bzip2Files())
        writeFile(dir / name, bytes);
    const std::string cd = "cd " + quoted(dir.path()) + " && ";

    auto write = run(cd + tool + " zip-write --method bzip2 out.zip text.txt noise.bin run.bin empty");
    ASSERT_EQ(write.status, 0) << write.output;
    auto list = run(tool + " zip-list " + quoted(dir / "out.zip"));
    EXPECT_NE(list.output.find("text.txt\tbzip2\t"), std::string::npos) << list.output;
    auto test = run(tool + " zip-test " + quoted(dir / "out.zip"));
    EXPECT_EQ(test.status, 0) << test.output;

    if (haveTool("bzip2")) {
        // A pipeline returns the status of its last command, here cmp. The first half wants the
        // very bytes of bzip2 -9, the second decodes a stream made with the smallest block size.
        auto same = run(cd + tool +
                        " encode bzip2 < text.txt > ours.bz2 && bzip2 -9 -c < text.txt | cmp - ours.bz2"
                        " && bzip2 -1 -c < text.txt | " +
                        tool + " decode bzip2 | cmp - text.txt");
        EXPECT_EQ(same.status, 0) << same.output;
    }
    auto capped = run(cd + tool + " encode bzip2 < text.txt | " + tool + " decode bzip2 --max 1000");
    EXPECT_NE(capped.status, 0);
    EXPECT_NE(capped.output.find("larger than the 1000 bytes allowed"), std::string::npos) << capped.output;
    // The stream header is valid, so the refusal comes from the bytes where a block marker should
    // stand.
    auto invalid = run("printf 'BZh9garbage' | " + tool + " decode bzip2");
    EXPECT_NE(invalid.status, 0);
    EXPECT_NE(invalid.output.find("Invalid bzip2 data"), std::string::npos) << invalid.output;
}

}  // namespace
}  // namespace ferro::zip
