// Huffman coding of the big_values pairs and count1 quadruples.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_io.h"
#include "huffman_tables.h"

namespace tarnmp3 {

// Two-level lookup: 8 bits first, then a sub-table for the longer words.
class HuffmanDecoder {
public:
    // width: values per row for pair tables, 0 for quadruple tables.
    HuffmanDecoder(const tables::CodeWord* words, int count, int width);
    // Returns the symbol or -1 for a bit pattern that is no code word.
    int decode(BitReader& reader) const {
        uint32_t bits = reader.peek(max_length_);
        const Entry& first = primary_[bits >> (max_length_ - 8)];
        if (first.sub_bits == 0) {
            if (first.length == 0) return -1;
            reader.skip(first.length);
            return first.symbol;
        }
        uint32_t index = (bits >> (max_length_ - 8 - first.sub_bits)) & ((1u << first.sub_bits) - 1);
        const Entry& second = secondary_[first.sub_offset + index];
        if (second.length == 0) return -1;
        reader.skip(second.length);
        return second.symbol;
    }

private:
    struct Entry {
        uint16_t symbol = 0;
        uint8_t length = 0;
        uint8_t sub_bits = 0;
        uint32_t sub_offset = 0;
    };
    Entry primary_[256];
    std::vector<Entry> secondary_;
    int max_length_ = 8;
};

struct PairTable {
    const tables::CodeWord* words = nullptr;  // null: table 0 (all zero) or unusable
    const HuffmanDecoder* decoder = nullptr;
    int width = 0;     // values per row of words
    int linbits = 0;
    int max_value = 0;  // largest magnitude the table can carry
    bool usable = false;
};

const PairTable& pair_table(int index);  // index 0..31
const HuffmanDecoder& quad_decoder(int table_b);
const tables::CodeWord* quad_words(int table_b);

}  // namespace tarnmp3
