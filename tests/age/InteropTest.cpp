// Interop both ways with the age tool (driven through a pseudo-terminal,
// since it reads passphrases only from one) and with the npm package
// age-encryption: their files open here, ours open there.
#include "AgeTestFiles.h"
#include "TestFolder.h"

#include "age/Age.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace ferro::age;
using namespace ferro::testing::age;
namespace fs = std::filesystem;

namespace {

// Exchanges files with two other implementations of the format and compares the plaintext byte for
// byte. Each test writes its inputs into the fixture's folder, runs the other program through the
// shell, requires exit code 0 and only then reads the results. The age tool is started once per
// file, while jobs for age-encryption are gathered into one JSON array and run together, so their
// outputs exist only after node returns.
const std::string kSourceDir = std::string(FERRO_SOURCE_DIR) + "/tests/age";
// This goes unescaped into a single-quoted shell argument and a JSON string, so a new value must
// contain no quotes or backslashes.
const std::string kPassword = "interop p\xc3\xa4ssword";  // UTF-8 on both sides

class Interop : public ferro::testing::TestFolderFixture {
protected:
    Interop() : TestFolderFixture("ferro-age-interop-") {}

    static void write(const std::string& p, ByteView bytes)
    {
        // The temporary stream is closed at the end of this statement, so the data is flushed
        // before another program opens the file.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static Bytes read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened reads as empty rather than failing, which is why callers
        // check the exit code first.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static int run(const std::string& command) { return std::system(command.c_str()); }

    std::string agePty(const std::string& args) const
    {
        return "python3 " + kSourceDir + "/age_pty.py '" + kPassword + "' " + args;
    }

    // Runs a batch of age-encryption jobs (see interop.mjs).
    int node(const std::string& jobsJson) const
    {
        write(path("jobs.json"), textBytes(jobsJson));
        return run("node " + kSourceDir + "/interop.mjs " + path("jobs.json"));
    }

    static std::vector<std::size_t> sizes()
    {
        // The fixed sizes lie around the 64 KiB chunks of the format; the last is random, from
        // 1,000 to 300,999, and differs on every call. A test that needs the same sizes twice must
        // keep the list.
        std::mt19937 rng(std::random_device{}());
        return {0, 1, 65535, 65536, 65537, 131072, 1000 + rng() % 300000};
    }
};

// The defaults suit decrypt jobs, which do not choose a work factor or armor.
std::string job(const std::string& op, const std::string& in, const std::string& out, int workFactor = 0,
                bool armor = false)
{
    return "{\"op\":\"" + op + "\",\"password\":\"" + kPassword + "\",\"workFactor\":" + std::to_string(workFactor) +
        ",\"armor\":" + (armor ? "true" : "false") + ",\"in\":\"" + in + "\",\"out\":\"" + out + "\"}";
}

}  // namespace

TEST_F(Interop, OurFilesOpenInTheAgeToolAndAgeEncryption)
{
    std::string jobs = "[";
    std::vector<std::pair<std::string, Bytes>> expected;
    for (std::size_t size : sizes()) {
        const Bytes plain = patternBytes(size);
        const std::string locked = path("ours-" + std::to_string(size) + ".age");
        write(locked, ageEncrypt(plain, kPassword));
        const std::string fromAge = path("age-" + std::to_string(size) + ".out");
        ASSERT_EQ(run(agePty("-d -o " + fromAge + " " + locked)), 0) << size;
        EXPECT_EQ(read(fromAge), plain) << "age tool, size " << size;
        const std::string fromNode = path("node-" + std::to_string(size) + ".out");
        // The text starts as "[", so a length above 1 means a job is already there and a comma is
        // due.
        jobs += (jobs.size() > 1 ? "," : "") + job("decrypt", locked, fromNode);
        expected.emplace_back(fromNode, plain);
    }
    ASSERT_EQ(node(jobs + "]"), 0);
    for (const auto& [file, plain] : expected)
        EXPECT_EQ(read(file), plain) << "age-encryption, " << file;
}

TEST_F(Interop, AgeToolFilesOpenHere)
{
    int i = 0;
    for (std::size_t size : sizes()) {
        const Bytes plain = patternBytes(size);
        const std::string in = path("plain-" + std::to_string(size));
        write(in, plain);
        for (bool armor : {false, true}) {
            // The counter moves only on the armored pass, so it counts sizes: 0, 65535, 65537 and
            // the random size are armored, the other three are not.
            if (armor && i++ % 2)
                continue;  // armored for every other size keeps the run short
            const std::string out = in + (armor ? ".asc" : ".age");
            ASSERT_EQ(run(agePty(std::string("-p ") + (armor ? "-a " : "") + "-o " + out + " " + in)), 0);
            EXPECT_EQ(ageDecrypt(read(out), kPassword, 20), plain) << size << (armor ? " armored" : "");
        }
    }
}

TEST_F(Interop, AgeEncryptionFilesOpenHereAtWorkFactors1To20)
{
    const std::vector<std::size_t> sizeList = sizes();
    std::string jobs = "[";
    for (int wf = 1; wf <= 20; ++wf) {
        // With seven sizes, work factor 7 takes the first, 8 the second and 20 the last. As seven
        // is odd and armor follows even work factors, every size occurs both armored and binary.
        const std::size_t size = sizeList[wf % sizeList.size()];
        const std::string in = path("plain-" + std::to_string(wf));
        write(in, patternBytes(size));
        jobs += (wf > 1 ? "," : "") + job("encrypt", in, in + ".age", wf, wf % 2 == 0);
    }
    ASSERT_EQ(node(jobs + "]"), 0);
    for (int wf = 1; wf <= 20; ++wf) {
        const std::string in = path("plain-" + std::to_string(wf));
        const Bytes locked = read(in + ".age");
        // Reads both forms directly, so armored files need no separate step first.
        EXPECT_EQ(readWorkFactor(locked), wf);
        EXPECT_EQ(ageDecrypt(locked, kPassword, 20), read(in)) << "work factor " << wf;
    }
}
