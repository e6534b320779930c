// bzip2 (ZIP method 12): decoder and encoders (block size 9).
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/ByteSource.h"
#include "codecs/StreamEncoder.h"

#include <cstdint>
#include <optional>

namespace ferro::codecs {

// Decodes the source's remaining bytes. False when the data is not valid
// bzip2; OutputLimitException and non-data failures raise.
bool decodeBzip2(ByteSource& source, ByteSink& sink,
                 std::optional<std::int64_t> maxOutputSize = std::nullopt);

// Writes the source's remaining bytes as one bzip2 stream.
void encodeBzip2(ByteSource& source, ByteSink& sink);

class Bzip2StreamEncoder final : public StreamEncoder {
public:
    explicit Bzip2StreamEncoder(ByteSink& sink);
    ~Bzip2StreamEncoder() override;

protected:
    std::size_t consume(ByteView pending) override;
    void finish(ByteView pending) override;
};

}  // namespace ferro::codecs
