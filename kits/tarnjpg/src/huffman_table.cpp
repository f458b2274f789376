#include "huffman_table.h"

#include "jpeg_error.h"

namespace tarnjpg {

void HuffmanTable::define(const uint8_t counts[16], const uint8_t* symbols, int symbol_count) {
    *this = HuffmanTable();
    for (int i = 0; i < symbol_count; ++i) symbols_[i] = symbols[i];
    uint32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        int count = counts[length - 1];
        value_offset_[length] = index - int32_t(code);
        for (int i = 0; i < count; ++i, ++index, ++code) {
            if (code >= (1u << length)) fail("corrupt huffman table");
            int symbol = symbols_[index];
            // A symbol listed twice decodes from both codes; the encoder keeps
            // the first, and the round-trip check refuses files using the other.
            if (codeword_[symbol] == 0) codeword_[symbol] = code << 8 | uint32_t(length);
            if (length <= kLookaheadBits) {
                int shift = kLookaheadBits - length;
                uint32_t first = code << shift;
                for (uint32_t fill = 0; fill < (1u << shift); ++fill)
                    lookup_[first + fill] = uint16_t((length << 8) | symbol);
            }
        }
        max_code_[length] = count ? int32_t(code) - 1 : -1;
        code <<= 1;
    }
    max_code_[17] = 0x7FFFFFFF;
    defined_ = true;
    fill_run_values();
}

// Most AC coefficients are small and their codes short, so code and value
// together fit the lookahead: one lookup then stands for the symbol, the
// value bits and their sign extension.
void HuffmanTable::fill_run_values() {
    for (uint32_t window = 0; window < (1u << kLookaheadBits); ++window) {
        uint16_t hit = lookup_[window];
        int length = hit >> 8, run = (hit >> 4) & 15, size = hit & 15;
        if (!hit || size == 0 || size > 7 || length + size > kLookaheadBits) continue;
        int bits = int(window >> (kLookaheadBits - length - size)) & ((1 << size) - 1);
        int value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
        run_value_[window] = int16_t(value * 256 + (run << 4) + length + size);
    }
}

int HuffmanTable::decode_slow(uint32_t window16, int& length) const {
    for (int l = kLookaheadBits + 1; l <= 16; ++l) {
        int32_t code = int32_t(window16 >> (16 - l));
        if (code <= max_code_[l]) {
            length = l;
            return symbols_[(value_offset_[l] + code) & 0xFF];
        }
    }
    return -1;
}

}  // namespace tarnjpg
