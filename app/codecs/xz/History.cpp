// Growth and trimming of the LZMA decoder's history buffer. The buffer grows by
// doubling up to dictionary + dictionary / 4 + 2 MiB, and is trimmed back to
// about one dictionary after each chunk, so its size follows the dictionary and
// not the length of the data.
#include "codecs/xz/History.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace ferro::codecs::xz {

namespace {

constexpr std::size_t kChunkAllowanceBytes = 2097152 + History::kSpareBytes;

}  // namespace

History::~History()
{
    std::free(m_buffer);
}

void History::setDictionary(std::uint32_t dictionaryBytes)
{
    m_dictionary = dictionaryBytes;
    m_cap = dictionaryBytes > 0 && dictionaryBytes < (1u << 30)
        ? std::size_t{dictionaryBytes} + dictionaryBytes / 4 + kChunkAllowanceBytes
        : 0;
}

void History::reserve(std::size_t n)
{
    const std::size_t needed = m_pos + n + kSpareBytes;
    if (needed <= m_capacity)
        return;
    std::size_t grown = std::max(m_capacity * 2, needed);
    if (m_cap != 0 && needed <= m_cap)
        grown = std::min(grown, m_cap);
    // realloc can move a large block by remapping its pages, so growth does
    // not briefly need the old and the new buffer at once.
    void* p = std::realloc(m_buffer, grown);
    if (!p)
        throw std::bad_alloc();
    m_buffer = static_cast<std::uint8_t*>(p);
    m_capacity = grown;
}

void History::trim(unsigned alignBits)
{
    const std::size_t limit = std::size_t{m_dictionary} + m_dictionary / 4;
    if (m_pos <= limit)
        return;
    const std::size_t align = std::size_t{1} << alignBits;
    const std::size_t keep = (m_pos & (align - 1)) + ((std::size_t{m_dictionary} + align - 1) & ~(align - 1));
    if (keep >= m_pos)
        return;
    std::memmove(m_buffer, m_buffer + (m_pos - keep), keep);
    m_pos = keep;
}

}  // namespace ferro::codecs::xz
