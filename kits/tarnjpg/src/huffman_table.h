// One DHT table, in the forms both directions need: codes per symbol for the
// encoder, a lookahead table plus canonical limits for the decoder.
#pragma once

#include <cstdint>

namespace tarnjpg {

class HuffmanTable {
public:
    static constexpr int kLookaheadBits = 9;

    // counts[i] = number of codes of length i + 1 (16 entries).
    void define(const uint8_t counts[16], const uint8_t* symbols, int symbol_count);
    bool defined() const { return defined_; }

    // Decodes from the top 16 bits of `window`; returns the symbol and sets
    // `length`, or returns -1 when no code matches.
    int decode(uint32_t window16, int& length) const {
        uint16_t hit = lookup_[window16 >> (16 - kLookaheadBits)];
        if (hit) {
            length = hit >> 8;
            return hit & 0xFF;
        }
        return decode_slow(window16, length);
    }

    // An AC code whose value bits follow within the lookahead, decoded at
    // once from the top 16 bits of `window`: value << 8 | run << 4 | bits
    // used, or 0 where the slower way must go (also for DC tables, where
    // it means nothing).
    int decode_run_value(uint32_t window16) const { return run_value_[window16 >> (16 - kLookaheadBits)]; }

    // The symbol's code << 8 | its length, 0 where it has none: one lookup
    // for the encoder's every symbol.
    uint32_t codeword(int symbol) const { return codeword_[symbol]; }

private:
    int decode_slow(uint32_t window16, int& length) const;
    void fill_run_values();

    bool defined_ = false;
    uint8_t symbols_[256] = {};
    int32_t max_code_[18] = {};
    int32_t value_offset_[18] = {};
    uint16_t lookup_[1 << kLookaheadBits] = {};
    int16_t run_value_[1 << kLookaheadBits] = {};
    uint32_t codeword_[256] = {};
};

}  // namespace tarnjpg
