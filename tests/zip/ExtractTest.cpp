// Extraction of an unlocked ZIP into a folder: every method back byte for
// byte, hostile archives refused with nothing written anywhere, the ratio
// budget against zero bombs, cancel, and extraction into an existing folder.
#include "ZipTestSupport.h"

#include "codecs/Checksums.h"
#include "common/UserFacingError.h"
#include "core/Extract.h"
#include "zip/ZipWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <set>

namespace ferro::testing::zip {
namespace {

namespace fs = std::filesystem;
using core::ExtractRequest;

// Everything below root, as relative paths, folders marked with a slash.
std::set<std::string> treeOf(const fs::path& root)
{
    // Directory iteration has no fixed order; a set makes comparisons independent of it.
    std::set<std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(root))
        tree.insert(fs::relative(item.path(), root).string() + (item.is_directory() ? "/" : ""));
    return tree;
}

std::uint32_t crcOf(const Bytes& bytes)
{
    return codecs::updateCrc32(bytes);
}

RawEntry stored(const std::string& name, const std::string& text)
{
    RawEntry entry{name, bytesOf(text)};
    // The check value is taken here, once. A test that changes data afterwards therefore gets an
    // entry whose content and CRC disagree.
    entry.crc = crcOf(entry.data);
    return entry;
}

// The message extractZip refuses with; fails the test when it succeeds.
std::string refusal(const Bytes& zip, const fs::path& parent)
{
    // Only UserFacingError is caught, so any other exception escapes and fails the test. After an
    // unexpected success the empty return makes the caller's search for its message fail too.
    try {
        core::extractZip(zip, {parent, "out"});
    } catch (const UserFacingError& e) {
        return e.message();
    }
    ADD_FAILURE() << "extracted";
    return {};
}

// A zstd frame of count RLE blocks of 128 KiB zeros each, with no size in
// its header: a few bytes per block, however large the output.
Bytes zeroFrame(std::uint64_t count)
{
    Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x58};  // magic, no size, a 2 MiB window
    for (std::uint64_t i = 0; i < count; ++i) {
        // Bit 0 marks the last block, bits 1 and 2 hold type 1 (RLE), and the size starts at bit
        // 3. With 131072 zeros that gives 0x100002, written low byte first as 02 00 10; the last
        // block starts with 03 instead. A count of 0 would leave the frame without a last block.
        const std::uint32_t header = (i + 1 == count ? 1u : 0u) | (1u << 1) | (131072u << 3);
        frame.push_back(header & 0xFF);
        frame.push_back((header >> 8) & 0xFF);
        frame.push_back((header >> 16) & 0xFF);
        // The single byte an RLE block repeats, which makes 4 bytes of input per 128 KiB of
        // output.
        frame.push_back(0);
    }
    return frame;
}

TEST(Extract, EveryMethodComesBackByteForByteWithFoldersTimesAndNoLinks)
{
    TempDir dir;
    const fs::path parent = dir.path();
    Archive archive;
    std::map<std::string, Bytes> expected;
    const std::vector<CompressionType> methods{CompressionType::none, CompressionType::deflate, CompressionType::bzip2,
                                               CompressionType::lzma, CompressionType::zstd,    CompressionType::xz};
    for (const CompressionType method : methods) {
        Bytes content;
        // The pattern repeats every 251 bytes, but the XOR value changes every 300, so swapped or
        // shifted stretches show up in the comparison. Both operands stay below 256, so the cast
        // loses nothing.
        for (int i = 0; i < 20000; ++i)
            content.push_back(static_cast<std::uint8_t>((i * 7919) % 251 ^ (i / 300)));
        // No entry exists for sub/ itself, so extraction has to create the folder from the file
        // names. Naming the file after its method lets a failure point at the codec.
        const std::string name = std::string("sub/") + compressionName(method) + ".bin";
        ArchiveEntry entry(name, content.size(), BytesContent{std::make_shared<const Bytes>(content)});
        entry.compression = method;
        entry.mode = 0100755;  // executable in the archive, not on disk
        entry.setLastModTime(1'600'000'000);
        archive.addEntry(std::move(entry));
        expected[name] = content;
    }
    // Nothing lies below this folder, so it can only appear on disk through its own entry.
    archive.addEntry(ArchiveEntry("empty folder/", 0, {}, false, 040755));
    // The size of 6 is the length of the target "/etc/x", which a ZIP stores as the link's
    // content.
    ArchiveEntry link("link", 6, BytesContent{sharedOf("/etc/x")});
    link.mode = 0120777;
    link.symlinkTarget = "/etc/x";
    archive.addEntry(std::move(link));
    const Bytes zip = writeZip(archive, {.threads = 1});

    const core::ExtractResult first = core::extractZip(zip, {parent, "photos"});
    EXPECT_EQ(first.folder, parent / "photos");
    // Only the six regular files count here: the folder entry is left out and the link is reported
    // under skipped.
    EXPECT_EQ(first.files.size(), methods.size());
    EXPECT_EQ(first.skipped, std::vector<std::string>{"link"});
    for (const auto& [name, content] : expected) {
        const fs::path file = first.folder / name;
        EXPECT_EQ(readFile(file), content) << name;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none) << name;
        // last_write_time uses the file clock, whose epoch may differ from the Unix one, so it is
        // converted before the comparison in whole seconds.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch());
        EXPECT_EQ(seconds.count(), 1'600'000'000) << name;
    }
    EXPECT_TRUE(fs::is_directory(first.folder / "empty folder"));
    // symlink_status looks at the link itself. A plain exists() follows it and would also report
    // false for a link that was created but points to a missing target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(first.folder / "link")));

    // A taken name is numbered; nothing on disk is replaced.
    EXPECT_EQ(core::extractZip(zip, {parent, "photos"}).folder, parent / "photos (2)");
    EXPECT_EQ(core::extractZip(zip, {parent, "photos"}).folder, parent / "photos (3)");
    EXPECT_EQ(treeOf(parent).count("photos/sub/"), 1u);
    // A default-constructed iterator is the end, so this counts the direct children: photos,
    // photos (2) and photos (3), with no temporary leftovers.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 3);
}

TEST(Extract, HostileArchivesAreRefusedByNameAndLeaveNothing)
{
    RawEntry crc = stored("report.txt", "the content");
    // One flipped bit after stored() took the CRC: sizes and structure still fit, and only the
    // check value can reveal it.
    crc.data[0] ^= 1;
    RawEntry longer = stored("long.txt", "twelve bytes");
    // Both sizes state 5 while twelve bytes follow, and the CRC still covers all twelve.
    longer.uncompressedSize = 5;
    longer.compressedSize = 5;
    RawEntry shorter = stored("short.txt", "twelve bytes");
    // The reverse case: 40 bytes are promised and only twelve exist.
    shorter.uncompressedSize = 40;
    RawEntry truncated{"cut.txt", {0x73, 0x74, 0x72, 0x6E}, 8};  // DEFLATE cut short
    truncated.uncompressedSize = 100;
    RawEntry encrypted = stored("secret.txt", "xxxxxxxxxxxxxxxxxxxxxxxx");
    // Bit 0 of the flags marks a ZIP entry as encrypted.
    encrypted.flags = 1;
    RawEntry ppmd = stored("notes.txt", "xxxx");
    ppmd.method = 98;

    struct Case {
        std::vector<RawEntry> entries;
        std::string message;
    };
    // Each message is a fragment to be found in the refusal. A good entry placed before the bad
    // one shows that it is not left behind either. In a/b/../../../evil the path goes down two
    // levels and up three, ending one above the target. Backslashes and drive letters count on
    // every platform, and the reserved names match in any case, in subfolders and with an
    // extension. The name with a zero byte needs its length of 8, or the string would end at
    // "nul".
    const std::vector<Case> cases{
        {{stored("ok.txt", "a"), stored("/etc/passwd", "x")}, "/etc/passwd: the name would write outside"},
        {{stored("ok.txt", "a"), stored("C:\\Windows\\x", "x")}, "C:\\Windows\\x: the name would write outside"},
        {{stored("C:x", "x")}, "C:x: the name would write outside"},
        {{stored("../evil", "x")}, "../evil: the name would write outside"},
        {{stored("a/b/../../../evil", "x")}, "a/b/../../../evil: the name would write outside"},
        {{stored("a\\..\\..\\evil", "x")}, "a\\..\\..\\evil: the name would write outside"},
        {{stored("\\\\server\\share", "x")}, "the name would write outside"},
        {{stored("bell\x07.txt", "x")}, "the name holds a control character"},
        {{stored(std::string("nul\0byte", 8), "x")}, "the name holds a control character"},
        {{stored("CON", "x")}, "CON: the name is reserved for a device on Windows"},
        {{stored("docs/nul.txt", "x")}, "docs/nul.txt: the name is reserved"},
        {{stored("LPT1 .log", "x")}, "LPT1 .log: the name is reserved"},
        {{stored("a", "x"), stored("a/b", "y")}, "a is a file, yet a/b needs a folder"},
        {{stored("fine.txt", "fine"), crc}, "report.txt is damaged: its content does not match its check value"},
        {{longer}, "long.txt is damaged"},
        {{shorter}, "short.txt is damaged"},
        {{truncated}, "cut.txt is damaged"},
        {{stored("fine.txt", "fine"), encrypted}, "secret.txt is encrypted"},
        {{ppmd}, "notes.txt is compressed with a method that cannot be read (PPMd)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The target sits one level below the temporary folder, so a file that climbs out through
        // ../ lands where treeOf(dir.path()) still sees it.
        const fs::path parent = dir.path() / "target";
        fs::create_directories(parent);
        const std::string message = refusal(buildRawZip(c.entries), parent);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.message << "\n  got: " << message;
        // Nothing in the target folder, nothing beside it.
        EXPECT_EQ(treeOf(dir.path()), std::set<std::string>{"target/"}) << c.message;
    }

    TempDir dir;
    EXPECT_NE(refusal(bytesOf("plain text, no archive"), dir.path()).find("not a ZIP archive"), std::string::npos);
    EXPECT_TRUE(treeOf(dir.path()).empty());
}

TEST(Extract, ZeroBombsStopAtTheRatioWithoutWritingThemOut)
{
    // 4 GiB of zeros in a 128 KiB entry: refused before anything is written.
    const std::uint64_t blocks = 32768;
    // 32768 blocks of 4 bytes plus the 6-byte start make 131078 bytes that expand to 4 GiB.
    RawEntry bomb{"zeros.bin", zeroFrame(blocks), 93};
    // Just below 0xFFFFFFFF, which in this field would refer to a ZIP64 size instead.
    bomb.uncompressedSize = 0xFFFFFFFE;
    TempDir dir;
    EXPECT_NE(refusal(buildRawZip({bomb}), dir.path()).find("looks like a ZIP bomb"), std::string::npos);
    EXPECT_TRUE(treeOf(dir.path()).empty());

    // The same stream under a small stated size stops at that size.
    bomb.uncompressedSize = 1 << 20;
    // A stated 1 MiB is only about 8 times the compressed size, so the ratio does not object.
    // Eight blocks fill that size, and the ninth goes beyond it.
    EXPECT_NE(refusal(buildRawZip({bomb}), dir.path()).find("zeros.bin is damaged: it holds more than its stated size"),
              std::string::npos);
    EXPECT_TRUE(treeOf(dir.path()).empty());
}

TEST(Extract, CancelLeavesNothingAndForceReplacesRegularFilesOnly)
{
    TempDir dir;
    const fs::path parent = dir.path();
    const Bytes zip = buildRawZip({stored("a.txt", "new a"), stored("sub/b.txt", std::string(3 << 20, 'b'))});
    ExtractRequest cancelled{parent, "out"};
    // Returning true lets the extraction go on. The 5 bytes of a.txt cannot reach 1 MiB, so it
    // takes the 3 MiB of sub/b.txt to trigger the stop.
    cancelled.progress = [](const core::ExtractProgress& progress) { return progress.doneBytes < (1 << 20); };
    EXPECT_THROW(core::extractZip(zip, cancelled), core::ExtractCancelled);
    EXPECT_TRUE(treeOf(parent).empty());

    // The folder now holds one name the archive also has and one it lacks, to tell replacing from
    // clearing out.
    fs::create_directories(parent / "out");
    writeFile(parent / "out" / "a.txt", bytesOf("old a"));
    writeFile(parent / "out" / "keep.txt", bytesOf("kept"));
    ExtractRequest refused{parent, "out"};
    // With refuse a taken folder name is an error, where the default would pick a numbered one.
    refused.whenTaken = ExtractRequest::WhenTaken::refuse;
    EXPECT_THROW(core::extractZip(zip, refused), UserFacingError);

    ExtractRequest merge{parent, "out"};
    // With merge the existing folder is written into: a.txt is replaced, keep.txt stays and sub/
    // is added.
    merge.whenTaken = ExtractRequest::WhenTaken::merge;
    core::extractZip(zip, merge);
    EXPECT_EQ(readFile(parent / "out" / "a.txt"), bytesOf("new a"));
    EXPECT_EQ(readFile(parent / "out" / "keep.txt"), bytesOf("kept"));
    EXPECT_EQ(readFile(parent / "out" / "sub" / "b.txt").size(), 3u << 20);

    // A folder where a file goes is never replaced.
    fs::remove(parent / "out" / "a.txt");
    fs::create_directories(parent / "out" / "a.txt");
    // Caught by hand because EXPECT_THROW would check the type but not the message.
    try {
        core::extractZip(zip, merge);
        ADD_FAILURE() << "extracted over a folder";
    } catch (const UserFacingError& e) {
        EXPECT_NE(e.message().find("only regular files are replaced"), std::string::npos) << e.message();
    }
}

TEST(Extract, FolderNamesFromLockedFiles)
{
    // The .age and .zip endings are dropped in any letter case, while the rest of the name keeps
    // its own.
    EXPECT_EQ(core::extractFolderName("photos.zip.age"), "photos");
    EXPECT_EQ(core::extractFolderName("Photos.ZIP.AGE"), "Photos");
    EXPECT_EQ(core::extractFolderName("report.age"), "report");
    // Nothing remains of .zip.age once its endings are gone, and ..age leaves a single dot, which
    // would mean the parent folder itself; both fall back to a fixed name.
    EXPECT_EQ(core::extractFolderName(".zip.age"), "extracted");
    EXPECT_EQ(core::extractFolderName("..age"), "extracted");
}

}  // namespace
}  // namespace ferro::testing::zip
