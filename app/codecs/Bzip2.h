// bzip2 (ZIP method 12): decoder and encoders (block size 9).
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/ByteSource.h"
#include "codecs/StreamEncoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ferro::codecs {

// Decodes the source's remaining bytes: one stream or several in a row, each
// block and stream CRC compared with the data. False when the data is not
// valid bzip2 (a CRC mismatch included); OutputLimitException and non-data
// failures raise. Bytes after a stream that do not start another are ignored.
bool decodeBzip2(ByteSource& source, ByteSink& sink, std::optional<std::int64_t> maxOutputSize = std::nullopt);

// The same decode, with what is wrong when the data is not valid bzip2, in
// the format's terms ("the data ends inside a block", "a block CRC does not
// match the data"); nothing when it decodes. For tools that show the reason;
// decodeBzip2 answers only false.
std::optional<std::string> decodeBzip2Explained(ByteSource& source, ByteSink& sink,
                                                std::optional<std::int64_t> maxOutputSize = std::nullopt);

// Writes the source's remaining bytes as one bzip2 stream at block size 9, the
// same bytes as the reference encoder (bzip2 -9) writes. A block that cannot be
// coded raises ArchiveFormatException "bzip2: a block could not be coded".
void encodeBzip2(ByteSource& source, ByteSink& sink);

// The same stream, fed piece by piece: add() codes each block once it is full,
// close() codes the last one and writes the end of the stream.
class Bzip2StreamEncoder final : public StreamEncoder {
public:
    explicit Bzip2StreamEncoder(ByteSink& sink);
    ~Bzip2StreamEncoder() override;

protected:
    std::size_t consume(ByteView pending) override;
    void finish(ByteView pending) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace ferro::codecs
