// Our scrypt, ChaCha20-Poly1305 and armor decoding beside libsodium and
// OpenSSL, measured in the same run; the table at the end gives each ratio.
#include "PairedReporter.h"

#include "age/Armor.h"
#include "age/ChaChaPoly.h"
#include "age/Payload.h"
#include "age/Scrypt.h"
#include "age/Simd.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

using namespace ferro::age;

namespace {

// Times the same cryptographic work done by ferro::age and by the peer libraries. The benchmarks
// take fixed keys, nonces and text, prepare buffers before the timed loop, and repeat one
// operation inside it. AeadInput holds what the 64 KiB seal and open benchmarks need, while the
// payload and armor benchmarks build large buffers of their own. The registrations at the end give
// each function a name whose prefix tells the side, and the main macro runs them under
// PairedReporter, which pairs results by the rest of the name.
const Bytes kPassword = {'c', 'o', 'r', 'r', 'e', 'c', 't'};
const Bytes kSalt(44, 0x5a);
constexpr std::size_t kChunk = 64 * 1024;
// 256 MiB is 268435456 bytes, exactly 4096 chunks of kChunk. payloadOpenSsl seals full chunks and
// has no step for a shorter last one, so keep this a multiple of kChunk.
constexpr std::size_t kPayload = std::size_t{256} << 20;

// The benchmark argument is the base-2 logarithm of scrypt's N, not N itself: ours takes the
// logarithm, while both peers get 1 << 18 = 262144 for argument 18.
void scryptOurs(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(scrypt(kPassword, kSalt, int(state.range(0))));
}

void scryptSodium(benchmark::State& state)
{
    unsigned char out[32];
    for (auto _ : state) {
        if (crypto_pwhash_scryptsalsa208sha256_ll(kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(),
                                                  std::uint64_t{1} << state.range(0), 8, 1, out, sizeof out) != 0)
            state.SkipWithError("libsodium scrypt failed");
    }
}

void scryptOpenSsl(benchmark::State& state)
{
    unsigned char out[32];
    for (auto _ : state) {
        // OpenSSL refuses to run when scrypt would need more memory than the limit passed here. N
        // = 2^18 with r = 8 takes about 128 * 8 * 262144 bytes = 256 MiB, so the 3 GiB limit
        // leaves room; a much larger argument would need it raised.
        if (EVP_PBE_scrypt(reinterpret_cast<const char*>(kPassword.data()), kPassword.size(), kSalt.data(),
                           kSalt.size(), std::uint64_t{1} << state.range(0), 8, 1, std::uint64_t{3} << 30, out,
                           sizeof out) != 1)
            state.SkipWithError("OpenSSL scrypt failed");
    }
}

// Each benchmark makes its own copy, so the open benchmarks can write their plaintext over plain.
// sealed is 16 bytes longer than plain because the Poly1305 tag follows the ciphertext.
struct AeadInput {
    Bytes key = Bytes(32, 7), nonce = Bytes(12, 9), plain = Bytes(kChunk, 0x33), sealed = Bytes(kChunk + 16);
};

void sealOurs(benchmark::State& state)
{
    AeadInput in;
    for (auto _ : state)
        chachaPolySealTo(in.key.data(), in.nonce.data(), in.plain, in.sealed.data(), activeSimdLevel());
    // Counts plaintext bytes and leaves out the 16 tag bytes, as the peers do, so the MB/s figures
    // compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations() * kChunk));
}

void openOurs(benchmark::State& state)
{
    AeadInput in;
    // Opening needs a valid tag, so the chunk is sealed once here, outside the timed loop. Each
    // iteration then decrypts the same input.
    chachaPolySealTo(in.key.data(), in.nonce.data(), in.plain, in.sealed.data(), activeSimdLevel());
    for (auto _ : state) {
        if (!chachaPolyOpenTo(in.key.data(), in.nonce.data(), in.sealed, in.plain.data(), activeSimdLevel()))
            state.SkipWithError("open failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kChunk));
}

// Seals in.plain into out, which must have room for 16 bytes more than the plaintext. Returns
// false at the first OpenSSL call that fails, since && stops there.
bool opensslSeal(EVP_CIPHER_CTX* ctx, const AeadInput& in, std::uint8_t* out)
{
    int n = 0;
    // The order matters: the tag can be fetched only after EVP_EncryptFinal_ex has finished the
    // computation. For 65536 bytes of plaintext it lands at out + 65536.
    return EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, in.key.data(), in.nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx, out, &n, in.plain.data(), int(in.plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out + n, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out + in.plain.size()) == 1;
}

void sealOpenSsl(benchmark::State& state)
{
    AeadInput in;
    // One context serves all iterations, so its allocation is not timed; the init call in
    // opensslSeal sets key and nonce afresh each time.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state)
        opensslSeal(ctx, in, in.sealed.data());
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(std::int64_t(state.iterations() * kChunk));
}

void openOpenSsl(benchmark::State& state)
{
    AeadInput in;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Fills in.sealed before timing. The same context is then switched to decryption by
    // EVP_DecryptInit_ex.
    opensslSeal(ctx, in, in.sealed.data());
    for (auto _ : state) {
        int n = 0;
        EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, in.key.data(), in.nonce.data());
        // The length is kChunk, not the size of in.sealed: the last 16 bytes are the tag and must
        // not be decrypted as data.
        EVP_DecryptUpdate(ctx, in.plain.data(), &n, in.sealed.data(), int(kChunk));
        // The expected tag has to be set before EVP_DecryptFinal_ex, which makes the comparison
        // and fails on a mismatch. The plaintext has already been written by then.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, in.sealed.data() + kChunk);
        if (EVP_DecryptFinal_ex(ctx, in.plain.data() + n, &n) != 1)
            state.SkipWithError("OpenSSL open failed");
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(std::int64_t(state.iterations() * kChunk));
}

// The ietf variant takes the 12-byte nonce AeadInput holds. The null arguments say that there is
// no associated data and that the output length is not wanted.
void sealSodium(benchmark::State& state)
{
    AeadInput in;
    for (auto _ : state)
        crypto_aead_chacha20poly1305_ietf_encrypt(in.sealed.data(), nullptr, in.plain.data(), kChunk, nullptr, 0,
                                                  nullptr, in.nonce.data(), in.key.data());
    state.SetBytesProcessed(std::int64_t(state.iterations() * kChunk));
}

void openSodium(benchmark::State& state)
{
    AeadInput in;
    crypto_aead_chacha20poly1305_ietf_encrypt(in.sealed.data(), nullptr, in.plain.data(), kChunk, nullptr, 0, nullptr,
                                              in.nonce.data(), in.key.data());
    for (auto _ : state) {
        // Unlike the OpenSSL calls, this takes ciphertext and tag as one block, hence kChunk + 16,
        // and checks the tag itself.
        if (crypto_aead_chacha20poly1305_ietf_decrypt(in.plain.data(), nullptr, nullptr, in.sealed.data(), kChunk + 16,
                                                      nullptr, 0, in.nonce.data(), in.key.data()) != 0)
            state.SkipWithError("libsodium open failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kChunk));
}

// A whole 256 MiB payload: ours with chunks on all cores, OpenSSL chunk after
// chunk on one core.
void payloadOurs(benchmark::State& state)
{
    // Input and output are allocated before the loop, so the figure covers sealing and not the
    // making of two large buffers.
    const Bytes plain = makeLargeBytes(kPayload);
    Bytes out = makeLargeBytes(sealedPayloadBytes(kPayload));
    std::array<std::uint8_t, 32> key{};
    key.fill(3);
    for (auto _ : state)
        sealPayload(key, plain, out.data());
    state.SetBytesProcessed(std::int64_t(state.iterations() * kPayload));
}

void payloadOpenSsl(benchmark::State& state)
{
    AeadInput in;
    const Bytes plain = makeLargeBytes(kPayload);
    Bytes out = makeLargeBytes(sealedPayloadBytes(kPayload));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPayload / kChunk; ++i) {
            // Puts the chunk index in the leading bytes of the nonce, so each chunk of a pass has
            // a different one; the bytes after it keep the value 9.
            std::memcpy(in.nonce.data(), &i, sizeof i);
            int n = 0;
            // Sealed chunks lie back to back, each with its tag: chunk 1 starts at 65552. The last
            // one ends at 4096 * 65552 = 268500992, which sealedPayloadBytes must cover.
            std::uint8_t* dst = out.data() + i * (kChunk + 16);
            EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, in.key.data(), in.nonce.data());
            EVP_EncryptUpdate(ctx, dst, &n, plain.data() + i * kChunk, int(kChunk));
            EVP_EncryptFinal_ex(ctx, dst + n, &n);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, dst + kChunk);
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(std::int64_t(state.iterations() * kPayload));
}

// 64 MiB of armor as age writes it: 64 columns and a line feed per line.
const std::string& armoredText()
{
    // Built once, on the first call, and shared by the armor benchmarks. They call this before
    // their loops, so the building is not timed.
    static const std::string text = [] {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string t = std::string(kArmorBegin) + "\n";
        std::uint32_t x = 1;
        // A line of 64 characters decodes to 48 bytes, so 64 MiB is the decoded size: 67108864 /
        // 48 gives 1398101 full lines, or 67108848 bytes. Since every line is full, no padding is
        // needed.
        for (std::size_t line = 0; line < (std::size_t{64} << 20) / 48; ++line) {
            for (int i = 0; i < 64; ++i) {
                // A linear congruential generator with a fixed start, so the text is the same in
                // every run. The index comes from bits 16 to 21 because the lowest bits of such a
                // generator repeat after a short period.
                x = x * 1103515245u + 12345u;
                t += alphabet[(x >> 16) & 63];
            }
            t += '\n';
        }
        return t + std::string(kArmorEnd) + "\n";
    }();
    return text;
}

void armorOurs(benchmark::State& state)
{
    // A nonzero argument allows the highest level, 0 holds the decoder to the portable code.
    setSimdLevelCap(state.range(0) ? SimdLevel::avx512ifma : SimdLevel::portable);
    const std::string& text = armoredText();
    const ByteView in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeArmor(in).bytes().size());
    // Lifts the cap again, so that a portable run does not slow the benchmarks that come after it.
    setSimdLevelCap(SimdLevel::avx512ifma);
    // Both armor benchmarks count the armored text, markers and line feeds included, not the
    // decoded bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}

// OpenSSL's streaming base64 decoder over the same lines (it skips the line
// feeds itself), into one buffer as large as ours.
void armorOpenSsl(benchmark::State& state)
{
    const std::string& text = armoredText();
    const std::size_t body = kArmorBegin.size() + 1;
    // What lies between the markers, without the line feed after the begin marker and the one
    // after the end marker. The line feeds of the body stay in.
    const std::size_t bodyBytes = text.size() - body - kArmorEnd.size() - 1;
    for (auto _ : state) {
        // Allocated in each iteration and left uninitialized. The size ignores that line feeds
        // decode to nothing, so it is somewhat larger than the output.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bodyBytes / 4 * 3 + 3]);
        EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
        EVP_DecodeInit(ctx);
        int n = 0, total = 0;
        // Pieces of 1 MiB do not end on line ends, since 1048576 is no multiple of 65. The context
        // carries an unfinished group over to the next call.
        for (std::size_t at = 0; at < bodyBytes; at += 1 << 20) {
            const int piece = int(std::min<std::size_t>(1 << 20, bodyBytes - at));
            // Only a negative result is an error; 0 means the decoder saw the end of the data.
            if (EVP_DecodeUpdate(ctx, out.get() + total, &n,
                                 reinterpret_cast<const unsigned char*>(text.data() + body + at), piece) < 0)
                state.SkipWithError("OpenSSL base64 failed");
            total += n;
        }
        EVP_DecodeFinal(ctx, out.get() + total, &n);
        EVP_ENCODE_CTX_free(ctx);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}

}  // namespace

// The library adds argument, iteration count and time type to the run's name, and PairedReporter
// compares everything after the prefix. The three scrypt registrations must therefore keep the
// same settings. They set no byte count, so they are compared by time.
BENCHMARK(scryptOurs)
    ->Name("Ours/scrypt_logN/18")
    ->Arg(18)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(scryptSodium)
    ->Name("PeerLibsodium/scrypt_logN/18")
    ->Arg(18)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(scryptOpenSsl)
    ->Name("PeerOpenSSL/scrypt_logN/18")
    ->Arg(18)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(sealOurs)->Name("Ours/seal_64KiB");
BENCHMARK(sealOpenSsl)->Name("PeerOpenSSL/seal_64KiB");
BENCHMARK(sealSodium)->Name("PeerLibsodium/seal_64KiB");
BENCHMARK(openOurs)->Name("Ours/open_64KiB");
BENCHMARK(openOpenSsl)->Name("PeerOpenSSL/open_64KiB");
BENCHMARK(openSodium)->Name("PeerLibsodium/open_64KiB");
// Wall-clock time is needed here: CPU time of the calling thread would miss the work done on other
// cores.
BENCHMARK(payloadOurs)
    ->Name("Ours/payload_256MiB_all_cores_vs_one")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(payloadOpenSsl)
    ->Name("PeerOpenSSL/payload_256MiB_all_cores_vs_one")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

BENCHMARK(armorOurs)->Name("Ours/armor_decode_64MiB")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The prefix is not "Ours/", so this run appears in the usual table but gets no row of its own in
// the paired one.
BENCHMARK(armorOurs)->Name("OursTables/armor_decode_64MiB")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(armorOpenSsl)->Name("PeerOpenSSL/armor_decode_64MiB")->Unit(benchmark::kMillisecond)->UseRealTime();
FERRO_BENCHMARK_MAIN()
