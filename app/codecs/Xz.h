// The .xz container (LZMA2 blocks) and the raw LZMA of ZIP method 14.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/ByteSource.h"
#include "codecs/StreamEncoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ferro::codecs {

// The largest LZMA2 dictionary the decoder accepts.
inline constexpr std::uint64_t kXzMaxDictionaryBytes = 268435456;

// Decodes every .xz stream from the source's position to its end.
void decodeXz(ByteSource& source, ByteSink& sink, std::optional<std::int64_t> maxOutputSize = std::nullopt,
              std::uint64_t maxDictionarySize = kXzMaxDictionaryBytes);

// Decodes a ZIP LZMA entry (4-byte ZIP LZMA header, then raw LZMA) read from
// the start of `data`; exactly uncompressedSize bytes are decoded. The source's
// position is restored afterwards. Failures name the entry.
void decodeZipLzma(std::string_view entryName, ByteSource& data, std::uint64_t uncompressedSize, ByteSink& sink);

// Writes the source's remaining bytes as one .xz stream (check crc64).
void encodeXz(ByteSource& source, ByteSink& sink);

// Streams one .xz stream (check crc64) through a ChunkSink: a chunk is
// written for every full 65536 bytes added; close writes the rest and the
// stream's trailer.
class XzStreamEncoder final : public StreamEncoder {
public:
    explicit XzStreamEncoder(ByteSink& sink);
    ~XzStreamEncoder() override;

protected:
    std::size_t consume(ByteView pending) override;
    void finish(ByteView pending) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace ferro::codecs
