// Where a password goes in memory: every heap block freed while a password is
// read, held, copied and let go must no longer hold any part of it. Freed
// blocks are searched by the replaced operator delete below.
#include "CliIo.h"
#include "core/SecretText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
const char* g_secret = nullptr;
std::size_t g_secretSize = 0;
std::atomic<int> g_blocksWithSecret{0};

// Any 12 consecutive bytes of the secret (all of it when shorter).
bool holdsPartOf(const void* block, std::size_t size)
{
    const std::size_t window = std::min<std::size_t>(12, g_secretSize);
    for (std::size_t i = 0; i + window <= g_secretSize; ++i)
        if (::memmem(block, size, g_secret + i, window))
            return true;
    return false;
}

void inspect(void* block)
{
    if (block && g_watching.load() && holdsPartOf(block, ::malloc_usable_size(block)))
        ++g_blocksWithSecret;
}

}  // namespace

void* operator new(std::size_t size)
{
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    inspect(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    inspect(p);
    std::free(p);
}

namespace {

namespace fs = std::filesystem;
using ferro::cli::CliError;
using ferro::cli::PasswordSource;
using ferro::cli::readPassword;
using ferro::core::SecretText;

// Watches freed memory for the secret during one scope.
class Watch {
public:
    explicit Watch(const std::string& secret)
    {
        g_secret = secret.data();
        g_secretSize = secret.size();
        g_blocksWithSecret = 0;
        g_watching = true;
    }
    ~Watch() { g_watching = false; }
    int blocksWithSecret() const { return g_blocksWithSecret.load(); }
};

// 200 characters without repeats of 12, like a passphrase that long.
std::string longPassword()
{
    std::string p;
    for (int i = 0; p.size() < 200; ++i)
        p += "w" + std::to_string(i * 7919) + "-";
    return p.substr(0, 200);
}

class PasswordMemory : public ::testing::Test {
protected:
    void SetUp() override { m_file = fs::temp_directory_path() / ("ferrolock-io-" + std::to_string(::getpid())); }
    void TearDown() override { fs::remove(m_file); }
    void writeFile(const std::string& content) const { std::ofstream(m_file, std::ios::binary) << content; }
    fs::path m_file;
};

TEST_F(PasswordMemory, ReadingLeavesNoCopyInFreedMemory)
{
    for (const std::string& secret : {longPassword(), std::string("short one")}) {
        for (const bool fromFile : {true, false}) {
            writeFile(secret + "\r\n");
            const int fd = ::open(m_file.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            PasswordSource source;
            if (fromFile)
                source.file = m_file.string();
            else
                source.fd = fd;
            Watch watch(secret);
            {
                const SecretText password = readPassword(source, false);
                EXPECT_EQ(password.view(), secret);
            }
            EXPECT_EQ(watch.blocksWithSecret(), 0) << secret.size() << (fromFile ? " file" : " descriptor");
            ::close(fd);
        }
    }
}

TEST_F(PasswordMemory, LinesAreBoundedAt64KiB)
{
    const std::string longest(ferro::cli::kMaxPasswordBytes, 'a');
    writeFile(longest + "\n");
    EXPECT_EQ(readPassword({m_file.string(), {}}, false).view(), longest);
    writeFile(longest + "a\n");
    try {
        readPassword({m_file.string(), {}}, false);
        ADD_FAILURE() << "a longer line was accepted";
    } catch (const CliError& e) {
        EXPECT_EQ(std::string(e.what()), "The password from " + m_file.string() + " is longer than 64 KiB.");
    }
}

// The application hands the password to its unlock job, which is copied and
// moved as a std::function before it runs on a worker thread.
TEST_F(PasswordMemory, JobCopiesOfThePasswordAreWiped)
{
    for (const std::string& secret : {longPassword(), std::string("short one")}) {
        Watch watch(secret);
        {
            std::string text = secret;
            std::function<std::size_t()> job = [password = SecretText(std::move(text))] {
                return password.view().size();
            };
            std::function<std::size_t()> copy = job;
            std::function<std::size_t()> moved = std::move(job);
            EXPECT_EQ(copy(), secret.size());
            EXPECT_EQ(moved(), secret.size());
        }
        EXPECT_EQ(watch.blocksWithSecret(), 0) << secret.size();
    }
}

}  // namespace
