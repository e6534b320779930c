// Zstandard (RFC 8878) entry points: the decoder and the encoders.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/ByteSource.h"
#include "codecs/StreamEncoder.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace ferro::codecs {

// The largest window the ZIP reader accepts in a zstd frame.
inline constexpr std::uint64_t kZstdMaxWindowBytes = 134217728;

// Decodes every frame from the source's position to its end. Failures raise
// (the zstd exception classes, OutputLimitException, ArchiveFormatException).
void decodeZstd(ByteSource& source, ByteSink& sink, std::optional<std::int64_t> maxOutputSize = std::nullopt,
                std::uint64_t windowLimit = kZstdMaxWindowBytes);

// Compresses the source's remaining bytes into one frame; absent level means 3.
void encodeZstd(ByteSource& source, ByteSink& sink, std::optional<int> level = std::nullopt);

// Streams exactly contentSize bytes into one frame with a content checksum.
// contentSize < 0 is ArgumentError "contentSize" / "Must not be negative";
// level 0 means 3, levels are clamped to -131072..22.
class ZstdStreamEncoder final : public StreamEncoder {
public:
    ZstdStreamEncoder(ByteSink& sink, std::int64_t contentSize, int level = 0);
    ~ZstdStreamEncoder() override;

    std::int64_t contentSize() const { return m_contentSize; }
    int level() const { return m_level; }

protected:
    std::size_t consume(ByteView pending) override;
    void finish(ByteView pending) override;

private:
    struct State;

    std::int64_t m_contentSize;
    int m_level;
    std::unique_ptr<State> m_state;
};

}  // namespace ferro::codecs
