// Entry points of the codecs that are not built yet. Each raises a clear
// ArchiveFormatException naming its codec, so the ZIP reader and writer can
// route to them already and report such entries as unreadable.
#include "codecs/Bzip2.h"
#include "codecs/CodecErrors.h"
#include "codecs/Xz.h"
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

void decodeXz(ByteSource&, ByteSink&, std::optional<std::int64_t> maxOutputSize, std::uint64_t)
{
    if (maxOutputSize && *maxOutputSize < 0)
        throw ArgumentError("maxOutputSize", "is negative");
    notAvailable("XZ decoding");
}

void decodeZipLzma(std::string_view entryName, ByteSource&, std::uint64_t, ByteSink&)
{
    notAvailable("LZMA decoding (" + std::string(entryName) + ")");
}

void encodeXz(ByteSource&, ByteSink&)
{
    notAvailable("XZ encoding");
}

XzStreamEncoder::XzStreamEncoder(ByteSink& sink) : StreamEncoder(sink) {}
XzStreamEncoder::~XzStreamEncoder() = default;

std::size_t XzStreamEncoder::consume(ByteView)
{
    notAvailable("XZ encoding");
}

void XzStreamEncoder::finish(ByteView)
{
    notAvailable("XZ encoding");
}

bool decodeBzip2(ByteSource&, ByteSink&, std::optional<std::int64_t> maxOutputSize)
{
    if (maxOutputSize && *maxOutputSize < 0)
        throw ArgumentError("maxOutputSize", "is negative");
    notAvailable("bzip2 decoding");
}

void encodeBzip2(ByteSource&, ByteSink&)
{
    notAvailable("bzip2 encoding");
}

Bzip2StreamEncoder::Bzip2StreamEncoder(ByteSink& sink) : StreamEncoder(sink) {}
Bzip2StreamEncoder::~Bzip2StreamEncoder() = default;

std::size_t Bzip2StreamEncoder::consume(ByteView)
{
    notAvailable("bzip2 encoding");
}

void Bzip2StreamEncoder::finish(ByteView)
{
    notAvailable("bzip2 encoding");
}

}  // namespace ferro::codecs
