// decodeZipLzma: ZIP method 14. The entry data starts with a 4-byte ZIP LZMA
// header (LZMA SDK version, properties size), then the LZMA properties
// (lc/lp/pb byte and a 32-bit dictionary size) and raw LZMA data. Exactly the
// entry's declared uncompressed size is decoded, so an end marker after it
// (general purpose bit 1) is never read.
#include "codecs/Xz.h"

#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"
#include "codecs/xz/History.h"
#include "codecs/xz/Input.h"
#include "codecs/xz/LzmaChunk.h"
#include "codecs/xz/LzmaDecoder.h"
#include "common/Endian.h"

#include <algorithm>
#include <limits>
#include <string>

namespace ferro::codecs {

namespace {

constexpr std::size_t kPropertiesBytes = 5;
constexpr std::uint32_t kMinDictionaryBytes = 4096;

void decodeEntry(std::string_view entryName, ByteSource& data, std::uint64_t uncompressedSize, ByteSink& sink)
{
    data.seek(0);
    xz::Input input(data);
    std::uint8_t properties[kPropertiesBytes] = {};
    std::size_t propertiesRead = 0;
    if (input.fill(4) >= 4) {
        std::size_t announced = loadLe16(input.data() + 2);  // after the 2 version bytes
        input.consume(4);
        propertiesRead = std::min({announced, kPropertiesBytes, input.fill(kPropertiesBytes)});
        std::copy_n(input.data(), propertiesRead, properties);
        // Announced bytes beyond the five we know are skipped.
        while (announced > 0 && input.fill(1) > 0) {
            const std::size_t n = std::min(announced, input.available());
            input.consume(n);
            announced -= n;
        }
    }
    xz::LzmaProperties props;
    if (propertiesRead < kPropertiesBytes || !xz::decodePropertiesByte(properties[0], props))
        throw ArchiveFormatException("Invalid LZMA properties for " + std::string(entryName));

    xz::LzmaDecoder lzma;
    lzma.setProperties(props);
    lzma.resetState();
    // The history never needs more than the entry holds, and, as for .xz,
    // at most kXzMaxDictionaryBytes: a larger need is refused rather than
    // held in memory beside the output.
    const std::uint32_t declared = loadLe32(properties + 1);
    const std::uint64_t needed = std::min<std::uint64_t>(declared, uncompressedSize);
    if (needed > kXzMaxDictionaryBytes)
        throw ArchiveFormatException("The LZMA dictionary of " + std::string(entryName) + " (" +
                                     std::to_string(declared) + " bytes) is larger than the 256 MiB supported");
    xz::History history;
    history.setDictionary(std::max(static_cast<std::uint32_t>(needed), kMinDictionaryBytes));
    if (uncompressedSize == 0)
        return;
    const xz::LzmaChunkResult r =
        xz::decodeLzmaChunk(lzma, history, input, uncompressedSize, std::numeric_limits<std::uint64_t>::max(), sink);
    if (r.endMarker)
        xz::lzmaTruncated();
}

[[noreturn]] void invalidData(std::string_view entryName, const std::string& text)
{
    throw ArchiveFormatException("Invalid LZMA data for " + std::string(entryName) + ": " + text);
}

}  // namespace

void decodeZipLzma(std::string_view entryName, ByteSource& data, std::uint64_t uncompressedSize, ByteSink& sink)
{
    const PositionRestorer restore(data);
    try {
        decodeEntry(entryName, data, uncompressedSize, sink);
    } catch (const ArchiveFormatException&) {
        throw;
    } catch (...) {
        if (const auto text = dataErrorText(std::current_exception()))
            invalidData(entryName, *text);
        throw;
    }
}

}  // namespace ferro::codecs
