// Random valid zstd frames from the test's own frame writer, covering every
// block type, literals mode, table mode and repeat-offset case, with the
// decoded content known in advance. Each frame must decode here to that
// content, and libzstd must agree, which checks the writer as well.
#include "ZstdFrameWriter.h"

#include "codecs/Zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <random>
#include <string>

using namespace ferro::testing::zstd;

namespace {

// Builds a frame by acting as encoder and decoder at once: whatever is written to the blocks is
// also applied to m_content, so the expected output is known without decoding. frame() picks the
// blocks and hands compressed ones to compressedBlock(), which makes the sequences and then has
// literalsSection() and sequencesFor() write the two halves. Repeat offsets, the last Huffman tree
// and the last three FSE tables carry over from block to block within a frame, as they do in a
// decoder. The test below runs many frames through libzstd and decodeZstd, then checks from the
// coverage counts that the listed cases occurred.
class FrameGenerator {
public:
    explicit FrameGenerator(unsigned seed) : m_rng(seed) {}

    // Counts how often each case was produced. It is summed over the generator's whole life, so
    // frame() leaves it alone.
    std::map<std::string, int> coverage;

    // A frame of 1..8 blocks and its content.
    std::pair<Bytes, Bytes> frame()
    {
        // What a decoder forgets between frames is forgotten here too; a leftover tree or table
        // would let the first block refer to something its frame never sent. m_treeSymbols may
        // stay, since it is read only while m_tree is set.
        m_content.clear();
        m_rep[0] = 1, m_rep[1] = 4, m_rep[2] = 8;
        m_tree.reset();
        for (auto& t : m_lastTable)
            t.reset();
        const int count = 1 + pick(8);
        FrameWriter::Options options;
        options.checksum = pick(2);
        // Blocks are collected first because the frame header, written before them, may state a
        // content size that is known only once they are all made.
        std::vector<std::tuple<unsigned, std::uint32_t, Bytes>> parts;
        for (int b = 0; b < count; ++b) {
            const int kind = pick(10);
            // Raw and RLE blocks add content but leave the repeat offsets, tree and tables as they
            // are, so a later compressed block can still refer to state from before them. Both may
            // be empty.
            if (kind < 2) {
                Bytes data(pick(300));
                for (auto& x : data)
                    x = static_cast<std::uint8_t>(m_rng());
                m_content.insert(m_content.end(), data.begin(), data.end());
                parts.emplace_back(0, static_cast<std::uint32_t>(data.size()), data);
                ++coverage["raw block"];
            } else if (kind < 3) {
                const auto byte = static_cast<std::uint8_t>(m_rng());
                const std::uint32_t n = pick(2000);
                m_content.insert(m_content.end(), n, byte);
                // For an RLE block the size is the run length, not the length of the payload,
                // which is a single byte.
                parts.emplace_back(1, n, Bytes{byte});
                ++coverage["RLE block"];
            } else {
                const Bytes compressed = compressedBlock();
                parts.emplace_back(2, static_cast<std::uint32_t>(compressed.size()), compressed);
                ++coverage["compressed block"];
            }
        }
        // Three header forms: single segment with the content size, the content size alone, and
        // neither.
        const int header = pick(3);
        if (header == 0) {
            options.singleSegment = true;
            options.contentSize = m_content.size();
        } else if (header == 1) {
            options.contentSize = m_content.size();
        }
        FrameWriter w(options);
        for (auto& [type, size, content] : parts)
            w.block(type, size, content);
        return {w.finish(m_content), m_content};
    }

private:
    // Gives 0 to n - 1. n must not be 0, so callers guard sizes that could be.
    unsigned pick(unsigned n) { return static_cast<unsigned>(m_rng() % n); }

    enum class LiteralsMode { raw, rle, huffman1, huffman4, treeless };

    Bytes compressedBlock()
    {
        // Literals mode first: it decides the alphabet of the literals.
        std::vector<LiteralsMode> modes = {LiteralsMode::raw, LiteralsMode::rle, LiteralsMode::huffman1,
                                           LiteralsMode::huffman4};
        // Treeless literals reuse an earlier tree, so they are offered only after a block of this
        // frame has set one.
        if (m_tree)
            modes.push_back(LiteralsMode::treeless);
        const LiteralsMode literalsMode = modes[pick(static_cast<unsigned>(modes.size()))];
        std::vector<unsigned> alphabet;
        if (literalsMode == LiteralsMode::rle) {
            alphabet = {pick(256)};
        } else if (literalsMode == LiteralsMode::treeless) {
            // Only symbols that had a code when the tree was built; any other literal could not be
            // written with it.
            alphabet = m_treeSymbols;
        } else if (literalsMode == LiteralsMode::raw) {
            for (unsigned i = 0; i < 256; ++i)
                alphabet.push_back(i);
        } else {
            // 2..40 distinct symbols below 129, for direct weights.
            const unsigned k = 2 + pick(39);
            std::vector<unsigned> all(129);
            for (unsigned i = 0; i < 129; ++i)
                all[i] = i;
            std::shuffle(all.begin(), all.end(), m_rng);
            alphabet.assign(all.begin(), all.begin() + k);
            std::sort(alphabet.begin(), alphabet.end());
        }

        // Sequences, executed as they are made so the content stays known.
        Bytes literals;
        std::vector<Sequence> seqs;
        // Uniform blocks repeat one literal length, one match length and repeat code 1, so each
        // field has a single code and an RLE table becomes possible for all three.
        const bool uniform = pick(4) == 0;
        const unsigned n = pick(5) == 0 ? 0 : 1 + pick(uniform ? 20 : 40);
        const std::uint32_t uniformLl = 1 + pick(20), uniformMl = 3 + pick(30);
        for (unsigned i = 0; i < n; ++i) {
            std::uint32_t ll = uniform ? uniformLl : (pick(8) == 0 ? 64 + pick(400) : pick(20));
            const std::uint32_t ml = uniform ? uniformMl : (pick(8) == 0 ? 100 + pick(1200) : 3 + pick(40));
            // A match needs at least one byte behind it. This also keeps reach above 0, which the
            // pick of a new offset depends on.
            if (m_content.empty() && ll == 0)
                ll = 1;
            for (std::uint32_t j = 0; j < ll; ++j) {
                const auto byte = static_cast<std::uint8_t>(alphabet[pick(static_cast<unsigned>(alphabet.size()))]);
                literals.push_back(byte);
                m_content.push_back(byte);
            }
            // Measured after the literals, because the match starts behind them and may copy from
            // them.
            const std::size_t reach = m_content.size();
            std::uint32_t offsetValue = 0;
            std::size_t offset = 0;
            // A repeat code can be refused, so it is tried again. From attempt 12 on a new offset
            // is taken, which always fits. In uniform blocks the first attempt succeeds: m_rep[0]
            // is 1 or an offset already used, and the content only grows.
            for (int attempt = 0; attempt < 16 && offset == 0; ++attempt) {
                const unsigned code = uniform ? 1 : (attempt < 12 && pick(2) ? 1 + pick(3) : 0);
                if (code == 0) {
                    offset = 1 + pick(static_cast<unsigned>(std::min<std::size_t>(reach, 5000)));
                    // Values 1 to 3 are the repeat codes, so a new offset is stored 3 higher:
                    // offset 1 becomes 4.
                    offsetValue = static_cast<std::uint32_t>(offset + 3);
                    break;
                }
                // Without literals the codes move up by one: 1 means m_rep[1], 2 means m_rep[2],
                // and 3 means m_rep[0] - 1. With offsets 1, 4, 8 that last case gives 0, which the
                // check below refuses.
                const unsigned index = code - 1 + (ll == 0 ? 1 : 0);
                const std::size_t candidate = index == 3 ? m_rep[0] - 1 : m_rep[index];
                if (candidate >= 1 && candidate <= reach) {
                    offset = candidate;
                    offsetValue = code;
                    ++coverage["repeat code " + std::to_string(code) + (ll == 0 ? " after no literals" : "")];
                }
            }
            if (offsetValue > 3) {
                m_rep[2] = m_rep[1], m_rep[1] = m_rep[0], m_rep[0] = offset;
            } else {
                // Index 0 leaves the history alone, 1 swaps the first two entries, and 2 or 3
                // moves the chosen offset to the front and drops the last. From 10, 4, 8, code 3
                // without literals gives offset 9 and the history 9, 10, 4.
                const unsigned index = offsetValue - 1 + (ll == 0 ? 1 : 0);
                if (index != 0) {
                    if (index != 1)
                        m_rep[2] = m_rep[1];
                    m_rep[1] = m_rep[0];
                    m_rep[0] = offset;
                }
            }
            // Copied byte by byte because a match may overlap its own output: after "ab", offset 2
            // and length 5 append "ababa".
            for (std::uint32_t j = 0; j < ml; ++j)
                m_content.push_back(m_content[m_content.size() - offset]);
            seqs.push_back({ll, offsetValue, ml});
        }
        // Literals left after the last sequence end the block. Four streams need at least 6
        // literals, so a short set gets 6 more.
        const unsigned trailing = literalsMode == LiteralsMode::huffman4 && literals.size() < 6 ? 6 : pick(30);
        for (unsigned j = 0; j < trailing; ++j) {
            const auto byte = static_cast<std::uint8_t>(alphabet[pick(static_cast<unsigned>(alphabet.size()))]);
            literals.push_back(byte);
            m_content.push_back(byte);
        }

        Bytes out = literalsSection(literalsMode, alphabet, literals);
        const Bytes seq = sequencesFor(seqs);
        out.insert(out.end(), seq.begin(), seq.end());
        return out;
    }

    Bytes literalsSection(LiteralsMode mode, const std::vector<unsigned>& alphabet, const Bytes& literals)
    {
        // Huffman needs two distinct symbols in use, one stream at most 1023
        // literals; fall back to raw literals otherwise.
        std::vector<unsigned> used;
        for (unsigned s : alphabet)
            if (std::find(literals.begin(), literals.end(), s) != literals.end())
                used.push_back(s);
        // The fallback leaves m_tree as it was, so a later treeless block still refers to the last
        // tree really written.
        if ((mode == LiteralsMode::huffman1 || mode == LiteralsMode::huffman4) && used.size() < 2)
            mode = LiteralsMode::raw;
        if (mode == LiteralsMode::huffman1 && literals.size() > 700)
            mode = LiteralsMode::huffman4;
        switch (mode) {
        case LiteralsMode::raw: {
            ++coverage["raw literals"];
            Bytes out = plainLiteralsHeader(0, literals.size());
            out.insert(out.end(), literals.begin(), literals.end());
            return out;
        }
        case LiteralsMode::rle: {
            ++coverage["RLE literals"];
            Bytes out = plainLiteralsHeader(1, literals.size());
            out.push_back(static_cast<std::uint8_t>(alphabet[0]));
            return out;
        }
        case LiteralsMode::treeless:
            ++coverage["treeless literals"];
            // Too few literals for four streams. Above 700 four are used, and in between either
            // form may come up.
            if (literals.size() < 6)
                return huffmanLiterals(*m_tree, literals, false, false);
            return huffmanLiterals(*m_tree, literals, literals.size() > 700 || pick(2), false);
        default: {
            const bool four = mode == LiteralsMode::huffman4;
            ++coverage[four ? "Huffman literals, four streams" : "Huffman literals, one stream"];
            // Built from the symbols that occur, not from the whole alphabet. m_treeSymbols must
            // change along with it, or a later treeless block would draw symbols that have no
            // code.
            m_tree = huffmanFor(used, pick(2));
            m_treeSymbols = used;
            return huffmanLiterals(*m_tree, literals, four, true);
        }
        }
    }

    Bytes sequencesFor(const std::vector<Sequence>& seqs)
    {
        // No tables are sent here, so m_lastTable keeps those of an earlier block for a later
        // repeat.
        if (seqs.empty()) {
            ++coverage["no sequences"];
            return sequencesSection(seqs, nullptr, nullptr);
        }
        static const char* names[3] = {"literal lengths", "offsets", "match lengths"};
        static const unsigned maxLog[3] = {9, 8, 9};
        TableMode modes[3];
        const FseTable* tables[3];
        FseTable chosen[3];
        // Field order is literal lengths, offsets, match lengths, in names, maxLog and m_lastTable
        // alike.
        for (int f = 0; f < 3; ++f) {
            std::map<unsigned, unsigned> counts;
            for (const auto& s : seqs) {
                const unsigned code = f == 0 ? literalsLengthCode(s.literalLength)
                    : f == 1                 ? offsetCode(s.offsetValue)
                                             : matchLengthCode(s.matchLength);
                ++counts[code];
            }
            std::vector<TableMode> options = {TableMode::predefined, TableMode::fse};
            if (counts.size() == 1)
                options.push_back(TableMode::rle);
            // A repeated table must have a code for everything in this block. It may itself have
            // been predefined or RLE, as the table is remembered whatever its mode.
            if (m_lastTable[f] &&
                std::all_of(counts.begin(), counts.end(), [&](auto& c) { return m_lastTable[f]->has(c.first); }))
                options.push_back(TableMode::repeat);
            // Favour the rarer modes where they are possible.
            modes[f] = options.size() > 2 && pick(2) ? options[2 + pick(static_cast<unsigned>(options.size()) - 2)]
                                                     : options[pick(2)];
            switch (modes[f]) {
            case TableMode::predefined:
                chosen[f] = predefined(f);
                break;
            case TableMode::rle:
                chosen[f] = rleTable(counts.begin()->first);
                break;
            case TableMode::fse:
                // Table logs run from 5 to the field's maximum: 5 + pick(5) gives 5 to 9 for the
                // lengths, 5 + pick(4) gives 5 to 8 for offsets.
                chosen[f] = normalised(counts, 5 + pick(maxLog[f] - 4), pick(2));
                break;
            case TableMode::repeat:
                chosen[f] = *m_lastTable[f];
                break;
            }
            // Indexed by the enumerator's value, so the names must stay in TableMode's order.
            static const char* modeNames[4] = {"predefined", "RLE", "FSE", "repeated"};
            ++coverage[std::string(modeNames[int(modes[f])]) + " table for " + names[f]];
            m_lastTable[f] = chosen[f];
            // Points into the member, which stays unchanged until the section has been written.
            tables[f] = &*m_lastTable[f];
        }
        return sequencesSection(seqs, modes, tables);
    }

    std::mt19937 m_rng;
    // Content of the whole frame so far, not of one block, so matches can reach back into earlier
    // blocks of any type.
    Bytes m_content;
    std::size_t m_rep[3] = {1, 4, 8};
    std::optional<HuffmanCode> m_tree;
    std::vector<unsigned> m_treeSymbols;
    std::optional<FseTable> m_lastTable[3];
};

}  // namespace

TEST(ZstdGenerated, RandomFramesOfEveryKindDecodeToTheirContent)
{
    // The fixed seed lets a failing frame number be reproduced.
    FrameGenerator generator(20261215);
    Bytes all, allContent;
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        auto [frame, content] = generator.frame();

        // The spare byte keeps the buffer from being empty when the content is, and lets output
        // one byte too long show up in the comparison.
        Bytes oracle(content.size() + 1);
        const std::size_t got = ZSTD_decompress(oracle.data(), oracle.size(), frame.data(), frame.size());
        // libzstd goes first, so a failure here points at the writer and one further down at the
        // decoder.
        ASSERT_FALSE(ZSTD_isError(got)) << "the test's writer made a frame libzstd refuses: " << ZSTD_getErrorName(got);
        oracle.resize(got);
        ASSERT_EQ(oracle, content) << "the test's writer disagrees with libzstd";

        ferro::codecs::MemorySource source{ferro::codecs::ByteView(frame)};
        ferro::codecs::MemorySink sink;
        ASSERT_NO_THROW(ferro::codecs::decodeZstd(source, sink));
        ASSERT_EQ(sink.take(), content);
        all.insert(all.end(), frame.begin(), frame.end());
        allContent.insert(allContent.end(), content.begin(), content.end());
    }
    // Every frame starts afresh: the concatenation decodes to the concatenation.
    ferro::codecs::MemorySource source{ferro::codecs::ByteView(all)};
    ferro::codecs::MemorySink sink;
    ferro::codecs::decodeZstd(source, sink);
    EXPECT_EQ(sink.take(), allContent);

    // These strings must match the keys built by the generator exactly. A key never counted is
    // created by the lookup with 0 and fails the check.
    for (const char* feature :
         {"raw block", "RLE block", "compressed block", "raw literals", "RLE literals", "Huffman literals, one stream",
          "Huffman literals, four streams", "treeless literals", "no sequences", "repeat code 1", "repeat code 2",
          "repeat code 3", "repeat code 1 after no literals", "repeat code 2 after no literals",
          "repeat code 3 after no literals"})
        EXPECT_GT(generator.coverage[feature], 0) << feature;
    for (const char* mode : {"predefined", "RLE", "FSE", "repeated"})
        for (const char* field : {"literal lengths", "offsets", "match lengths"})
            EXPECT_GT(generator.coverage[std::string(mode) + " table for " + field], 0) << mode << " " << field;
}
