// One insertion walk down a binary tree of window positions ordered by their
// bytes, shared by the tree finders: each candidate met hangs on the smaller
// or larger side of the new position, and the walk goes on below it.
#pragma once

#include "codecs/zstd/encoder/MatchFinderCommon.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ferro::codecs::zstd::detail {

// A node is a pair of links (smaller, larger). The walk starts at the new
// position's node, whose two links are still to be set, and both sides of it
// record how many leading bytes they share with the new position, so a
// comparison skips what both already know.
class TreeWalk {
public:
    explicit TreeWalk(std::uint32_t* node) : m_smaller(node), m_larger(node + 1) {}
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // The length of the match between ip and match (a candidate's bytes).
    [[gnu::always_inline]] std::size_t matchLength(const std::uint8_t* ip, const std::uint8_t* match,
                                                   const std::uint8_t* end) const
    {
        const std::size_t known = std::min(m_commonSmaller, m_commonLarger);
        return known + countMatch(ip + known, match + known, end);
    }

    // Hangs candidate (its node, length bytes in common with the new
    // position) on the side its next byte sorts to and moves candidate on to
    // the one below it. False when the walk must stop there: a candidate at or
    // below oldestNode may have a node reused by a newer position.
    [[gnu::always_inline]] bool step(std::uint32_t& candidate, std::uint32_t* node, std::size_t length, bool smaller,
                                     std::uint32_t oldestNode)
    {
        if (smaller) {
            *m_smaller = candidate;
            m_commonSmaller = length;
            if (candidate <= oldestNode) {
                m_smaller = m_larger;  // this side is done: close() ends the other one
                return false;
            }
            m_smaller = node + 1;
            candidate = node[1];
        } else {
            *m_larger = candidate;
            m_commonLarger = length;
            if (candidate <= oldestNode) {
                m_larger = m_smaller;
                return false;
            }
            m_larger = node;
            candidate = node[0];
        }
        return true;
    }

    // Ends the walk: the sides still open get no link.
    [[gnu::always_inline]] void close()
    {
        *m_smaller = 0;
        *m_larger = 0;
    }

private:
    std::uint32_t* m_smaller;
    std::uint32_t* m_larger;
    std::size_t m_commonSmaller = 0;
    std::size_t m_commonLarger = 0;
};

}  // namespace ferro::codecs::zstd::detail
