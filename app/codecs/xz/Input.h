// The decoder's view of its input: a window of bytes that are available
// contiguously. Over a MemorySource it is the whole rest of the array (no
// copy); any other source is read through one buffer that is refilled on
// demand, so memory stays independent of the input's length.
#pragma once

#include "codecs/ByteSource.h"

#include <cstddef>
#include <cstdint>

namespace ferro::codecs::xz {

class Input {
public:
    // The most fill() can promise from a copying source.
    static constexpr std::size_t kWindowBytes = kPieceBytes + 64;

    explicit Input(ByteSource& source);
    // A MemorySource is advanced past what was consumed.
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Makes at least min(n, kWindowBytes) bytes available when the source still
    // has them; returns available(). Over a MemorySource, everything is
    // available from the start.
    std::size_t fill(std::size_t n);

    const std::uint8_t* data() const { return m_data; }
    std::size_t available() const { return m_available; }
    void consume(std::size_t n)
    {
        m_data += n;
        m_available -= n;
        m_consumed += n;
    }
    // Bytes consumed since the decoder started.
    std::uint64_t consumed() const { return m_consumed; }
    // True when no byte beyond available() will ever come.
    bool sourceEnded() const { return m_ended; }

private:
    ByteSource& m_source;
    MemorySource* m_memory;
    Bytes m_buffer;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_available = 0;
    std::uint64_t m_consumed = 0;
    bool m_ended = false;
};

}  // namespace ferro::codecs::xz
