// A byte source that is not a MemorySource and hands out at most `step` bytes
// a read, as a pipe might: codecs then take their copying input path and meet
// piece boundaries in odd places. Shared by the codec tests and fuzz targets.
#pragma once

#include "codecs/ByteSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ferro::testing {

class SteppedSource final : public codecs::ByteSource {
public:
    SteppedSource(codecs::ByteView data, std::size_t step) : m_inner(data), m_step(step) {}
    std::uint64_t position() const override { return m_inner.position(); }
    std::uint64_t length() const override { return m_inner.length(); }
    std::size_t read(std::span<std::uint8_t> d) override { return m_inner.read(d.first(std::min(d.size(), m_step))); }
    std::unique_ptr<codecs::ByteSource> peek(std::uint64_t p, std::uint64_t c) const override
    {
        return m_inner.peek(p, c);
    }
    void skip(std::uint64_t n) override { m_inner.skip(n); }
    void seek(std::uint64_t p) override { m_inner.seek(p); }

private:
    codecs::MemorySource m_inner;
    std::size_t m_step;
};

}  // namespace ferro::testing
