#include "block_parser.h"

#include <cstring>

#include "huffman.h"

namespace tarnflate {

bool BlockParser::parse_block(Piece& piece) {
    Block block;
    uint32_t head;
    if (!reader_.get(3, head)) return false;
    block.header.final = head & 1;
    block.header.type = uint8_t(head >> 1);
    block.token_begin = block.token_end = uint32_t(piece.tokens.size());
    block.data_begin = piece.buffer.size();
    if (block.header.type == 3) return false;
    if (block.header.type == kStored) {
        if (!parse_stored(piece, block)) return false;
    } else {
        if (block.header.type == kDynamic && !parse_dynamic_header(block.header)) return false;
        if (!parse_tokens(piece, block.header.type == kFixed, block.header)) return false;
    }
    block.token_end = uint32_t(piece.tokens.size());
    block.data_end = piece.buffer.size();
    total_out_ += block.data_end - block.data_begin;
    piece.blocks.push_back(std::move(block));
    return true;
}

bool BlockParser::parse_stored(Piece& piece, Block& block) {
    int pad = padding_bits(reader_.position());
    uint32_t value = 0, len = 0, nlen = 0;
    if (!reader_.get(pad, value) || !reader_.get(16, len) || !reader_.get(16, nlen)) return false;
    if ((len ^ 0xFFFFu) != nlen) return false;
    if (piece.buffer.size() - piece.data_start + len > piece_limit_) return false;
    block.header.stored_padding = uint8_t(value);
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t byte;
        if (!reader_.get(8, byte)) return false;
        piece.buffer.push_back(uint8_t(byte));
    }
    return true;
}

bool BlockParser::parse_dynamic_header(BlockHeader& header) {
    uint32_t hlit, hdist, hclen;
    if (!reader_.get(5, hlit) || !reader_.get(5, hdist) || !reader_.get(4, hclen)) return false;
    header.nlen = uint16_t(hlit + 257);
    header.ndist = uint16_t(hdist + 1);
    header.nclen = uint8_t(hclen + 4);
    if (header.nlen > kLitCodes || header.ndist > kDistCodes) return false;
    for (int i = 0; i < header.nclen; ++i) {
        uint32_t v;
        if (!reader_.get(3, v)) return false;
        header.clen[kCodeLenOrder[i]] = uint8_t(v);
    }
    HuffmanDecoder clen_decoder;
    if (!clen_decoder.build(header.clen, kCodeLenCodes, CodeKind::kCodeLengths)) return false;
    int total = header.nlen + header.ndist;
    int filled = 0;
    while (filled < total) {
        int sym = clen_decoder.decode(reader_);
        if (sym < 0) return false;
        uint32_t extra = 0;
        int value = 0, repeat = 1;
        if (sym < 16) {
            value = sym;
        } else if (sym == 16) {
            if (filled == 0 || !reader_.get(2, extra)) return false;
            value = header.lens[filled - 1];
            repeat = 3 + int(extra);
        } else if (sym == 17) {
            if (!reader_.get(3, extra)) return false;
            repeat = 3 + int(extra);
        } else {
            if (!reader_.get(7, extra)) return false;
            repeat = 11 + int(extra);
        }
        if (filled + repeat > total) return false;
        for (int i = 0; i < repeat; ++i) header.lens[filled++] = uint8_t(value);
        header.runs.push_back(uint16_t(sym | extra << 5));
    }
    return header.lens[kEndOfBlock] != 0;
}

bool BlockParser::parse_tokens(Piece& piece, bool fixed, const BlockHeader& header) {
    HuffmanDecoder lit, dist;
    if (fixed) {
        uint8_t lens[288], dlens[32];
        fixed_literal_lengths(lens);
        std::memset(dlens, 5, sizeof dlens);
        lit.build(lens, 288, CodeKind::kLiterals);
        dist.build(dlens, 32, CodeKind::kDistances);
    } else {
        if (!lit.build(header.lens, header.nlen, CodeKind::kLiterals)) return false;
        if (!dist.build(header.lens + header.nlen, header.ndist, CodeKind::kDistances)) return false;
    }
    std::vector<uint8_t>& buf = piece.buffer;
    uint64_t history = total_out_;  // bytes a distance may reach: all output before this token
    uint64_t limit = piece.data_start + piece_limit_;
    for (;;) {
        int sym = lit.decode(reader_);
        if (sym < 0) return false;
        if (sym < 256) {
            if (buf.size() >= limit) return false;
            buf.push_back(uint8_t(sym));
            piece.tokens.push_back(Token{0, 0});
            ++history;
            continue;
        }
        if (sym == kEndOfBlock) return true;
        int li = sym - 257;
        if (li >= 29) return false;
        uint32_t extra = 0;
        if (!reader_.get(kLengthExtra[li], extra)) return false;
        unsigned len = kLengthBase[li] + extra;
        uint16_t token_len = uint16_t(len);
        if (li == 27 && extra == 31) {
            len = 258;
            token_len = kLength258Alternative;
        }
        int ds = dist.decode(reader_);
        if (ds < 0 || ds >= kDistCodes) return false;
        if (!reader_.get(kDistExtra[ds], extra)) return false;
        unsigned d = kDistBase[ds] + extra;
        if (d > history || buf.size() + len > limit) return false;
        size_t from = buf.size() - d;
        for (unsigned i = 0; i < len; ++i) buf.push_back(buf[from + i]);
        piece.tokens.push_back(Token{token_len, uint16_t(d)});
        history += len;
    }
}

bool BlockParser::parse_trailer(Piece& piece) {
    uint32_t value = 0;
    if (!reader_.get(padding_bits(reader_.position()), value)) return false;
    piece.trailing_bits = uint8_t(value);
    return true;
}

}  // namespace tarnflate
