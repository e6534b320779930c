// Growth, recycling and flushing of the frame's output window.
#include "codecs/zstd/OutputWindow.h"

#include "codecs/MatchCopy.h"

#include <algorithm>
#include <cstring>

namespace ferro::codecs::zstd {

namespace {

// Output reaches the sink in writes of at most this size.
constexpr std::size_t kMaxSinkWriteBytes = 1048576;
// Past this size growth jumps straight to its bound instead of doubling.
constexpr std::size_t kDoublingLimit = 33554430;

// One array per thread is kept from one frame to the next (up to this size):
// a fresh array costs a page fault per page on first touch, which for small
// frames in a row, or ZIP entries one after another, outweighs decoding.
// Only the storage is reused; the window's capacity is computed as before.
constexpr std::size_t kKeptArrayLimit = 16777216 + 1048576;

struct KeptArray {
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t size = 0;
};
thread_local KeptArray t_kept;

}  // namespace

OutputWindow::OutputWindow(ByteSink& sink, std::uint64_t windowSize, bool passEachBlock, bool hashContent,
                           std::optional<std::uint64_t> contentSize)
    : m_sink(sink),
      m_window(static_cast<std::size_t>(windowSize)),
      m_passEachBlock(passEachBlock),
      m_hashContent(hashContent),
      m_contentSize(contentSize)
{
}

OutputWindow::~OutputWindow()
{
    if (m_buffer && m_allocated <= kKeptArrayLimit && m_allocated > t_kept.size) {
        t_kept.buffer = std::move(m_buffer);
        t_kept.size = m_allocated;
    }
}

void OutputWindow::reserve(std::size_t request)
{
    if (m_fill + request > m_capacity) {
        if (m_fill >= request + m_window)
            recycle();
        else
            grow(request);
    }
    m_historyFloor = m_fill + request;
}

void OutputWindow::recycle()
{
    flush();
    m_historyEnd = m_fill;
    m_fill = 0;
    m_flushed = 0;
}

void OutputWindow::grow(std::size_t request)
{
    const std::size_t needed = m_fill + request;
    const std::size_t bound = m_window + 2 * request;
    std::size_t capacity = m_capacity ? m_capacity : needed;
    // A declared size is a hint up to the doubling limit; beyond it, growth
    // follows the output as it does without one.
    if (!m_capacity && m_contentSize)
        capacity = std::max(
            capacity, static_cast<std::size_t>(std::min<std::uint64_t>(*m_contentSize, kDoublingLimit)) + request);
    while (capacity < needed) {
        capacity *= 2;
        if (capacity > kDoublingLimit) {
            capacity = bound;
            break;
        }
    }
    capacity = std::max(std::min(capacity, bound), needed);

    std::size_t allocated = capacity + kMatchCopySpareBytes;
    if (m_allocated >= allocated) {
        m_capacity = capacity;
        return;
    }
    std::unique_ptr<std::uint8_t[]> buffer;
    if (t_kept.buffer && t_kept.size >= allocated) {
        buffer = std::move(t_kept.buffer);
        allocated = t_kept.size;
        t_kept.size = 0;
    } else {
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(allocated);
    }
    // The history behind the fill moves along, at the same positions.
    const std::size_t keep = std::max(m_fill, m_historyEnd);
    if (keep)
        std::memcpy(buffer.get(), m_buffer.get(), keep);
    m_buffer = std::move(buffer);
    m_allocated = allocated;
    m_capacity = capacity;
}

void OutputWindow::commit(std::size_t n)
{
    if (m_hashContent)
        m_hash.update(ByteView(m_buffer.get() + m_fill, n));
    m_fill += n;
    m_produced += n;
    if (m_passEachBlock)
        flush();
}

void OutputWindow::flush()
{
    while (m_flushed < m_fill) {
        const std::size_t n = std::min(m_fill - m_flushed, kMaxSinkWriteBytes);
        const std::size_t at = m_flushed;
        m_flushed += n;
        m_sink.writeBytes(ByteView(m_buffer.get() + at, n));
    }
}

}  // namespace ferro::codecs::zstd
