// decodeZstd: the frame loop over zstd frames and skippable frames (RFC 8878,
// section 3.1), inside the output cap and the decode guard.
#include "codecs/Zstd.h"

#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"
#include "codecs/Require.h"
#include "codecs/zstd/Block.h"
#include "codecs/zstd/FrameHeader.h"
#include "codecs/zstd/Format.h"
#include "codecs/zstd/OutputWindow.h"
#include "common/Endian.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace ferro::codecs {

namespace {

using namespace zstd;
using Fail = ZstdFrameException;

void decodeFrames(ByteSource& source, ByteSink& sink, std::uint64_t windowLimit)
{
    // A capped sink gets every block as soon as it is decoded, so a frame that
    // expands beyond the cap stops at the first block past it.
    const bool passEachBlock = sink.room().has_value();
    BlockInput input(source);
    std::unique_ptr<FrameScratch> scratch;
    std::uint64_t frames = 0;
    while (input.remaining() > 0) {
        require<Fail>(input.remaining() >= 4, "Trailing bytes are not a frame");
        const std::uint32_t magic = loadLe32(input.peek(4).data());
        if (magic >= kSkippableMagicFirst && magic <= kSkippableMagicLast) {
            require<Fail>(input.remaining() >= 8, "Skippable frame header is truncated");
            const std::uint32_t size = loadLe32(input.peek(8).data() + 4);
            require<Fail>(input.remaining() - 8 >= size, "Skippable frame is truncated");
            input.skip(8 + std::uint64_t(size));
            ++frames;
            continue;
        }
        require<Fail>(magic == kFrameMagic, "Not a zstd frame");
        const FrameHeader header = parseFrameHeader(input.peek(kMaxFrameHeaderBytes), windowLimit);
        require<Fail>(header.dictionaryId == 0,
                      [&] { return "Frame needs dictionary " + std::to_string(header.dictionaryId); });
        input.skip(4 + header.headerBytes);

        if (!scratch)
            scratch = std::make_unique<FrameScratch>();
        scratch->resetForFrame();
        // The declared size sizes the window only as far as the cap allows:
        // a small crafted frame must not reserve memory for output it may
        // never produce.
        std::optional<std::uint64_t> expected = header.contentSize;
        if (const std::optional<std::uint64_t> room = sink.room(); expected && room)
            expected = std::min(*expected, *room + 1);
        OutputWindow window(sink, header.windowSize, passEachBlock, header.hasChecksum, expected);
        try {
            decodeBlocks(input, header, window, *scratch);
        } catch (...) {
            // The output of the complete blocks still reaches the sink.
            if (!passEachBlock)
                window.flush();
            throw;
        }
        window.flush();
        ++frames;
    }
    require<Fail>(frames > 0, "No frame: the input is empty");
}

}  // namespace

void decodeZstd(ByteSource& source, ByteSink& sink, std::optional<std::int64_t> maxOutputSize,
                std::uint64_t windowLimit)
{
    withOutputLimit(sink, maxOutputSize, [&](ByteSink& out) {
        return guardDecode("zstd", false, true, [&] {
            decodeFrames(source, out, windowLimit);
            return true;
        });
    });
}

}  // namespace ferro::codecs
