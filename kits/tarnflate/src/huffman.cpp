#include "huffman.h"

#include "deflate_tables.h"

namespace tarnflate {

namespace {
uint16_t reverse_bits(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return uint16_t(r);
}
}  // namespace

void canonical_codes(const uint8_t* lens, int count, uint16_t* codes) {
    int bl_count[kMaxBits + 1] = {};
    for (int i = 0; i < count; ++i) bl_count[lens[i]]++;
    bl_count[0] = 0;
    uint32_t next[kMaxBits + 2] = {};
    uint32_t code = 0;
    for (int b = 1; b <= kMaxBits; ++b) {
        code = (code + uint32_t(bl_count[b - 1])) << 1;
        next[b] = code;
    }
    for (int i = 0; i < count; ++i) {
        int len = lens[i];
        codes[i] = len ? reverse_bits(next[len]++, len) : 0;
    }
}

bool HuffmanDecoder::build(const uint8_t* lens, int count, CodeKind kind) {
    int bl_count[kMaxBits + 1] = {};
    int max = 0;
    for (int i = 0; i < count; ++i) {
        if (lens[i] > kMaxBits) return false;
        bl_count[lens[i]]++;
        if (lens[i] > max) max = lens[i];
    }
    if (max == 0) {
        if (kind == CodeKind::kLiterals) return false;
        bits_ = 1;
        table_.assign(2, 0);
        return true;  // every use of it will fail
    }
    int left = 1;
    for (int b = 1; b <= kMaxBits; ++b) {
        left <<= 1;
        left -= bl_count[b];
        if (left < 0) return false;
    }
    if (left > 0 && (kind == CodeKind::kCodeLengths || max != 1)) return false;

    bits_ = max;
    table_.assign(size_t(1) << max, 0);
    std::vector<uint16_t> codes(static_cast<size_t>(count));
    canonical_codes(lens, count, codes.data());
    for (int i = 0; i < count; ++i) {
        int len = lens[i];
        if (!len) continue;
        uint16_t entry = uint16_t(i << 4 | len);
        for (uint32_t j = codes[size_t(i)]; j < table_.size(); j += 1u << len) table_[j] = entry;
    }
    return true;
}

}  // namespace tarnflate
