// The LZMA engine shared by LZMA2 (.xz) and ZIP method 14: the probability
// model, the 12-state machine, literal, match and rep decoding. One call decodes
// symbols into the History until a given position or the end of its input.
#pragma once

#include "codecs/xz/History.h"
#include "codecs/xz/RangeDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferro::codecs::xz {

enum class LzmaState : std::uint8_t {
    litLit,
    matchLitLit,
    repLitLit,
    shortRepLitLit,
    matchLit,
    repLit,
    shortRepLit,
    litMatch,
    litLongRep,
    litShortRep,
    nonLitMatch,
    nonLitRep,
};
inline constexpr unsigned kStateCount = 12;
// States from litMatch on follow a match: their literals are coded against
// the byte at rep0.
inline constexpr unsigned kFirstStateAfterMatch = static_cast<unsigned>(LzmaState::litMatch);

struct LzmaProperties {
    unsigned lc = 3;  // literal context bits
    unsigned lp = 0;  // literal position bits
    unsigned pb = 2;  // position bits
};

// Decodes the properties byte (lc + 9 * (lp + 5 * pb)); false above 224.
inline bool decodePropertiesByte(unsigned byte, LzmaProperties& out)
{
    if (byte > 224)
        return false;
    out.lc = byte % 9;
    out.lp = (byte / 9) % 5;
    out.pb = byte / 45;
    return true;
}

class LzmaDecoder {
public:
    enum class Stop {
        reachedEnd,  // history position reached the requested end
        needInput,   // fewer than kMaxSymbolInput bytes left and more may come
        endMarker,   // the end-of-payload marker was decoded
    };

    LzmaDecoder();

    // New lc/lp/pb; the literal table is reallocated when its size changes.
    void setProperties(const LzmaProperties& properties);
    const LzmaProperties& properties() const { return m_props; }
    // Probabilities to one half, state litLit, rep distances 0.
    void resetState();

    // Starts the range decoder on the first 5 bytes of a chunk.
    void startRange(const std::uint8_t* in);
    bool rangeFinished() const { return m_code == 0; }
    // The normalisation the encoder made after its last bit; the range
    // decoder normalises before each bit, so a run ends one short of it.
    bool needsFinalByte() const { return m_range < kTopValue; }
    void takeFinalByte(std::uint8_t b)
    {
        m_range <<= 8;
        m_code = (m_code << 8) | b;
    }

    // Decodes into history until its position reaches stopAt. A match may run
    // past stopAt up to limit (never beyond: "LZMA output exceeds the declared
    // size"). in advances over what was read. With finalInput false the call
    // returns needInput when fewer than kMaxSymbolInput bytes remain; with it
    // set, running out of input raises "LZMA data is truncated or corrupt".
    // The caller has reserved room in history for limit.
    Stop decode(History& history, const std::uint8_t*& in, const std::uint8_t* end, bool finalInput, std::size_t stopAt,
                std::size_t limit);

private:
    struct LengthProbs {
        Prob choice;
        Prob choice2;
        Prob low[16][8];
        Prob mid[16][8];
        Prob high[256];
    };

    template <bool kCareful>
    Stop run(History& history, const std::uint8_t*& in, const std::uint8_t* end, std::size_t stopAt, std::size_t limit);

    template <bool kCareful>
    static FERRO_XZ_INLINE unsigned decodeLength(RangeDecoder<kCareful>& rc, LengthProbs& probs, unsigned posState)
    {
        if (rc.bit(probs.choice) == 0)
            return rc.tree(probs.low[posState], 3);
        if (rc.bit(probs.choice2) == 0)
            return 8 + rc.tree(probs.mid[posState], 3);
        return 16 + rc.tree(probs.high, 8);
    }

    LzmaProperties m_props;
    std::uint32_t m_range = 0xFFFFFFFF;
    std::uint32_t m_code = 0;
    unsigned m_state = 0;
    std::uint32_t m_rep[4] = {};

    Prob m_isMatch[kStateCount][16];
    Prob m_isRep[kStateCount];
    Prob m_isRepG0[kStateCount];
    Prob m_isRepG1[kStateCount];
    Prob m_isRepG2[kStateCount];
    Prob m_isRep0Long[kStateCount][16];
    Prob m_posSlot[4][64];
    // Distances of slots 4-13 below their reverse bit trees; indexed from
    // (base distance - slot), so element 0 is never used.
    Prob m_posSpecial[1 + 114];
    Prob m_align[16];
    LengthProbs m_matchLength;
    LengthProbs m_repLength;
    std::vector<Prob> m_literal;  // 0x300 probabilities per literal context
};

}  // namespace ferro::codecs::xz
