// zstd encoding of arbitrary input at a level the input chooses: the frame
// must decode to the input with our decoder and with libzstd (the reference
// decoder, linked only into this target), and the streaming encoder, fed in
// pieces whose sizes come from the input, must write the same blocks plus
// the content checksum.
//
// Input: byte 0 picks the level (-65..24, or the clamped far negatives;
// values 90-179 also change three bytes of every tile after the first, so
// that tiled data still gives many sequences), byte 1 the options (bit 0
// stream it, bits 1-7 tile the data that many times, within a size per
// level, to reach multi-block and long-match shapes), the rest is the data.
#include "codecs/Checksums.h"
#include "FuzzSupport.h"

#include "codecs/CodecErrors.h"
#include "codecs/Zstd.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace ferro::codecs;
using namespace ferro::fuzz;

namespace {

int levelOf(std::uint8_t b)
{
    if (b >= 250)
        return b == 255 ? -200000 : -131072;
    return b % 90 - 65;
}

Bytes decodedHere(ByteView frame)
{
    MemorySource source(frame);
    MemorySink sink(0);
    decodeZstd(source, sink);
    return sink.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int level = levelOf(data[0]);
    const std::uint8_t options = data[1];
    ByteView rest(data + 2, size - 2);

    // The lazy finders search slowly under the sanitizers: they get less
    // tiling. At most 200 KB, which keeps the streaming encoder from sliding.
    // The binary-tree and optimal levels get past one block (and, from 64 KiB
    // on, into the post-search split) when little of the input is new.
    const std::size_t maxBytes = level <= 4 ? 200000 : level <= 12 ? 65536 : rest.size() <= 2048 ? 140000 : 16384;
    const std::size_t maxTiles = std::max<std::size_t>(1, maxBytes / std::max<std::size_t>(rest.size(), 1));
    std::size_t wanted = std::size_t{1} + (options >> 1u);
    // At these levels the tile count spans the whole size range, or a small input
    // would seldom get past one block.
    if (level >= 13)
        wanted = std::max<std::size_t>(1, maxTiles * wanted / 128);
    const auto tiles = static_cast<unsigned>(std::min(wanted, maxTiles));
    Bytes input;
    input.reserve(rest.size() * tiles);
    for (unsigned i = 0; i < tiles; ++i)
        input.insert(input.end(), rest.begin(), rest.end());
    if (data[0] / 90 == 1 && !rest.empty()) {
        for (std::size_t at = rest.size(); at < input.size(); at += rest.size())
            for (std::size_t k = 1; k <= 3; ++k)
                input[at + (at / rest.size() * 7919 * k) % rest.size()] ^= static_cast<std::uint8_t>(k);
    }

    MemorySource source{ByteView(input)};
    MemorySink sink(0);
    encodeZstd(source, sink, level);
    const Bytes frame = sink.take();

    check(decodedHere(frame) == input);
    Bytes back(input.size() + 1);
    const std::size_t n = ZSTD_decompress(back.data(), back.size(), frame.data(), frame.size());
    check(!ZSTD_isError(n) && n == input.size());
    back.resize(n);
    check(back == input);

    // Past one block the strong levels cost too much under the sanitizers
    // to encode twice; the streaming encoder's blocks are those of the
    // one-shot encoder at every level anyway.
    const bool strongAndLarge = level >= 13 && input.size() > 65536;
    if ((options & 1) && !strongAndLarge) {
        MemorySink streamSink(0);
        ZstdStreamEncoder encoder(streamSink, static_cast<std::int64_t>(input.size()), level);
        std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u + options;
        for (std::size_t at = 0; at < input.size();) {
            state = state * 1103515245u + 12345u;
            const std::size_t piece = std::min<std::size_t>(input.size() - at, 1 + (state >> 8) % 50000);
            encoder.add(ByteView(input).subspan(at, piece));
            at += piece;
        }
        encoder.close();
        Bytes stream = streamSink.take();
        // At these sizes the sliding buffer holds all input: the blocks are the same.
        check(stream.size() == frame.size() + 4);
        const auto sum = static_cast<std::uint32_t>(Xxh64::hash(input));
        const std::uint8_t le[4] = {std::uint8_t(sum), std::uint8_t(sum >> 8), std::uint8_t(sum >> 16),
                                    std::uint8_t(sum >> 24)};
        check(std::memcmp(stream.data() + frame.size(), le, 4) == 0);
        check(decodedHere(stream) == input);
        stream[4] = static_cast<std::uint8_t>(stream[4] & ~0x04);
        stream.resize(frame.size());
        check(stream == frame);
    }
    return 0;
}
