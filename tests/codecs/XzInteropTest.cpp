// Differential tests against the xz tool: fresh inputs of several kinds and
// sizes around the 64 KiB and 2 MiB chunk limits, compressed by xz with every
// preset, the x86 filter, several blocks, every check type and concatenated
// streams with padding, decode here to the same bytes; our writer's output
// passes `xz -t` and `xz -dc` gives the input back.
#include "codecs/Xz.h"

#include "XzTestSupport.h"

#include <gtest/gtest.h>

using namespace ferro::codecs;
using namespace ferro::testing::xz;

namespace {

#define REQUIRE_XZ()                                                                                                   \
    if (!haveTool("xz"))                                                                                               \
    GTEST_SKIP() << "xz is not installed"

struct Input {
    std::string name;
    Bytes data;
};

std::vector<Input> inputs()
{
    std::vector<Input> out;
    const std::pair<const char*, Kind> kinds[] = {{"random", Kind::random}, {"text", Kind::text}, {"runs", Kind::runs}};
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    for (const auto& [kindName, kind] : kinds) {
        for (std::size_t n : {std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                              std::size_t{2097151}, std::size_t{2097153}}) {
            out.push_back({std::string(kindName) + "-" + std::to_string(n), sample(kind, n, ++seed)});
        }
    }
    out.push_back({"empty", {}});
    return out;
}

// Compresses every input with xz and the given options; each must decode here
// to the input.
void expectDecodesLikeXz(const std::vector<Input>& data, const std::string& options)
{
    TempDir dir;
    for (const Input& in : data) {
        writeFile(dir / in.name, in.data);
        ASSERT_EQ(
            shell("xz -c " + options + " '" + (dir / in.name).string() + "' > '" + (dir / "out.xz").string() + "'"), 0)
            << options;
        const Bytes xz = readFile(dir / "out.xz");
        EXPECT_EQ(decodeAll(xz), in.data) << in.name << " xz " << options;
    }
}

TEST(XzInterop, EveryPresetDecodes)
{
    REQUIRE_XZ();
    const std::vector<Input> all = inputs();
    expectDecodesLikeXz(all, "-6");
    // The other presets on one input of each kind that spans several chunks.
    std::vector<Input> some;
    for (const Input& in : all)
        if (in.name.ends_with("-2097153"))
            some.push_back(in);
    for (const char* preset : {"-0", "-1", "-2", "-3", "-4", "-5", "-7", "-8", "-9", "-9e", "-0e"})
        expectDecodesLikeXz(some, preset);
}

TEST(XzInterop, FiltersBlocksAndChecks)
{
    REQUIRE_XZ();
    std::vector<Input> some;
    for (const Input& in : inputs())
        if (in.name.ends_with("-65537") || in.name.ends_with("-2097153") || in.name == "empty")
            some.push_back(in);
    for (const char* options : {"--x86 --lzma2", "--x86=start=4096 --lzma2=preset=1", "--block-size=100000",
                                "--block-size=65536 -T1 --x86 --lzma2", "--check=none", "--check=crc32",
                                "--check=sha256", "--lzma2=lc=0,lp=4,pb=4", "--lzma2=lc=4,lp=0,pb=0,dict=4KiB"})
        expectDecodesLikeXz(some, options);
}

TEST(XzInterop, ConcatenatedStreamsWithPadding)
{
    REQUIRE_XZ();
    TempDir dir;
    const Bytes a = sample(Kind::text, 70000, 3), b = sample(Kind::random, 3000, 4);
    writeFile(dir / "a", a);
    writeFile(dir / "b", b);
    const std::string A = (dir / "a").string(), B = (dir / "b").string(), out = (dir / "cat.xz").string();
    ASSERT_EQ(shell("{ xz -c --check=crc32 '" + A + "'; head -c 8 /dev/zero; xz -c --check=sha256 '" + B +
                    "'; xz -c '" + A + "'; head -c 4 /dev/zero; } > '" + out + "'"),
              0);
    ASSERT_EQ(shell("xz -t '" + out + "'"), 0);
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), a.begin(), a.end());
    EXPECT_EQ(decodeAll(readFile(out)), expected);
}

TEST(XzInterop, OurWriterPassesXz)
{
    REQUIRE_XZ();
    TempDir dir;
    for (const Input& in : inputs()) {
        writeFile(dir / "ours.xz", encodeAll(in.data));
        EXPECT_EQ(shell("xz -t '" + (dir / "ours.xz").string() + "'"), 0) << in.name;
        ASSERT_EQ(shell("xz -dc '" + (dir / "ours.xz").string() + "' > '" + (dir / "back").string() + "'"), 0)
            << in.name;
        EXPECT_EQ(readFile(dir / "back"), in.data) << in.name;
    }
}

}  // namespace
