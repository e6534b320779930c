// Drives the LZMA engine over a run of known size: input refills, output
// steps, sink writes and history trims.
#include "codecs/xz/LzmaChunk.h"

#include <algorithm>

namespace ferro::codecs::xz {

namespace {

// One leading byte and the four bytes of the initial code.
constexpr std::size_t kRangeInitBytes = 5;
// Output step of the streaming path, and the most a match may run past it.
constexpr std::size_t kStepBytes = 2048;
constexpr std::size_t kMaxMatchBytes = 273;

}  // namespace

// Works in steps: reserve room, decode until the step's end is reached while refilling the input,
// then pass bytes on. The range decoder's start bytes count towards packedLimit and the consumed
// total.
LzmaChunkResult decodeLzmaChunk(LzmaDecoder& lzma, History& history, Input& input, std::uint64_t unpackedSize,
                                std::uint64_t packedLimit, ByteSink& sink)
{
    LzmaChunkResult result;
    std::uint64_t packedLeft = packedLimit;
    if (std::min<std::uint64_t>(input.fill(kRangeInitBytes), packedLeft) < kRangeInitBytes)
        lzmaTruncated();
    lzma.startRange(input.data());
    input.consume(kRangeInitBytes);
    packedLeft -= kRangeInitBytes;
    result.consumed = kRangeInitBytes;

    const bool onePass = unpackedSize <= kOnePassBytes;
    const unsigned alignBits = std::max(lzma.properties().lp, lzma.properties().pb);
    std::uint64_t left = unpackedSize;
    // In one pass this stays at the start of the run until the single write at the end.
    std::size_t unwritten = history.pos();  // first byte not yet handed to the sink

    while (left > 0) {
        const std::size_t step = onePass ? static_cast<std::size_t>(left)
                                         : static_cast<std::size_t>(std::min<std::uint64_t>(left, kStepBytes));
        // A match that starts just before the step's end may run past it, but not past the
        // declared size. With 10000 bytes left the step is 2048 and the room 2321; with 2100 left
        // the room is only 2100.
        const std::size_t room =
            onePass ? step : static_cast<std::size_t>(std::min<std::uint64_t>(left, step + kMaxMatchBytes));
        history.reserve(room);
        const std::size_t start = history.pos();
        const std::size_t stopAt = start + step;
        const std::size_t limit = start + room;
        while (history.pos() < stopAt) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(packedLeft, kPieceBytes));
            const std::size_t got = input.fill(want);
            const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(got, packedLeft));
            // Tells the decoder that waiting for more input is pointless, so it may work through
            // the last bytes with the careful loop instead of stopping short of them.
            const bool finalInput = usable == packedLeft || input.sourceEnded();
            const std::uint8_t* in = input.data();
            const LzmaDecoder::Stop stop = lzma.decode(history, in, input.data() + usable, finalInput, stopAt, limit);
            // decode() advances in past the bytes it used; the rest stays in the window for the
            // next call.
            const std::size_t used = static_cast<std::size_t>(in - input.data());
            input.consume(used);
            packedLeft -= used;
            result.consumed += used;
            if (stop == LzmaDecoder::Stop::endMarker) {
                result.endMarker = true;
                // Returning here skips the writes below, so the bytes still pending are handed
                // over first.
                if (history.pos() > unwritten)
                    sink.writeBytes(ByteView(history.data() + unwritten, history.pos() - unwritten));
                return result;
            }
        }
        // May be more than step, but room was limited to left, so this cannot wrap below zero.
        left -= history.pos() - start;
        // Small steps are gathered into writes of at least kPieceBytes, except for the last. The
        // write comes before the trim because trimming moves the bytes and lowers pos(), which is
        // also why unwritten is read again afterwards.
        if (!onePass && (history.pos() - unwritten >= kPieceBytes || left == 0)) {
            sink.writeBytes(ByteView(history.data() + unwritten, history.pos() - unwritten));
            history.trim(alignBits);
            unwritten = history.pos();
        }
    }
    // Taken only if the packed limit still allows it, and counted, since the LZMA2 caller compares
    // consumed with the packed size.
    if (lzma.needsFinalByte() && packedLeft > 0 && input.fill(1) > 0) {
        lzma.takeFinalByte(input.data()[0]);
        input.consume(1);
        ++result.consumed;
    }
    if (onePass && history.pos() > unwritten)
        sink.writeBytes(ByteView(history.data() + unwritten, history.pos() - unwritten));
    return result;
}

}  // namespace ferro::codecs::xz
