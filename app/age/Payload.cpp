// age v1 STREAM payload, sealed and opened chunk-parallel.
#include "age/Payload.h"

#include "age/ChaChaPoly.h"
#include "common/Tr.h"
#include "common/UserFacingError.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace ferro::age {

namespace {

constexpr std::string_view kMsgChunkFailed = "The file is damaged, cut short or was changed after it was locked.";
constexpr std::string_view kMsgChanged = "The file is damaged or was changed after it was locked.";
constexpr std::string_view kMsgCutShort = "The file is cut short.";

void chunkNonce(std::uint64_t index, bool last, std::uint8_t nonce[12])
{
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = std::uint8_t(index >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

// Runs body(i) for i in [0, count) on up to all cores. Each worker takes the
// next index from a shared counter, so uneven chunks balance themselves.
template <typename Body>
void forEachChunk(std::size_t count, Body body)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(cores, count);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            body(i);
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(run);
    run();
    for (auto& t : threads)
        t.join();
}

// Where the chunks lie in `sealed`, as a front-to-back reader would cut it:
// full 65552-byte chunks while more than that remains, then a last chunk of
// what remains; fewer than 16 bytes where a chunk should begin means the
// file was cut short after the chunks before it.
struct Layout {
    std::size_t chunks = 0;     // chunks to open
    std::size_t lastBytes = 0;  // sealed size of the last chunk, if any
    bool cutShort = false;      // no last chunk
    std::size_t plaintextBytes = 0;
};

Layout layoutOf(std::size_t sealedBytes)
{
    Layout l;
    if (sealedBytes < kTagBytes) {
        l.cutShort = true;
        return l;
    }
    const std::size_t full = (sealedBytes - 1) / kSealedChunkBytes;
    const std::size_t rest = sealedBytes - full * kSealedChunkBytes;
    l.chunks = full;
    if (rest >= kTagBytes) {
        l.chunks += 1;
        l.lastBytes = rest;
    } else {
        l.cutShort = true;
    }
    l.plaintextBytes = full * kChunkBytes + (l.cutShort ? 0 : rest - kTagBytes);
    return l;
}

enum class ChunkStatus : std::uint8_t { ok, tagFailed, emptyLast };

// Opens every chunk; sink(index, plain) sees each opened chunk. Raises the
// message of the first failing chunk in file order, then "cut short".
template <typename Sink>
void openChunks(const std::array<std::uint8_t, 32>& key, ByteView sealed, const Layout& l, Sink sink)
{
    const SimdLevel level = activeSimdLevel();
    std::atomic<std::size_t> firstFailure{l.chunks};
    std::vector<ChunkStatus> status(l.chunks, ChunkStatus::ok);
    forEachChunk(l.chunks, [&](std::size_t i) {
        // A failure earlier in the file decides the message; later chunks
        // need not be opened.
        if (i > firstFailure.load(std::memory_order_relaxed))
            return;
        const bool last = !l.cutShort && i + 1 == l.chunks;
        const std::size_t size = last ? l.lastBytes : kSealedChunkBytes;
        std::uint8_t nonce[12];
        chunkNonce(i, last, nonce);
        const ByteView chunk = sealed.subspan(i * kSealedChunkBytes, size);
        ChunkStatus s = ChunkStatus::ok;
        if (!sink(i, chunk, nonce, level))
            s = ChunkStatus::tagFailed;
        else if (last && size == kTagBytes && i > 0)
            s = ChunkStatus::emptyLast;
        if (s != ChunkStatus::ok) {
            status[i] = s;
            std::size_t seen = firstFailure.load(std::memory_order_relaxed);
            while (i < seen && !firstFailure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {}
        }
    });
    const std::size_t failed = firstFailure.load();
    if (failed < l.chunks)
        throw UserFacingError(tr(status[failed] == ChunkStatus::tagFailed ? kMsgChunkFailed : kMsgChanged));
    if (l.cutShort)
        throw UserFacingError(tr(kMsgCutShort));
}

}  // namespace

std::array<std::uint8_t, 32> payloadKey(ByteView fileKey, ByteView payloadNonce)
{
    return hkdfSha256(fileKey, payloadNonce, "payload");
}

std::size_t sealedPayloadBytes(std::size_t plaintextBytes)
{
    const std::size_t chunks = plaintextBytes == 0 ? 1 : (plaintextBytes + kChunkBytes - 1) / kChunkBytes;
    return plaintextBytes + chunks * kTagBytes;
}

void sealPayload(const std::array<std::uint8_t, 32>& key, ByteView plaintext, std::uint8_t* out)
{
    const std::size_t chunks = plaintext.empty() ? 1 : (plaintext.size() + kChunkBytes - 1) / kChunkBytes;
    const SimdLevel level = activeSimdLevel();
    forEachChunk(chunks, [&](std::size_t i) {
        std::uint8_t nonce[12];
        chunkNonce(i, i + 1 == chunks, nonce);
        const std::size_t begin = i * kChunkBytes;
        const std::size_t size = std::min(kChunkBytes, plaintext.size() - begin);
        chachaPolySealTo(key.data(), nonce, plaintext.subspan(begin, size), out + i * kSealedChunkBytes, level);
    });
}

void openPayloadTo(const std::array<std::uint8_t, 32>& key, ByteView sealed, const OutputDestination& destination)
{
    const Layout l = layoutOf(sealed.size());
    if (l.cutShort) {
        // Nothing will be returned; only the order of the messages matters.
        openPayloadMatches(key, sealed, {});
    }
    std::uint8_t* const out = destination(l.plaintextBytes);
    try {
        openChunks(key, sealed, l, [&](std::size_t i, ByteView chunk, const std::uint8_t* nonce, SimdLevel level) {
            return chachaPolyOpenTo(key.data(), nonce, chunk, out + i * kChunkBytes, level);
        });
    } catch (...) {
        // No partial plaintext survives a failure.
        secureWipe(out, l.plaintextBytes);
        throw;
    }
}

bool openPayloadMatches(const std::array<std::uint8_t, 32>& key, ByteView sealed, ByteView expected)
{
    const Layout l = layoutOf(sealed.size());
    std::atomic<bool> equal{l.plaintextBytes == expected.size()};
    openChunks(key, sealed, l, [&](std::size_t i, ByteView chunk, const std::uint8_t* nonce, SimdLevel level) {
        thread_local Bytes scratch(kChunkBytes);
        const bool ok = chachaPolyOpenTo(key.data(), nonce, chunk, scratch.data(), level);
        const std::size_t plainBytes = chunk.size() - kTagBytes;
        const std::size_t at = i * kChunkBytes;
        // An empty plaintext has one empty chunk and may have no storage:
        // memcmp must not see its null pointer.
        if (ok &&
            (at + plainBytes > expected.size() ||
             (plainBytes > 0 && std::memcmp(scratch.data(), expected.data() + at, plainBytes) != 0)))
            equal.store(false, std::memory_order_relaxed);
        return ok;
    });
    return equal.load();
}

}  // namespace ferro::age
