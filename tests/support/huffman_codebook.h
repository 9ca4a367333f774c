// The Layer III Huffman code words, read from data/huffman_codes.tsv, as an
// encoder for the Huffman tests; and a fixture that feeds bits to a
// decoder's main-data reservoir.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "layer3/layer3_decoder.h"

namespace huffman_test {

struct CodeTable {
    int xlen = 0, ylen = 0, linbits = 0, treeOf = -1;
    std::map<std::pair<int, int>, std::string> codes; // (x, y) -> code word; own codes only
};

class Codebook {
public:
    static const Codebook &Get() {
        static const Codebook book;
        return book;
    }

    bool Loaded() const { return m_loaded; }
    const CodeTable &Table(int t) const { return m_tables[t]; }
    // The code words of table t (its own, or those of the table whose tree it shares).
    const std::map<std::pair<int, int>, std::string> &Codes(int t) const {
        const int owner = m_tables[t].treeOf < 0 ? t : m_tables[t].treeOf;
        return m_tables[owner].codes;
    }

    // Bits of one value pair as an encoder writes them: code word, then for x and for y
    // the escape extension (when the value reaches xlen - 1 and the table has linbits)
    // and the sign bit (when the value is not 0).
    std::string Pair(int t, int x, int y) const {
        const CodeTable &table = m_tables[t];
        const int ax = std::abs(x), ay = std::abs(y);
        const int cx = table.linbits != 0 && ax >= table.xlen - 1 ? table.xlen - 1 : ax;
        const int cy = table.linbits != 0 && ay >= table.ylen - 1 ? table.ylen - 1 : ay;
        std::string bits = Codes(t).at({cx, cy});
        Value(bits, table.linbits != 0 && cx == table.xlen - 1, ax - cx, table.linbits, x);
        Value(bits, table.linbits != 0 && cy == table.ylen - 1, ay - cy, table.linbits, y);
        return bits;
    }

    // Bits of one count1 quadruple (values -1, 0, 1) in table 32 or 33.
    std::string Quad(int t, int v, int w, int x, int y) const {
        const int code = std::abs(v) << 3 | std::abs(w) << 2 | std::abs(x) << 1 | std::abs(y);
        std::string bits = Codes(t).at({0, code});
        for (int value : {v, w, x, y})
            if (value != 0)
                bits += value < 0 ? '1' : '0';
        return bits;
    }

private:
    Codebook() {
        std::ifstream in(std::string(MPEGAUDIO_VECTORS_DIR) + "/../../data/huffman_codes.tsv");
        m_loaded = in.good();
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream row(line);
            std::string kind;
            int t;
            row >> kind >> t;
            if (kind == "T") {
                CodeTable &table = m_tables[t];
                row >> table.xlen >> table.ylen >> table.linbits >> table.treeOf;
            } else {
                int x, y, length;
                std::string word;
                row >> x >> y >> length >> word;
                m_tables[t].codes[{x, y}] = word;
            }
        }
    }

    static void Value(std::string &bits, bool escaped, int extension, int linbits, int value) {
        if (escaped)
            for (int i = linbits - 1; i >= 0; --i)
                bits += (extension >> i) & 1 ? '1' : '0';
        if (value != 0)
            bits += value < 0 ? '1' : '0';
    }

    bool m_loaded = false;
    CodeTable m_tables[kHuffmanTableCount];
};

// Replaces a reservoir's contents with a string of '0'/'1' characters (at
// most the ring's size); the read position goes back to bit 0.
inline void LoadBits(CMainDataReservoir &r, const std::string &bits) {
    r.Clear();
    const size_t bytes = (bits.size() + 7) / 8;
    for (size_t i = 0; i < bytes; ++i) {
        uint32_t byte = 0;
        for (size_t k = 0; k < 8; ++k)
            byte = byte << 1 | (8 * i + k < bits.size() && bits[8 * i + k] == '1' ? 1u : 0u);
        r.m_buffer[i] = static_cast<uint8_t>(byte);
    }
    r.m_writeCount = static_cast<uint32_t>(bytes);
}

// A decoder whose reservoir is loaded with a string of '0'/'1' characters.
class ReservoirFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Codebook::Get().Loaded()) << "data/huffman_codes.tsv not found";
        m_decoder.reset(new WithFrameBuffers<CLayer3Decoder>(&m_error));
        m_decoder->m_reservoir.Clear();
    }

    CLayer3Decoder &Decoder() { return *m_decoder; }

    // Replaces the reservoir contents; the read position and the window go back to bit 0.
    void Load(const std::string &bits) {
        ASSERT_LE(bits.size(), size_t(8 * CMainDataReservoir::kSize));
        LoadBits(m_decoder->m_reservoir, bits);
        m_decoder->ResetLookahead();
        m_decoder->m_lookaheadByte = 0;
    }

    uint32_t Position() const { return m_decoder->GetMainDataPosition(); }

    int32_t m_error = 0;
    std::unique_ptr<CLayer3Decoder> m_decoder;
};

} // namespace huffman_test
