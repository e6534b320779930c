// The multi-file lock plaintext (entry naming, entry form) and the listing of
// a ZIP plaintext after an unlock.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/LockPlaintext.h"
#include "zip/ZipCodecs.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "ZipTestSupport.h"

namespace {

// The most heap bytes held at once while a HeapPeak exists (operator new
// below counts them).
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

class HeapPeak {
public:
    HeapPeak()
    {
        g_live = 0, g_peak = 0;
        g_counting = true;
    }
    ~HeapPeak() { g_counting = false; }
    std::size_t bytes() const { return g_peak.load(); }
};

}  // namespace

// Under AddressSanitizer its own allocator pairs every new with its delete;
// counting there would mix the two, so the heap peak is measured only without it.
#if defined(__SANITIZE_ADDRESS__)
#define FERRO_COUNT_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FERRO_COUNT_HEAP 0
#endif
#endif
#ifndef FERRO_COUNT_HEAP
#define FERRO_COUNT_HEAP 1
#endif

#if FERRO_COUNT_HEAP
void* operator new(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    if (g_counting) {
        const std::size_t live = g_live += ::malloc_usable_size(p);
        std::size_t peak = g_peak;
        while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    }
    return p;
}
void operator delete(void* p) noexcept
{
    if (p && g_counting)
        g_live -= std::min<std::size_t>(g_live, ::malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}
#endif

namespace ferro::core {
namespace {

using ferro::testing::zip::bytesOf;
using ferro::testing::zip::sharedOf;

std::vector<ChosenFile> filesNamed(const std::vector<std::string>& names)
{
    std::vector<ChosenFile> files;
    for (std::size_t i = 0; i < names.size(); ++i)
        files.push_back({names[i], sharedOf("content " + std::to_string(i))});
    return files;
}

TEST(LockPlaintext, EntryNamesAreMadeUnique)
{
    const struct {
        std::vector<std::string> chosen, expected;
    } cases[] = {
        {{"a.txt", "a.txt", "a.txt"}, {"a.txt", "a (2).txt", "a (3).txt"}},
        {{"a.txt", "a (2).txt", "a.txt"}, {"a.txt", "a (2).txt", "a (3).txt"}},
        {{"a (2).txt", "a (2).txt"}, {"a (2).txt", "a (2) (2).txt"}},
        {{"notes", "notes"}, {"notes", "notes (2)"}},
        {{".profile", ".profile"}, {".profile", " (2).profile"}},
        {{"archive.tar.gz", "archive.tar.gz"}, {"archive.tar.gz", "archive.tar (2).gz"}},
        {{"A.txt", "a.txt"}, {"A.txt", "a.txt"}},  // case-sensitive
    };
    for (const auto& c : cases) {
        const Bytes zip = buildLockPlaintext(filesNamed(c.chosen));
        EXPECT_EQ(listZipNames(zip), c.expected);
    }
}

TEST(LockPlaintext, EntriesKeepContentAndMode)
{
    std::vector<ChosenFile> files = {{"x.bin", std::make_shared<const Bytes>(Bytes{0, 1, 2, 255})},
                                     {"empty", std::make_shared<const Bytes>()},
                                     {"x.bin", sharedOf("other")}};
    const Bytes zip = buildLockPlaintext(files);
    auto archive = zip::readZip(zip, {.strict = true, .verify = true});
    ASSERT_EQ(archive.count(), 3u);
    const std::vector<Bytes> expected = {{0, 1, 2, 255}, {}, bytesOf("other")};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(*zip::readContent(archive[i]), expected[i]);
        EXPECT_EQ(archive[i].mode, 420);
        EXPECT_EQ(archive[i].compression, zip::CompressionType::deflate);
        EXPECT_NEAR(archive[i].lastModTime(), std::time(nullptr), 5);
    }
}

TEST(LockPlaintext, ListingOnlyForZipPlaintexts)
{
    EXPECT_TRUE(listZipNames(bytesOf("PK\x03\x04")).empty());  // must be longer than the signature
    EXPECT_TRUE(listZipNames(bytesOf("hello world")).empty());
    EXPECT_TRUE(listZipNames(bytesOf(std::string("PK\x03\x04", 4) + "garbage that is no archive")).empty());
    // An empty archive starts with the end record, not a local header.
    EXPECT_TRUE(listZipNames(zip::writeZip(zip::Archive{})).empty());
}

TEST(LockPlaintext, ListingSkipsDirectoriesAndStopsAtTheLimit)
{
    zip::Archive archive;
    archive.addEntry(zip::ArchiveEntry("folder", 0, {}, false, 493));
    for (int i = 0; i < 750; ++i)
        archive.addEntry(zip::ArchiveEntry("f" + std::to_string(i), 0, zip::BytesContent{}));
    const Bytes zip = zip::writeZip(archive);
    // The directory comes first, yet it is not counted.
    const auto names = listZipNames(zip);
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(names.front(), "f0");
    EXPECT_EQ(names.back(), "f499");
    EXPECT_EQ(listZipNames(zip, 3), (std::vector<std::string>{"f0", "f1", "f2"}));
}

// A full read's rule for repeated names holds among the listed ones: a later
// entry updates an earlier one in place, and a folder of that name hides it.
TEST(LockPlaintext, RepeatedNamesUpdateTheListedOneInPlace)
{
    using namespace ferro::testing::zip;
    auto file = [](const std::string& name) { return RawEntry{.name = name, .data = bytesOf("x")}; };
    auto folder = [](const std::string& name) { return RawEntry{.name = name, .externalAttributes = 0x10}; };
    const struct {
        std::vector<RawEntry> entries;
        std::vector<std::string> expected;
    } cases[] = {
        {{file("a"), file("b"), file("a")}, {"a", "b"}},
        {{file("a"), file("b"), folder("a")}, {"b"}},
        {{file("a"), folder("a"), file("b"), file("a")}, {"a", "b"}},
        {{folder("d"), file("d/x"), file("e")}, {"d/x", "e"}},
    };
    for (const auto& c : cases) {
        const Bytes zip = buildRawZip(c.entries);
        EXPECT_EQ(listZipNames(zip), c.expected);
    }
}

// The window shows the first 500 names: the listing stops there, so its
// memory follows what it shows, not the archive's 200,000 further records.
TEST(LockPlaintext, ListingMemoryFollowsTheShownNames)
{
    using namespace ferro::testing::zip;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 200500; ++i)
        entries.push_back(RawEntry{.name = "folder/file-number-" + std::to_string(i)});
    const Bytes zip = buildRawZip(entries);
    entries.clear();
    entries.shrink_to_fit();
    if (!FERRO_COUNT_HEAP)
        GTEST_SKIP() << "the heap peak is measured without AddressSanitizer";
    HeapPeak peak;
    const std::vector<std::string> names = listZipNames(zip);
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(names.back(), "folder/file-number-499");
    EXPECT_LT(peak.bytes(), std::size_t{1} << 20);
}

// Listing reads names only: links whose targets could not be read (here
// encrypted, and one that inflates past its declared size) are listed like
// any other file instead of emptying the list.
TEST(LockPlaintext, LinksThatCannotBeReadAreListedByName)
{
    using namespace ferro::testing::zip;
    auto link = [](const std::string& name, Bytes data, std::uint16_t flags, std::uint16_t method,
                   std::uint32_t declared) {
        RawEntry e{.name = name, .data = std::move(data), .method = method, .flags = flags};
        e.uncompressedSize = declared;
        e.versionMadeBy = 3 << 8 | 30;
        e.externalAttributes = 0120777u << 16;
        return e;
    };
    const Bytes zip = buildRawZip({
        link("locked-link", Bytes(30, 'x'), 1, 0, 30),
        link("big-link", zip::detail::compressEntry(zip::CompressionType::deflate, Bytes(5000, 'a')), 0, 8, 10),
        RawEntry{.name = "notes.txt", .data = bytesOf("notes")},
    });
    EXPECT_EQ(listZipNames(zip), (std::vector<std::string>{"locked-link", "big-link", "notes.txt"}));
}

TEST(LockPlaintext, DamagedArchiveListsWhatCouldBeRead)
{
    Bytes zip = buildLockPlaintext(filesNamed({"a", "b"}));
    zip.resize(zip.size() - 30);  // end record gone
    EXPECT_TRUE(listZipNames(zip).empty());
}

}  // namespace
}  // namespace ferro::core
