#include "block_writer.h"

#include "huffman.h"

namespace tarnflate {

namespace {

struct Codes {
    uint16_t lit_code[288];
    uint8_t lit_len[288];
    uint16_t dist_code[32];
    uint8_t dist_len[32];
};

void fixed_codes(Codes& c) {
    fixed_literal_lengths(c.lit_len);
    for (int i = 0; i < 32; ++i) c.dist_len[i] = 5;
    canonical_codes(c.lit_len, 288, c.lit_code);
    canonical_codes(c.dist_len, 32, c.dist_code);
}

bool dynamic_codes(const BlockHeader& h, Codes& c) {
    if (h.nlen < 257 || h.nlen > kLitCodes || h.ndist < 1 || h.ndist > kDistCodes) return false;
    for (int i = 0; i < 288; ++i) c.lit_len[i] = i < h.nlen ? h.lens[i] : 0;
    for (int i = 0; i < 32; ++i) c.dist_len[i] = i < h.ndist ? h.lens[h.nlen + i] : 0;
    for (int i = 0; i < 288; ++i) if (c.lit_len[i] > kMaxBits) return false;
    for (int i = 0; i < 32; ++i) if (c.dist_len[i] > kMaxBits) return false;
    canonical_codes(c.lit_len, 288, c.lit_code);
    canonical_codes(c.dist_len, 32, c.dist_code);
    return true;
}

bool write_dynamic_header(BitWriter& w, const BlockHeader& h) {
    if (h.nclen < 4 || h.nclen > kCodeLenCodes) return false;
    w.put(h.nlen - 257u, 5);
    w.put(h.ndist - 1u, 5);
    w.put(h.nclen - 4u, 4);
    for (int i = 0; i < h.nclen; ++i) w.put(h.clen[kCodeLenOrder[i]], 3);
    for (int i = 0; i < kCodeLenCodes; ++i) if (h.clen[i] > 7) return false;
    uint16_t codes[kCodeLenCodes];
    canonical_codes(h.clen, kCodeLenCodes, codes);
    static const uint8_t extra_bits[3] = {2, 3, 7};
    for (uint16_t op : h.runs) {
        unsigned sym = op & 31, extra = op >> 5;
        if (sym >= kCodeLenCodes || !h.clen[sym]) return false;
        w.put(codes[sym], h.clen[sym]);
        if (sym >= 16) w.put(extra, extra_bits[sym - 16]);
    }
    return true;
}

bool write_tokens(BitWriter& w, const Piece& piece, const Block& block, const Codes& c) {
    uint64_t pos = block.data_begin;
    for (uint32_t t = block.token_begin; t < block.token_end; ++t) {
        const Token& tok = piece.tokens[t];
        if (tok.len == 0) {
            uint8_t byte = piece.buffer[pos++];
            if (!c.lit_len[byte]) return false;
            w.put(c.lit_code[byte], c.lit_len[byte]);
            continue;
        }
        unsigned ls, extra;
        if (tok.len == kLength258Alternative) {
            ls = 27;
            extra = 31;
        } else {
            ls = unsigned(length_symbol(tok.len));
            extra = tok.len - kLengthBase[ls];
        }
        unsigned sym = 257 + ls;
        if (!c.lit_len[sym]) return false;
        w.put(c.lit_code[sym], c.lit_len[sym]);
        w.put(extra, kLengthExtra[ls]);
        unsigned ds = unsigned(distance_symbol(tok.dist));
        if (!c.dist_len[ds]) return false;
        w.put(c.dist_code[ds], c.dist_len[ds]);
        w.put(tok.dist - kDistBase[ds], kDistExtra[ds]);
        pos += match_length(tok);
    }
    if (!c.lit_len[kEndOfBlock]) return false;
    w.put(c.lit_code[kEndOfBlock], c.lit_len[kEndOfBlock]);
    return pos == block.data_end;
}

}  // namespace

bool write_block(BitWriter& w, const Piece& piece, const Block& block) {
    const BlockHeader& h = block.header;
    w.put((h.final ? 1u : 0u) | unsigned(h.type) << 1, 3);
    if (h.type == kStored) {
        uint64_t len = block.data_end - block.data_begin;
        if (len > 0xFFFF) return false;
        w.put(h.stored_padding, padding_bits(w.position()));
        w.put(uint32_t(len), 16);
        w.put(uint32_t(len) ^ 0xFFFFu, 16);
        for (uint64_t i = block.data_begin; i < block.data_end; ++i) w.put(piece.buffer[i], 8);
        return true;
    }
    Codes codes;
    if (h.type == kFixed) {
        fixed_codes(codes);
    } else {
        if (!dynamic_codes(h, codes) || !write_dynamic_header(w, h)) return false;
    }
    return write_tokens(w, piece, block, codes);
}

}  // namespace tarnflate
