// Raw DEFLATE (RFC 1951) through zlib in raw mode: window bits -15 select a
// stream without zlib header or gzip wrapper. Input goes to zlib in pieces of
// at most kPieceBytes; output comes back through one kPieceBytes buffer.
#include "codecs/Deflate.h"

#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace ferro::codecs {

namespace {

// Wraps zlib's streaming calls in two small owners, one compressing and one decompressing, that
// each push pieces of input through a fixed buffer into a sink. The one-shot functions and the
// streaming encoder feed an owner piece by piece and must then call finish, which writes the final
// block or detects a truncated stream. Decoding runs inside guardDecode, so zlib's data errors
// leave as ArchiveFormatException. Decoding to memory without a limit bypasses the sink and
// inflates straight into a growing array.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// zlib's failure as a foreign format error, which the guard turns into
// "Invalid zlib data: <text>".
[[noreturn]] void raiseZlib(int code, const z_stream& stream, const char* fallback)
{
    // Running out of memory says nothing about the data, and guardDecode lets bad_alloc through
    // unchanged instead of reporting a corrupt stream.
    if (code == Z_MEM_ERROR)
        throw std::bad_alloc();
    throw FormatError(stream.msg ? stream.msg : fallback);
}

Bytef* input(ByteView piece)
{
    // zlib's API is not const-correct; it never writes through next_in.
    return const_cast<Bytef*>(piece.data());
}

// One zlib deflate stream writing to a sink.
class Deflater {
public:
    Deflater(ByteSink& sink, int level) : m_sink(sink), m_out(kPieceBytes)
    {
        if (level < 0 || level > 9)
            throw ArgumentError("level", "must be between 0 and 9");
        const int rc = deflateInit2(&m_stream, level, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK)
            raiseZlib(rc, m_stream, "cannot start the compressor");
    }
    ~Deflater() { deflateEnd(&m_stream); }
    // zlib's internal state points back at its z_stream, so a copied object would break the stream
    // and end it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void write(ByteView piece) { run(piece, Z_NO_FLUSH); }
    void finish() { run({}, Z_FINISH); }

private:
    void run(ByteView piece, int flush)
    {
        m_stream.next_in = input(piece);
        m_stream.avail_in = static_cast<uInt>(piece.size());
        for (;;) {
            m_stream.next_out = m_out.data();
            m_stream.avail_out = static_cast<uInt>(m_out.size());
            const int rc = deflate(&m_stream, flush);
            // Z_BUF_ERROR only means that this pass could make no progress, which is harmless
            // here, so it is not treated as a failure.
            if (rc == Z_STREAM_ERROR)
                raiseZlib(rc, m_stream, "compressor state is inconsistent");
            const std::size_t produced = m_out.size() - m_stream.avail_out;
            if (produced > 0)
                m_sink.writeBytes(ByteView(m_out.data(), produced));
            // While writing, a full buffer may hide more waiting output, so the loop runs again;
            // space left over shows that zlib has taken the whole piece. While finishing, only
            // Z_STREAM_END proves that the last block is out.
            if (flush == Z_FINISH ? rc == Z_STREAM_END : m_stream.avail_out != 0)
                break;
        }
    }

    ByteSink& m_sink;
    Bytes m_out;
    z_stream m_stream{};
};

// One zlib inflate stream writing to a sink.
class Inflater {
public:
    explicit Inflater(ByteSink& sink) : m_sink(sink), m_out(kPieceBytes)
    {
        const int rc = inflateInit2(&m_stream, -kWindowBits);
        if (rc != Z_OK)
            raiseZlib(rc, m_stream, "cannot start the decompressor");
    }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Bytes after the end of the DEFLATE stream are ignored.
    void write(ByteView piece)
    {
        m_stream.next_in = input(piece);
        m_stream.avail_in = static_cast<uInt>(piece.size());
        // Input may be used up while decoded bytes still wait inside zlib, which a full output
        // buffer signals, so the loop also continues on avail_out == 0.
        while (!m_ended && (m_stream.avail_in > 0 || m_stream.avail_out == 0)) {
            m_stream.next_out = m_out.data();
            m_stream.avail_out = static_cast<uInt>(m_out.size());
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            const std::size_t produced = m_out.size() - m_stream.avail_out;
            // Output is passed on before the code is checked, so the sink may already hold data
            // from a stream that then turns out corrupt.
            if (produced > 0)
                m_sink.writeBytes(ByteView(m_out.data(), produced));
            if (rc == Z_STREAM_END) {
                m_ended = true;
            } else if (rc == Z_BUF_ERROR) {
                break;  // no progress possible with this input
            } else if (rc != Z_OK) {
                raiseZlib(rc, m_stream, rc == Z_NEED_DICT ? "a preset dictionary is needed" : "corrupt data");
            }
        }
    }

    void finish()
    {
        // write() accepts input that stops midway, since more may follow; only here is it known
        // that none will.
        if (!m_ended)
            throw FormatError("unexpected end of compressed data");
    }

private:
    ByteSink& m_sink;
    Bytes m_out;
    z_stream m_stream{};
    bool m_ended = false;
};

// Picks the first buffer size. A limit from 0 to 32767 is used exactly, any other limit gives
// 32768. Without a limit, 10 input bytes give 64, 1000 give 4000, and 8192 or more give 32768;
// that result is never zero, which the doubling in inflateBytes relies on.
std::size_t inflateBytesCapacity(std::size_t inputLength, std::optional<std::int64_t> maxOutputSize)
{
    if (maxOutputSize)
        return *maxOutputSize >= 0 && *maxOutputSize <= 32767 ? static_cast<std::size_t>(*maxOutputSize) : 32768;
    if (inputLength < 16)
        return 64;
    if (inputLength < 8192)
        return 4 * inputLength;
    return 32768;
}

}  // namespace

void deflateRaw(ByteSource& source, ByteSink& sink, int level)
{
    Deflater deflater(sink, level);
    SourcePieces pieces(source);
    for (ByteView piece = pieces.next(); !piece.empty(); piece = pieces.next())
        deflater.write(piece);
    deflater.finish();
}

bool inflateRaw(ByteSource& source, ByteSink& sink, std::optional<std::int64_t> maxOutputSize)
{
    // The limit wraps the sink outside the guard, and guardDecode rethrows OutputLimitException as
    // it is, so exceeding the cap is not reported as corrupt data.
    return withOutputLimit(sink, maxOutputSize, [&](ByteSink& out) {
        return guardDecode("zlib", false, true, [&] {
            Inflater inflater(out);
            SourcePieces pieces(source);
            for (ByteView piece = pieces.next(); !piece.empty(); piece = pieces.next())
                inflater.write(piece);
            inflater.finish();
            return true;
        });
    });
}

Bytes inflateBytes(ByteView bytes, std::optional<std::int64_t> maxOutputSize)
{
    if (maxOutputSize) {
        MemorySource source(bytes);
        MemorySink sink(inflateBytesCapacity(bytes.size(), maxOutputSize));
        inflateRaw(source, sink, maxOutputSize);
        Bytes out = sink.take();
        if (out.capacity() > out.size())
            out.shrink_to_fit();
        return out;
    }
    Bytes out;
    guardDecode("zlib", false, true, [&] {
        // The whole input in one inflate stream, growing the output by doubling.
        out.resize(inflateBytesCapacity(bytes.size(), std::nullopt));
        z_stream stream{};
        int rc = inflateInit2(&stream, -kWindowBits);
        if (rc != Z_OK)
            raiseZlib(rc, stream, "cannot start the decompressor");
        // Declared once inflateInit2 has succeeded, so inflateEnd runs on every later exit,
        // including a failed resize or a format error.
        struct End {
            z_stream& s;
            ~End() { inflateEnd(&s); }
        } end{stream};
        std::size_t produced = 0;
        ByteView rest = bytes;
        for (;;) {
            if (produced == out.size())
                out.resize(out.size() * 2);
            // uInt is narrower than size_t on 64-bit builds, so larger spans go to zlib in slices.
            const std::size_t inChunk = std::min<std::size_t>(rest.size(), UINT_MAX);
            const std::size_t outChunk = std::min<std::size_t>(out.size() - produced, UINT_MAX);
            stream.next_in = input(rest);
            stream.avail_in = static_cast<uInt>(inChunk);
            stream.next_out = out.data() + produced;
            stream.avail_out = static_cast<uInt>(outChunk);
            rc = inflate(&stream, Z_NO_FLUSH);
            rest = rest.subspan(inChunk - stream.avail_in);
            produced += outChunk - stream.avail_out;
            if (rc == Z_STREAM_END)
                break;
            // Room left in the output rules out a full buffer, so no progress means the input ran
            // out before the end of the stream; empty input ends here too.
            if (rc == Z_BUF_ERROR && stream.avail_out != 0)
                throw FormatError("unexpected end of compressed data");
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                raiseZlib(rc, stream, rc == Z_NEED_DICT ? "a preset dictionary is needed" : "corrupt data");
        }
        out.resize(produced);
        return true;
    });
    if (out.capacity() > out.size())
        out.shrink_to_fit();
    return out;
}

struct DeflateStreamEncoder::State {
    State(ByteSink& sink, int level) : deflater(sink, level) {}
    Deflater deflater;
};

DeflateStreamEncoder::DeflateStreamEncoder(ByteSink& sink, int level)
    : StreamEncoder(sink), m_state(std::make_unique<State>(sink, level))
{
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
DeflateStreamEncoder::~DeflateStreamEncoder() = default;

std::size_t DeflateStreamEncoder::consume(ByteView pending)
{
    for (ByteView rest = pending; !rest.empty();) {
        const std::size_t n = std::min(rest.size(), kPieceBytes);
        m_state->deflater.write(rest.first(n));
        rest = rest.subspan(n);
    }
    return pending.size();
}

void DeflateStreamEncoder::finish(ByteView pending)
{
    // The last bytes must reach zlib before Z_FINISH, as no input can be added after it.
    consume(pending);
    m_state->deflater.finish();
}

}  // namespace ferro::codecs
