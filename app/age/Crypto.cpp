// OpenSSL-backed primitives for the age code, plus wiping and huge-page hints.
#include "age/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace ferro::age {

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
}

}  // namespace

std::array<std::uint8_t, 32> hmacSha256(ByteView key, ByteView data)
{
    std::array<std::uint8_t, 32> out{};
    unsigned int outLength = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
              &outLength) ||
        outLength != out.size()) {
        fail("HMAC-SHA-256");
    }
    return out;
}

std::array<std::uint8_t, 32> hkdfSha256(ByteView inputKey, ByteView salt, std::string_view info)
{
    std::array<std::uint8_t, 32> out{};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (!ctx)
        fail("HKDF setup");
    char digest[] = "SHA256";
    // An empty salt must still be passed as a parameter: HKDF then uses a
    // block of zeros, which is what RFC 5869 prescribes for "no salt".
    static const std::uint8_t kNoSalt = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(inputKey.data()),
                                          inputKey.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.empty() ? &kNoSalt : salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1)
        fail("HKDF-SHA-256");
    return out;
}

void pbkdf2Sha256(ByteView password, ByteView salt, std::span<std::uint8_t> out)
{
    static const std::uint8_t kEmpty = 0;
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &kEmpty : password.data()),
                          static_cast<int>(password.size()), salt.empty() ? &kEmpty : salt.data(),
                          static_cast<int>(salt.size()), 1, EVP_sha256(), static_cast<int>(out.size()),
                          out.data()) != 1) {
        fail("PBKDF2-HMAC-SHA-256");
    }
}

std::array<std::uint8_t, 16> randomBytes16()
{
    std::array<std::uint8_t, 16> out{};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        fail("RAND_bytes");
    return out;
}

void secureWipe(void* data, std::size_t size)
{
    if (!data || !size)
        return;
#if defined(__GLIBC__)
    // explicit_bzero runs at memset speed, several times faster than
    // OPENSSL_cleanse: it matters for the 256 MiB scrypt table.
    explicit_bzero(data, size);
#elif defined(__GNUC__)
    // The same without glibc (MinGW): memset, then a barrier that makes the
    // compiler assume the zeros are read, so the stores cannot be dropped.
    std::memset(data, 0, size);
    __asm__ __volatile__("" : : "r"(data) : "memory");
#else
    OPENSSL_cleanse(data, size);
#endif
}

void adviseHugePages(void* data, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePageBytes - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

Bytes makeLargeBytes(std::size_t size)
{
    Bytes bytes;
    if (size >= kHugePageBytes) {
        // reserve() maps fresh memory without touching it; the advice must
        // come before resize() zero-fills it.
        bytes.reserve(size);
        adviseHugePages(bytes.data(), size);
    }
    bytes.resize(size);
    return bytes;
}

OutputDestination intoBytes(Bytes& bytes)
{
    return [&bytes](std::size_t size) {
        bytes = makeLargeBytes(size);
        return bytes.data();
    };
}

}  // namespace ferro::age
