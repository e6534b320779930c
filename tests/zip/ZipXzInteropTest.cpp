// ZIP entries of methods 14 (LZMA) and 95 (xz): archives from 7z (LZMA with
// the end marker after the data), from Python's zipfile (LZMA) and crafted
// with Python's lzma module (xz) list and extract here to the originals;
// archives written here with xz entries extract with 7z; ferro-codec reads and
// writes them. A test whose tool is missing is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "codecs/CodecErrors.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "ZipTestSupport.h"

namespace ferro::zip {
namespace {

using namespace ferro::testing::zip;

// Text, incompressible bytes, an empty file and one over a 2 MiB chunk.
std::vector<std::pair<std::string, Bytes>> sampleFiles()
{
    // The inputs are the same on every run, so a failure can be reproduced. In text, 7919 shares
    // no factor with 1000, so the numbers go 0, 919, 838 and so on through all 1000 values before
    // they repeat. Thirty such cycles make 746,700 bytes.
    std::string text, noise, runs;
    for (int i = 0; i < 30000; ++i)
        text += "entry " + std::to_string(i * 7919 % 1000) + " of the archive\n";
    // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. Its top byte is the
    // one kept: the first step gives 1873839200, so the first byte is 0x6F.
    std::uint32_t x = 99;
    for (int i = 0; i < 100000; ++i)
        noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    for (int i = 0; i < 3000000; ++i)
        runs += static_cast<char>('a' + (i / 1000) % 3);
    return {{"text.txt", bytesOf(text)}, {"noise.bin", bytesOf(noise)}, {"empty", {}}, {"runs.txt", bytesOf(runs)}};
}

// The ASSERT macros need a void function and leave only this helper, so a calling test goes on
// with its own checks after one fails here.
void expectExtractsToOriginals(const Bytes& zip, const std::vector<std::pair<std::string, Bytes>>& files,
                               CompressionType method)
{
    Archive archive = readZip(zip, {.strict = true, .verify = true});
    ASSERT_EQ(archive.count(), files.size());
    for (auto& entry : archive) {
        // Looked up by name because a tool may put the entries in another order than the samples.
        const auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == entry.name; });
        // This has to stop the helper, since the content check below dereferences the iterator.
        ASSERT_NE(it, files.end()) << entry.name;
        // Tools may store what does not compress.
        if (entry.name == "text.txt" || entry.name == "runs.txt")
            EXPECT_EQ(entry.compression, method) << entry.name;
        EXPECT_EQ(*readContent(entry), it->second) << entry.name;
    }
}

TEST(ZipXzInterop, ReadsLzmaEntriesOf7z)
{
    REQUIRE_TOOL("7z");
    TempDir dir;
    const auto files = sampleFiles();
    std::string names;
    for (const auto& [name, data] : files) {
        writeFile(dir / name, data);
        names += " " + name;
    }
    // Changing into the directory first makes 7z record bare names, which the lookup by name
    // needs. Each name in the list brings its own leading space.
    ASSERT_EQ(run("cd " + quoted(dir.path()) + " && 7z a -tzip -mm=LZMA lzma.zip" + names + " >/dev/null").status, 0);
    // The raw bytes are also needed for the flag check at the end: in the first local header the
    // flags sit at offset 6, after 4 bytes of signature and 2 of version.
    const Bytes zip = readFile(dir / "lzma.zip");
    expectExtractsToOriginals(zip, files, CompressionType::lzma);
    // 7z announces the end marker after the data with general purpose bit 1.
    EXPECT_EQ(get16(zip, 6) & 0x0002, 0x0002);
}

// The script builds xz.zip from local headers, names and data, then the central directory and the
// end record. Each central record takes len(out) before its entry is appended, so it holds the
// offset of that entry's local header. The empty file is an xz stream here too, with a compressed
// size above zero.
TEST(ZipXzInterop, ReadsLzmaOfPythonAndCraftedXzEntries)
{
    REQUIRE_TOOL("python3");
    TempDir dir;
    const auto files = sampleFiles();
    for (const auto& [name, data] : files)
        writeFile(dir / name, data);
    // zipfile writes LZMA itself; method 95 is made by hand around lzma.compress.
    auto r = run("cd " + quoted(dir.path()) +
                 " && python3 -c \"import zipfile,lzma,zlib,struct,sys\n"
                 "names=sys.argv[1:]\n"
                 "with zipfile.ZipFile('lzma.zip','w',zipfile.ZIP_LZMA) as z:\n"
                 "  for n in names: z.write(n)\n"
                 "out=b''; central=b''\n"
                 "for n in names:\n"
                 "  d=open(n,'rb').read(); c=lzma.compress(d, check=lzma.CHECK_CRC64); crc=zlib.crc32(d)\n"
                 "  h=struct.pack('<IHHHHHIIIHH',0x04034B50,20,0,95,0,0x21,crc,len(c),len(d),len(n),0)\n"
                 "  "
                 "central+=struct.pack('<IHHHHHHIIIHHHHHII',0x02014B50,20,20,0,95,0,0x21,crc,len(c),len(d),len(n),0,0,"
                 "0,0,0,len(out))+n.encode()\n"
                 "  out+=h+n.encode()+c\n"
                 "end=struct.pack('<IHHHHIIH',0x06054B50,0,0,len(names),len(names),len(central),len(out),0)\n"
                 "open('xz.zip','wb').write(out+central+end)\n"
                 "\" text.txt noise.bin empty runs.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    expectExtractsToOriginals(readFile(dir / "lzma.zip"), files, CompressionType::lzma);
    expectExtractsToOriginals(readFile(dir / "xz.zip"), files, CompressionType::xz);
}

TEST(ZipXzInterop, XzEntriesWrittenHereExtractWith7z)
{
    REQUIRE_TOOL("7z");
    TempDir dir;
    Archive archive;
    const auto files = sampleFiles();
    for (const auto& [name, data] : files) {
        // The entry gets a copy of the sample, and the original stays in files for the comparisons
        // below.
        ArchiveEntry entry(name, data.size(), BytesContent{std::make_shared<const Bytes>(data)}, true, 0644);
        entry.compression = CompressionType::xz;
        archive.addEntry(entry);
    }
    const Bytes zip = writeZip(archive);
    writeFile(dir / "ours.zip", zip);
    // 7z unpacks into a directory of its own, so what is compared below can only come from the
    // extraction.
    auto r = run("cd " + quoted(dir.path()) + " && mkdir out && cd out && 7z x ../ours.zip");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& [name, data] : files)
        EXPECT_EQ(readFile(dir / ("out/" + name)), data) << name;
    // The helper checks the method of text.txt and runs.txt only, so the empty entry needs its own
    // check after this.
    expectExtractsToOriginals(zip, files, CompressionType::xz);
    // The empty file is stored.
    Archive back = readZip(zip);
    EXPECT_EQ(entryNamed(back, "empty")->compression, CompressionType::none);
}

TEST(ZipXzInterop, CorruptXzEntryIsReported)
{
    Archive archive;
    Bytes data(5000, 'q');
    ArchiveEntry entry("q.txt", data.size(), BytesContent{std::make_shared<const Bytes>(data)}, true, 0644);
    entry.compression = CompressionType::xz;
    archive.addEntry(entry);
    Bytes zip = writeZip(archive);
    // The local header has 30 fixed bytes and the name q.txt takes 5, so index 159 lies 124 bytes
    // into the data. This counts on no extra field in between. XOR with 0xFF changes the byte
    // whatever its value.
    zip[30 + 5 + 24 + 100] ^= 0xFF;  // a byte of the entry's data: the CRC-64 check no longer matches
    // Reading the directory still succeeds; the damage shows only when the content is decoded.
    Archive back = readZip(zip);
    EXPECT_EQ(contentRefusal(back[0]), "Invalid XZ archive: Block check value does not match the decoded data");
}

TEST(ZipXzInterop, FerroCodecTool)
{
    const std::string tool = ferroCodecTool();
    if (tool.empty())
        GTEST_SKIP() << "ferro-codec is not built";
    TempDir dir;
    const auto files = sampleFiles();
    std::string paths;
    for (const auto& [name, data] : files) {
        writeFile(dir / name, data);
        // Full paths go in, but zip-write keeps only the last component as the entry name, so the
        // listing shows text.txt.
        paths += " " + quoted(dir / name);
    }
    const std::string z = quoted(dir / "out.zip");
    // The tool accepts --method only directly after zip-write, followed by the output and then the
    // inputs.
    auto w = run(tool + " zip-write --method xz " + z + paths);
    ASSERT_EQ(w.status, 0) << w.output;
    auto list = run(tool + " zip-list " + z);
    EXPECT_NE(list.output.find("text.txt\txz\t"), std::string::npos) << list.output;
    // The writer stores an empty file even when xz is asked for, so the line reads none with size
    // 0.
    EXPECT_NE(list.output.find("empty\tnone\t0\t"), std::string::npos) << list.output;
    auto test = run(tool + " zip-test " + z);
    EXPECT_EQ(test.status, 0) << test.output;
    if (haveTool("7z")) {
        ASSERT_EQ(
            run("cd " + quoted(dir.path()) + " && 7z a -tzip -mm=LZMA lzma.zip text.txt runs.txt >/dev/null").status,
            0);
        auto lzma = run(tool + " zip-test " + quoted(dir / "lzma.zip"));
        EXPECT_EQ(lzma.status, 0) << lzma.output;
        EXPECT_NE(lzma.output.find("text.txt\tOK\n"), std::string::npos) << lzma.output;
        EXPECT_NE(lzma.output.find("runs.txt\tOK\n"), std::string::npos) << lzma.output;
    }
    // The name is refused before any file is read or written, so out.zip stays as it was. The
    // status is in wait format, hence WEXITSTATUS to get the 2.
    auto unknown = run(tool + " zip-write --method lz4 " + z + paths);
    EXPECT_EQ(WEXITSTATUS(unknown.status), 2);

    const std::string t = quoted(dir / "text.txt");
    // The status is that of cmp, the last command in the pipe. A failing encoder or decoder shows
    // up as differing or missing bytes.
    auto roundTrip = run(tool + " encode xz < " + t + " | " + tool + " decode xz | cmp - " + t);
    EXPECT_EQ(roundTrip.status, 0) << roundTrip.output;
    if (haveTool("xz")) {
        auto fromXz = run("xz -c " + t + " | " + tool + " decode xz --max 99999999 | cmp - " + t);
        EXPECT_EQ(fromXz.status, 0) << fromXz.output;
        // Here decode comes last, so its own exit status is seen. The 746,700 bytes of text exceed
        // the cap of 1000, and the message is searched for because decoded bytes may precede it in
        // the output.
        auto capped = run("xz -c " + t + " | " + tool + " decode xz --max 1000");
        EXPECT_NE(capped.status, 0);
        EXPECT_NE(capped.output.find("The decoded data is larger than the 1000 bytes allowed"), std::string::npos)
            << capped.output;
    }
    // The signature is checked before anything is decoded, so the output is exactly the error
    // line.
    auto corrupt = run("printf 'not xz at all' | " + tool + " decode xz");
    EXPECT_NE(corrupt.status, 0);
    EXPECT_EQ(corrupt.output, "ferro-codec: Invalid XZ archive: Invalid XZ stream header signature\n");
}

}  // namespace
}  // namespace ferro::zip
