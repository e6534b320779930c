// Input window of the .xz and LZMA decoders.
#include "codecs/xz/Input.h"

#include <cstring>

namespace ferro::codecs::xz {

Input::Input(ByteSource& source) : m_source(source), m_memory(source.asMemorySource())
{
    if (m_memory) {
        const ByteView rest = m_memory->remainingView();
        m_data = rest.data();
        m_available = rest.size();
        m_ended = true;
    } else {
        m_buffer.resize(kWindowBytes);
        m_data = m_buffer.data();
    }
}

Input::~Input()
{
    if (m_memory)
        m_memory->skip(m_consumed);
}

std::size_t Input::fill(std::size_t n)
{
    if (m_available >= n || m_ended)
        return m_available;
    // Move what is left to the front, then read as much as the buffer holds.
    std::memmove(m_buffer.data(), m_data, m_available);
    m_data = m_buffer.data();
    while (m_available < n && m_available < kWindowBytes) {
        const std::size_t got =
            m_source.read(std::span<std::uint8_t>(m_buffer.data() + m_available, kWindowBytes - m_available));
        if (got == 0) {
            m_ended = true;
            break;
        }
        m_available += got;
    }
    return m_available;
}

}  // namespace ferro::codecs::xz
