// Canonical Huffman codes: decoding tables that accept exactly the code sets
// zlib's inflate accepts, and reversed codes for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnflate {

enum class CodeKind { kCodeLengths, kLiterals, kDistances };

class HuffmanDecoder {
public:
    // False for an over-subscribed set, or an incomplete one that inflate refuses
    // (the only incomplete set it takes is a single code of length one for
    // literals or distances; a distance set without codes is taken too).
    bool build(const uint8_t* lens, int count, CodeKind kind);
    // Symbol, or -1 for a bit pattern without a code.
    template <class Reader>
    int decode(Reader& reader) const {
        reader.ensure(bits_);
        uint16_t entry = table_[reader.peek(bits_)];
        int len = entry & 15;
        if (len == 0 || len > reader.available()) return -1;
        reader.skip(len);
        return entry >> 4;
    }

private:
    std::vector<uint16_t> table_;  // symbol << 4 | length, 0 = no code
    int bits_ = 1;
};

// Codes bit-reversed for an LSB-first writer; codes[i] is valid where lens[i] > 0.
void canonical_codes(const uint8_t* lens, int count, uint16_t* codes);

}  // namespace tarnflate
