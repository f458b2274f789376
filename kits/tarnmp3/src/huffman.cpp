/*
 * Builds the lookup tables behind Huffman coding of spectrum pairs and quadruples. A decoder is
 * filled once from a list of code words and afterwards only read. One shared table set holds the
 * decoders and the 32 pair-table descriptions that point into them; it is built on first use and
 * reached through the accessors at the end. Several table numbers share one code-word list and
 * differ only in their linbits.
 */
#include "huffman.h"

#include <algorithm>

namespace tarnmp3 {

namespace {

// Pair symbols come out as x * 16 + y whatever the table's width.
uint16_t symbol_of(int index, int width) {
    // With width 6, index 8 is row 1, column 2 and gives 1 * 16 + 2 = 18. Width 0 keeps the index
    // itself, as quadruples need.
    return width ? uint16_t((index / width) * 16 + index % width) : uint16_t(index);
}

}  // namespace

// Works in two passes because a sub-table can be sized only once the longest word under its 8-bit
// prefix is known. The first pass fills the short words and records those lengths, the second
// fills the sub-tables.
HuffmanDecoder::HuffmanDecoder(const tables::CodeWord* words, int count, int width) {
    // max_length_ starts at 8 and only grows, so the shift by max_length_ - 8 in decode() is never
    // negative.
    for (int s = 0; s < count; ++s) max_length_ = std::max<int>(max_length_, words[s].length);
    int sub_bits[256] = {};
    for (int s = 0; s < count; ++s) {
        int len = words[s].length;
        if (len == 0) continue;
        if (len <= 8) {
            // A short word owns every 8-bit pattern that begins with it: code 101 of length 3
            // fills entries 160 to 191.
            uint32_t start = uint32_t(words[s].code) << (8 - len);
            for (uint32_t i = 0; i < (1u << (8 - len)); ++i) {
                primary_[start + i].symbol = symbol_of(s, width);
                primary_[start + i].length = uint8_t(len);
            }
        } else {
            uint32_t prefix = uint32_t(words[s].code) >> (len - 8);
            sub_bits[prefix] = std::max(sub_bits[prefix], len - 8);
        }
    }
    for (int p = 0; p < 256; ++p) {
        if (sub_bits[p] == 0) continue;
        primary_[p].sub_bits = uint8_t(sub_bits[p]);
        // The offset is taken before the resize, so it is the index of the first new entry. New
        // entries have length 0, which decode() reports as no code word.
        primary_[p].sub_offset = uint32_t(secondary_.size());
        secondary_.resize(secondary_.size() + (size_t(1) << sub_bits[p]));
    }
    for (int s = 0; s < count; ++s) {
        int len = words[s].length;
        if (len <= 8) continue;
        uint32_t prefix = uint32_t(words[s].code) >> (len - 8);
        int rest = len - 8;
        int bits = sub_bits[prefix];
        uint32_t low = uint32_t(words[s].code) & ((1u << rest) - 1);
        // The same filling inside the sub-table: with bits 4, rest 2 and low 2, entries 8 to 11
        // are set.
        uint32_t start = low << (bits - rest);
        for (uint32_t i = 0; i < (1u << (bits - rest)); ++i) {
            Entry& e = secondary_[primary_[prefix].sub_offset + start + i];
            e.symbol = symbol_of(s, width);
            // The full length, not just the part past the prefix, because decode() only peeks and
            // then skips the whole word at once.
            e.length = uint8_t(len);
        }
    }
}

namespace {

struct TableSet {
    PairTable pairs[32];
    std::vector<HuffmanDecoder> decoders;
    HuffmanDecoder quad_a{tables::quad_table_a, 16, 0};
    HuffmanDecoder quad_b{tables::quad_table_b, 16, 0};

    TableSet() {
        struct Base {
            int index;
            const tables::CodeWord* words;
            int max_value;
        };
        const Base bases[] = {{1, tables::pair_table_1, 1},   {2, tables::pair_table_2, 2},
                              {3, tables::pair_table_3, 2},   {5, tables::pair_table_5, 3},
                              {6, tables::pair_table_6, 3},   {7, tables::pair_table_7, 5},
                              {8, tables::pair_table_8, 5},   {9, tables::pair_table_9, 5},
                              {10, tables::pair_table_10, 7}, {11, tables::pair_table_11, 7},
                              {12, tables::pair_table_12, 7}, {13, tables::pair_table_13, 15},
                              {15, tables::pair_table_15, 15}, {16, tables::pair_table_16, 15},
                              {24, tables::pair_table_24, 15}};
        decoders.reserve(std::size(bases));
        for (const Base& b : bases) decoders.emplace_back(b.words, (b.max_value + 1) * (b.max_value + 1), b.max_value + 1);
        // Table 0 is usable but has no words: a region using it is all zero. Numbers 4 and 14 get
        // no entry here and stay unusable.
        pairs[0].usable = true;
        for (size_t i = 0; i < std::size(bases); ++i) {
            PairTable& t = pairs[bases[i].index];
            t.words = bases[i].words;
            // Pointers into the vector are taken after it is filled; adding a decoder later could
            // move the elements and leave them dangling.
            t.decoder = &decoders[i];
            t.max_value = bases[i].max_value;
            t.width = bases[i].max_value + 1;
            t.usable = true;
        }
        const int linbits16[8] = {1, 2, 3, 4, 6, 8, 10, 13};
        const int linbits24[8] = {4, 5, 6, 7, 8, 9, 11, 13};
        for (int k = 0; k < 8; ++k) {
            // Copies share words and decoder with the base table, then get their own linbits
            // below. The base itself is k = 0.
            if (k > 0) pairs[16 + k] = pairs[16];
            if (k > 0) pairs[24 + k] = pairs[24];
            pairs[16 + k].linbits = linbits16[k];
            pairs[24 + k].linbits = linbits24[k];
        }
        // The largest coded value 15 plus the largest linbits number: 4 linbits reach 15 + 15 =
        // 30, 13 reach 8206.
        for (int k = 16; k < 32; ++k) pairs[k].max_value = 15 + (1 << pairs[k].linbits) - 1;
    }
};

const TableSet& table_set() {
    // Built on the first call; C++ makes this initialisation happen once even with several
    // threads.
    static const TableSet set;
    return set;
}

}  // namespace

const PairTable& pair_table(int index) { return table_set().pairs[index & 31]; }

const HuffmanDecoder& quad_decoder(int table_b) {
    return table_b ? table_set().quad_b : table_set().quad_a;
}

const tables::CodeWord* quad_words(int table_b) {
    return table_b ? tables::quad_table_b : tables::quad_table_a;
}

}  // namespace tarnmp3
