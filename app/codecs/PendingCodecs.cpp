// Entry points of the codecs that are not built yet. Each raises a clear
// ArchiveFormatException naming its codec, so the ZIP reader and writer can
// route to them already and report such entries as unreadable.
#include "codecs/CodecErrors.h"
#include "codecs/Zstd.h"

#include <algorithm>
#include <string>

namespace ferro::codecs {

namespace {

[[noreturn]] void notAvailable(const std::string& what)
{
    throw ArchiveFormatException(what + " is not supported yet");
}

}  // namespace

void encodeZstd(ByteSource&, ByteSink&, std::optional<int>)
{
    notAvailable("zstd encoding");
}

ZstdStreamEncoder::ZstdStreamEncoder(ByteSink& sink, std::int64_t contentSize, int level)
    : StreamEncoder(sink), m_contentSize(contentSize), m_level(level == 0 ? 3 : std::clamp(level, -131072, 22))
{
    if (contentSize < 0)
        throw ArgumentError("contentSize", "Must not be negative");
}

ZstdStreamEncoder::~ZstdStreamEncoder() = default;

std::size_t ZstdStreamEncoder::consume(ByteView)
{
    notAvailable("zstd encoding");
}

void ZstdStreamEncoder::finish(ByteView)
{
    notAvailable("zstd encoding");
}

}  // namespace ferro::codecs
