// The shared frame of the streaming encoders: add(bytes) hands input to the
// codec, which consumes whole units of it; what it leaves stays pending. close()
// lets the codec consume the rest and write its trailer, then flushes the sink. The first failure is
// kept (mapped like prefixCodecError with an empty prefix) and raised again by
// every later add or close.
#pragma once

#include "codecs/ByteSink.h"

#include <exception>

namespace ferro::codecs {

class StreamEncoder {
public:
    explicit StreamEncoder(ByteSink& sink) : m_sink(sink) {}
    virtual ~StreamEncoder() = default;
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Adding to a closed encoder is a StateError "Cannot add to a closed sink".
    void add(ByteView bytes);
    // A second close does nothing.
    void close();

protected:
    ByteSink& sink() { return m_sink; }

    // Consumes whole units from the front of pending and returns how many bytes
    // it consumed; the rest is offered again, extended, on the next call. The
    // span is only valid during the call.
    virtual std::size_t consume(ByteView pending) = 0;
    // Consumes everything left (possibly nothing) and writes the trailer.
    virtual void finish(ByteView pending) = 0;

private:
    [[noreturn]] void fail(std::exception_ptr failure);

    ByteSink& m_sink;
    Bytes m_pending;
    std::size_t m_pendingStart = 0;  // bytes of m_pending already consumed
    std::exception_ptr m_failure;
    bool m_closed = false;
};

}  // namespace ferro::codecs
