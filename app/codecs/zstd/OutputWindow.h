// The output window of one zstd frame: one array holding the decoded bytes not
// yet passed to the sink plus the history that matches may refer to. It grows
// by doubling up to the window plus twice the block workspace; once at least
// a window and a workspace are in use it is recycled instead: what is pending
// goes to the sink and writing restarts at the front, the old fill staying
// readable as history behind it until overwritten.
#pragma once

#include "codecs/ByteSink.h"
#include "codecs/Checksums.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ferro::codecs::zstd {

// Invariants: m_flushed <= m_fill <= m_capacity; the array has
// kMatchCopySpareBytes more than m_capacity; bytes [m_historyFloor,
// m_historyEnd) are the end of the previous fill and precede position 0 in
// the output (none when m_historyEnd <= m_historyFloor).
class OutputWindow {
public:
    // passEachBlock: hand every block's output to the sink right after the
    // block (so a capped sink stops decoding early). contentSize, when the
    // frame declares it, sizes the first allocation so that the window need
    // not grow by copying.
    OutputWindow(ByteSink& sink, std::uint64_t windowSize, bool passEachBlock, bool hashContent,
                 std::optional<std::uint64_t> contentSize = std::nullopt);
    ~OutputWindow();
    OutputWindow(const OutputWindow&) = delete;
    OutputWindow& operator=(const OutputWindow&) = delete;

    // Makes room for `request` bytes past the bytes in use. The area is
    // scratch: history inside it no longer counts.
    void reserve(std::size_t request);

    std::uint8_t* data() { return m_buffer.get(); }
    std::size_t fill() const { return m_fill; }
    std::size_t historyFloor() const { return m_historyFloor; }
    std::size_t historyEnd() const { return m_historyEnd; }

    // The n bytes written at fill() become output.
    void commit(std::size_t n);
    // Passes the bytes not yet passed on to the sink.
    void flush();

    std::uint64_t produced() const { return m_produced; }
    std::uint64_t contentHash() const { return m_hash.digest(); }

private:
    void recycle();
    void grow(std::size_t request);

    ByteSink& m_sink;
    std::size_t m_window;
    bool m_passEachBlock;
    bool m_hashContent;
    std::optional<std::uint64_t> m_contentSize;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_allocated = 0;  // the array's size; m_capacity plus spare bytes or more
    std::size_t m_capacity = 0;
    std::size_t m_fill = 0;
    std::size_t m_flushed = 0;
    std::size_t m_historyFloor = 0;
    std::size_t m_historyEnd = 0;
    std::uint64_t m_produced = 0;
    Xxh64 m_hash;
};

}  // namespace ferro::codecs::zstd
