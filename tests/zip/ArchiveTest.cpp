// The archive model: replace-or-append, symbolic link rule, fixed default time,
// content reads.
#include <gtest/gtest.h>

#include "zip/Archive.h"
#include "ZipTestSupport.h"

namespace ferro::zip {
namespace {

using ferro::testing::zip::sharedOf;

TEST(Archive, SameNameReplacesInPlace)
{
    Archive archive;
    archive.addEntry(ArchiveEntry("a.txt", 1, BytesContent{sharedOf("1")}));
    archive.addEntry(ArchiveEntry("b.txt", 1, BytesContent{sharedOf("2")}));
    // The second a.txt takes over index 0 and brings its size of 3 with it, so the count stays at
    // 2 and b.txt keeps index 1.
    archive.addEntry(ArchiveEntry("a.txt", 3, BytesContent{sharedOf("new")}));
    ASSERT_EQ(archive.count(), 2u);
    EXPECT_EQ(archive[0].name, "a.txt");
    EXPECT_EQ(archive[0].size, 3u);
    EXPECT_EQ(archive[1].name, "b.txt");
    archive.addEntry(ArchiveEntry("c.txt", 0));
    EXPECT_EQ(ferro::testing::zip::namesOf(archive), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST(Archive, EntryDefaults)
{
    ArchiveEntry entry("x", 0);
    EXPECT_FALSE(entry.isSymlink());
    // A set but empty target still means no link; it takes a non-empty string to make the entry a
    // symlink.
    entry.symlinkTarget = "";
    EXPECT_FALSE(entry.isSymlink());
    entry.symlinkTarget = "target";
    EXPECT_TRUE(entry.isSymlink());

    // This check has to come before the first lastModTime() call, because that call fixes the
    // default time in the entry and every later read must return the same value.
    EXPECT_FALSE(entry.hasLastModTime());
    const auto first = entry.lastModTime();
    EXPECT_TRUE(entry.hasLastModTime());
    EXPECT_EQ(entry.lastModTime(), first);
    EXPECT_GT(first, 1700000000);
}

TEST(Archive, ReadContentSharesMemoryAndCaches)
{
    auto bytes = sharedOf("payload");
    ArchiveEntry entry("x", bytes->size(), BytesContent{bytes});
    auto content = readContent(entry);
    EXPECT_EQ(content.get(), bytes.get());  // no copy of the chosen file
    // The read leaves the bytes in the entry itself, again as the same buffer and not as a copy.
    ASSERT_TRUE(entry.content);
    EXPECT_EQ(entry.content->bytes.get(), bytes.get());

    // An entry without content reads as empty bytes, so the result can be dereferenced without a
    // null check.
    ArchiveEntry none("empty", 0);
    EXPECT_TRUE(readContent(none)->empty());
}

TEST(Archive, MethodNumbers)
{
    const std::pair<CompressionType, std::uint16_t> table[] = {
        {CompressionType::none, 0},  {CompressionType::deflate, 8}, {CompressionType::bzip2, 12},
        {CompressionType::lzma, 14}, {CompressionType::zstd, 93},   {CompressionType::xz, 95}};
    for (auto [type, method] : table) {
        EXPECT_EQ(methodNumber(type), method);
        EXPECT_EQ(compressionForMethod(method), type);
    }
    // An unknown method number gives an empty optional instead of falling back to none, which
    // would pass compressed bytes off as content.
    EXPECT_FALSE(compressionForMethod(99).has_value());
}

}  // namespace
}  // namespace ferro::zip
