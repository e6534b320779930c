// The LZMA symbol decoder. The hot loop keeps the range decoder, the state and
// the rep distances in locals and writes straight into the history buffer;
// it is instantiated twice, for the unchecked fast path and the careful tail.
#include "codecs/xz/LzmaDecoder.h"

#include "codecs/Require.h"

#include <algorithm>

namespace ferro::codecs::xz {

namespace {

// Three sets of 0x100 per context: one for plain literals, and one for each value of the match bit
// in literals coded against a match byte.
constexpr unsigned kLiteralCoderSize = 0x300;
constexpr unsigned kEndPosModelIndex = 14;  // slots from here code direct bits
// The lowest four bits of a long distance have a model of their own, m_align.
constexpr unsigned kAlignBits = 4;
constexpr std::uint32_t kEndMarkerDistance = 0xFFFFFFFF;

[[noreturn]] void outsideDictionary()
{
    fail<ArchiveFormatException>("LZMA match refers outside the dictionary");
}

template <typename T>
void resetProbs(T& array)
{
    std::fill(std::begin(array), std::end(array), kProbInit);
}

}  // namespace

// Sizes the literal table for the default properties and then fills all models, so the members are
// consistent before a caller sets anything.
LzmaDecoder::LzmaDecoder()
{
    setProperties(m_props);
    resetState();
}

// The table has 0x300 entries for each literal context: lc = 3 and lp = 0 give 768 * 8 = 6144. If
// the size does not change, the old probabilities stay, so new properties have to be followed by
// resetState().
void LzmaDecoder::setProperties(const LzmaProperties& properties)
{
    m_props = properties;
    const std::size_t size = std::size_t{kLiteralCoderSize} << (properties.lc + properties.lp);
    if (m_literal.size() != size) {
        // Swapping with an empty vector frees the old table before the new one is allocated.
        std::vector<Prob>().swap(m_literal);
        m_literal.resize(size, kProbInit);
    }
}

// Puts the probabilities, the state and the rep distances back to their start values. The
// properties, the range decoder and the history are left alone.
void LzmaDecoder::resetState()
{
    for (auto& row : m_isMatch)
        resetProbs(row);
    for (auto& row : m_isRep0Long)
        resetProbs(row);
    for (auto& row : m_posSlot)
        resetProbs(row);
    resetProbs(m_isRep);
    resetProbs(m_isRepG0);
    resetProbs(m_isRepG1);
    resetProbs(m_isRepG2);
    resetProbs(m_posSpecial);
    resetProbs(m_align);
    for (LengthProbs* length : {&m_matchLength, &m_repLength}) {
        length->choice = kProbInit;
        length->choice2 = kProbInit;
        for (auto& row : length->low)
            resetProbs(row);
        for (auto& row : length->mid)
            resetProbs(row);
        resetProbs(length->high);
    }
    std::fill(m_literal.begin(), m_literal.end(), kProbInit);
    m_state = 0;
    // Distances are stored less one, so 0 means the byte just before the current position.
    std::fill(std::begin(m_rep), std::end(m_rep), 0u);
}

// Needs five readable bytes; the code is big-endian in the last four.
void LzmaDecoder::startRange(const std::uint8_t* in)
{
    m_range = 0xFFFFFFFF;
    // The first byte is always 0 from an encoder; it only pads the code.
    m_code = std::uint32_t(in[1]) << 24 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 8 | in[4];
}

LzmaDecoder::Stop LzmaDecoder::decode(History& history, const std::uint8_t*& in, const std::uint8_t* end,
                                      bool finalInput, std::size_t stopAt, std::size_t limit)
{
    // The fast loop goes first and stops between two symbols when input runs low. It has then
    // stored its position and state, so the careful loop carries on with the very next symbol. If
    // more input can still come, needInput goes back to the caller for a refill.
    Stop stop = run<false>(history, in, end, stopAt, limit);
    if (stop == Stop::needInput && finalInput)
        stop = run<true>(history, in, end, stopAt, limit);
    return stop;
}

// Members are loaded into locals here and stored only at the end. When a check throws, they and
// the history position therefore keep the values from before the call, even if bytes were already
// written to the buffer.
template <bool kCareful>
LzmaDecoder::Stop LzmaDecoder::run(History& history, const std::uint8_t*& in, const std::uint8_t* end,
                                   std::size_t stopAt, std::size_t limit)
{
    RangeDecoder<kCareful> rc{m_range, m_code, in, end};
    // Stays valid for the whole run because nothing in the loop reserves; the caller must have
    // made room up to limit.
    std::uint8_t* const buf = history.data();
    std::size_t pos = history.pos();
    const std::uint32_t dictionary = history.dictionary();
    unsigned state = m_state;
    std::uint32_t rep0 = m_rep[0], rep1 = m_rep[1], rep2 = m_rep[2], rep3 = m_rep[3];
    const unsigned lc = m_props.lc;
    const std::size_t lpMask = (std::size_t{1} << m_props.lp) - 1;
    const std::size_t pbMask = (std::size_t{1} << m_props.pb) - 1;
    Prob* const literal = m_literal.data();
    Stop stop = Stop::reachedEnd;

    while (pos < stopAt) {
        if constexpr (!kCareful) {
            // One test per symbol replaces a test per input byte, so it must leave enough for the
            // longest symbol.
            if (rc.end - rc.in < kMaxSymbolInput) {
                stop = Stop::needInput;
                break;
            }
        }
        const unsigned posState = static_cast<unsigned>(pos & pbMask);

        if (rc.bit(m_isMatch[state][posState]) == 0) {
            // At position 0 there is no previous byte, and 0 stands in for it.
            const unsigned previous = pos > 0 ? buf[pos - 1] : 0;
            // The context joins the low lp bits of the position with the top lc bits of the
            // previous byte. With lc = 3, lp = 0 and a previous byte of 0x61, 0x61 >> 5 is 3, so
            // the set starts at entry 2304.
            Prob* probs = literal + kLiteralCoderSize * (((pos & lpMask) << lc) + (previous >> (8 - lc)));
            // The leading 1 keeps prefixes of different lengths apart in the table. After eight
            // bits it sits at bit 8 and the cast to a byte drops it.
            unsigned symbol = 1;
            if (state < kFirstStateAfterMatch) {
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i)
                    symbol = (symbol << 1) | rc.bitNoBranch(probs[symbol]);
            } else {
                // Coded against the byte at rep0 while the bits agree.
                require<ArchiveFormatException>(rep0 < pos, "LZMA match byte refers outside the dictionary");
                unsigned matchByte = buf[pos - rep0 - 1];
                unsigned offset = 0x100;
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i) {
                    matchByte <<= 1;
                    const unsigned matchBit = matchByte & offset;
                    // While offset is 0x100 this picks the second or third set by the match bit;
                    // once it is 0 the index is just symbol, as for a plain literal.
                    const unsigned b = rc.bitNoBranch(probs[offset + matchBit + symbol]);
                    symbol = (symbol << 1) | b;
                    // offset stays while the decoded bits follow the match byte, then drops to 0.
                    offset &= ~(matchBit ^ (0u - b));
                }
            }
            buf[pos++] = static_cast<std::uint8_t>(symbol);
            // A literal moves the state towards 0: 2 becomes 0, 8 becomes 5 and 11 becomes 5.
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }

        unsigned length;
        if (rc.bit(m_isRep[state]) == 0) {
            length = decodeLength(rc, m_matchLength, posState);
            state = state < kFirstStateAfterMatch ? 7 : 10;
            // length is still without its minimum of 2 here, so real lengths 2, 3 and 4 have their
            // own slot models and all longer ones share the fourth.
            const unsigned slot = rc.tree(m_posSlot[std::min(length, 3u)], 6);
            std::uint32_t distance;
            if (slot < 4) {
                distance = slot;
            } else {
                // The slot gives the top two bits of the distance and the number of bits below
                // them. Slot 10 has 4 lower bits and starts at 2 << 4 = 32, so it covers 32 to 47.
                const unsigned directBits = (slot >> 1) - 1;
                distance = 2 | (slot & 1);
                if (slot < kEndPosModelIndex) {
                    distance <<= directBits;
                    distance += rc.reverseTree(m_posSpecial + (distance - slot), directBits);
                } else {
                    // All but the lowest four bits are read without a model. Slot 14 has six lower
                    // bits, two of them direct, and covers 128 to 191.
                    distance = rc.direct(distance, directBits - kAlignBits) << kAlignBits;
                    distance += rc.reverseTree(m_align, kAlignBits);
                    if (distance == kEndMarkerDistance) {
                        // Leaves before the rep distances are shifted, so the marker never becomes
                        // a distance to copy from.
                        stop = Stop::endMarker;
                        break;
                    }
                }
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
        } else {
            if (rc.bit(m_isRepG0[state]) == 0) {
                if (rc.bit(m_isRep0Long[state][posState]) == 0) {
                    // Short rep: one byte from rep0.
                    state = state < kFirstStateAfterMatch ? 9 : 11;
                    // Distances are stored less one, so rep0 == pos would already point before the
                    // buffer. Room needs no check, as one byte fits whenever pos is below stopAt.
                    if (rep0 >= pos || rep0 >= dictionary)
                        outsideDictionary();
                    buf[pos] = buf[pos - rep0 - 1];
                    ++pos;
                    continue;
                }
            } else {
                std::uint32_t distance;
                // The chosen distance moves to the front and the ones before it slide back.
                // Picking rep3 from a, b, c, d leaves d, a, b, c.
                if (rc.bit(m_isRepG1[state]) == 0) {
                    distance = rep1;
                } else {
                    if (rc.bit(m_isRepG2[state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = decodeLength(rc, m_repLength, posState);
            state = state < kFirstStateAfterMatch ? 8 : 11;
        }

        // The coded length starts at 0 for the shortest match of 2 bytes.
        length += 2;
        if (rep0 >= pos || rep0 >= dictionary)
            outsideDictionary();
        // Measured against limit and not stopAt, because a match may run past the step's end into
        // the reserved room.
        require<ArchiveFormatException>(length <= limit - pos, "LZMA output exceeds the declared size");
        // copyMatch takes the real distance, hence the + 1. It may write beyond length, which the
        // history's spare bytes absorb.
        copyMatch(buf + pos, std::size_t{rep0} + 1, length);
        pos += length;
    }

    // Also reached after an end marker or a lack of input, so that the next call resumes from
    // here.
    m_range = rc.range;
    m_code = rc.code;
    in = rc.in;
    m_state = state;
    m_rep[0] = rep0;
    m_rep[1] = rep1;
    m_rep[2] = rep2;
    m_rep[3] = rep3;
    history.setPos(pos);
    return stop;
}

}  // namespace ferro::codecs::xz
