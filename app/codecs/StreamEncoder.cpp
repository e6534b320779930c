// Pending-input bookkeeping and sticky failure of the streaming encoders.
#include "codecs/StreamEncoder.h"

#include "codecs/CodecErrors.h"
#include "codecs/Guards.h"

namespace ferro::codecs {

void StreamEncoder::fail(std::exception_ptr failure)
{
    m_failure = prefixCodecError(std::move(failure), "");
    Bytes().swap(m_pending);
    m_pendingStart = 0;
    std::rethrow_exception(m_failure);
}

void StreamEncoder::add(ByteView bytes)
{
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_closed)
        throw StateError("Cannot add to a closed sink");
    try {
        if (m_pendingStart == m_pending.size()) {
            // Nothing pending: the codec reads the caller's bytes in place and
            // only the unconsumed tail is kept.
            m_pending.clear();
            m_pendingStart = 0;
            const std::size_t used = consume(bytes);
            m_pending.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
            return;
        }
        // Drop the consumed prefix before appending so the buffer stays bounded.
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingStart));
        m_pendingStart = 0;
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        m_pendingStart = consume(m_pending);
    } catch (...) {
        fail(std::current_exception());
    }
}

void StreamEncoder::close()
{
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_closed)
        return;
    try {
        finish(ByteView(m_pending).subspan(m_pendingStart));
        m_sink.flush();
    } catch (...) {
        fail(std::current_exception());
    }
    m_closed = true;
    Bytes().swap(m_pending);
    m_pendingStart = 0;
}

}  // namespace ferro::codecs
