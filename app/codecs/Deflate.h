// Raw DEFLATE (RFC 1951) through zlib: no zlib header, no gzip wrapper, window
// 15 bits, memory level 8, default strategy.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/ByteSource.h"
#include "codecs/StreamEncoder.h"

#include <memory>
#include <optional>

namespace ferro::codecs {

// Compresses the source's remaining bytes into sink at level 0-9.
void deflateRaw(ByteSource& source, ByteSink& sink, int level);

// Decodes the source's remaining bytes; output is capped at maxOutputSize when
// given. Returns true; corrupt or truncated data raises ArchiveFormatException
// "Invalid zlib data: " + zlib's text.
bool inflateRaw(ByteSource& source, ByteSink& sink, std::optional<std::int64_t> maxOutputSize = std::nullopt);

// Decodes a whole raw DEFLATE stream into a new array.
Bytes inflateBytes(ByteView bytes, std::optional<std::int64_t> maxOutputSize = std::nullopt);

// The streaming deflater: add() compresses what it is given (in kPieceBytes
// pieces), close() writes the final block.
class DeflateStreamEncoder final : public StreamEncoder {
public:
    DeflateStreamEncoder(ByteSink& sink, int level);
    ~DeflateStreamEncoder() override;

protected:
    std::size_t consume(ByteView pending) override;
    void finish(ByteView pending) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace ferro::codecs
