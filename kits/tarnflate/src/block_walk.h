// What the piece coders of the parse-model families share: the walk over a
// piece's blocks both ways (encoding reads the piece's blocks, decoding
// builds them and writes their bits), the flags and padding bits on the way,
// and a match spelled out where no model guessed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_writer.h"
#include "block_writer.h"
#include "coding_io.h"
#include "piece.h"

namespace tarnflate {

template <class IO>
void code_flag(IO& io, AdaptiveBit& ctx, bool& value) {
    int v = value;
    io.bit(ctx, v);
    value = v;
}

// count padding bits, nearly always zero.
template <class IO>
void code_padding(IO& io, AdaptiveBit& zero_ctx, int count, uint8_t& value) {
    if (count == 0) return;
    int zero = value == 0;
    io.bit(zero_ctx, zero);
    uint32_t v = zero ? 0 : value;
    if (!zero) io.direct(v, count);
    value = uint8_t(v);
}

struct EscapeContexts {
    BitTree<8> len;
    AdaptiveBit alt258;
    BitTree<5> dist;
};

// A match at pos as it is; false where it cannot be one (reaching past
// limit, or before the data).
template <class IO>
bool code_escaped_match(IO& io, EscapeContexts& ctx, uint64_t pos, uint64_t limit, Token& a) {
    uint32_t len = IO::kEncoding ? match_length(a) - 3u : 0;
    ctx.len.code(io, len);
    len += 3;
    int alt = a.len == kLength258Alternative;
    if (len == 258) io.bit(ctx.alt258, alt);
    uint32_t sym = IO::kEncoding ? uint32_t(distance_symbol(a.dist)) : 0;
    ctx.dist.code(io, sym);
    if (sym >= kDistCodes) return false;
    uint32_t extra = IO::kEncoding ? a.dist - kDistBase[sym] : 0;
    io.direct(extra, kDistExtra[sym]);
    uint32_t d = kDistBase[sym] + extra;
    if (len > limit - pos || d > pos || d > uint32_t(kMaxDistance)) return false;
    a = Token{uint16_t(alt ? kLength258Alternative : len), uint16_t(d)};
    return true;
}

// Where a token stands among the choices a parse lists (the last that
// matches), or options.size() where it is not there; the second spelling of
// 258 never is.
template <class Options>
size_t listed_index(const Options& options, const Token& a) {
    size_t index = options.size();
    if (a.len == kLength258Alternative) return index;
    for (size_t k = 0; k < options.size(); ++k)
        if (options[k].len == a.len && (a.len == 0 || options[k].dist == a.dist)) index = k;
    return index;
}

struct PieceEndContexts {
    AdaptiveBit trailing_zero, another_block;
};

// A block's type (by the type before), its size (by its type), its final
// flag (by whether it ends the stream's last piece) and a stored block's
// padding bits.
struct BlockFrameContexts {
    BitTree<2> type[3];
    UIntCoder block_size[3];
    AdaptiveBit final_flag[2];
    AdaptiveBit padding_zero;
};

// A block's frame as the parse-model coders code it; false where the block
// cannot be. Leaves data_end set.
template <class IO>
bool code_block_frame(IO& io, BlockFrameContexts& ctx, const Piece& piece, Block& block, uint8_t& prev_type,
                      uint32_t& empty_blocks, uint32_t max_empty_blocks) {
    const uint64_t end = piece.buffer.size();
    const uint64_t pos = block.data_begin;
    BlockHeader& h = block.header;
    uint32_t type = h.type;
    ctx.type[prev_type].code(io, type);
    if (type > kDynamic) return false;
    h.type = uint8_t(type);
    prev_type = h.type;
    uint64_t size = block.data_end - block.data_begin;
    ctx.block_size[h.type].code(io, size);
    if (size > end - pos || (h.type == kStored && size > 0xFFFF)) return false;
    if (size == 0 && ++empty_blocks > max_empty_blocks) return false;
    block.data_end = pos + size;
    bool ends = block.data_end == end;
    code_flag(io, ctx.final_flag[ends && piece.last], h.final);
    if (h.type == kStored) code_padding(io, ctx.padding_zero, padding_bits(block.bit_begin + 3), h.stored_padding);
    return true;
}

// code_block(block) codes one block's header fields and content and sets
// its data_end and final flag (data_begin, bit_begin and token_begin are
// set); then the block is written, and after the piece's last block come
// the bits that pad the stream's last byte.
template <class IO, class CodeBlock>
bool walk_blocks(IO& io, PieceEndContexts& ctx, Piece& piece, BitWriter* writer, CodeBlock&& code_block) {
    const uint64_t end = piece.buffer.size();
    uint64_t pos = piece.data_start;
    for (size_t b = 0;; ++b) {
        if (IO::kEncoding && b >= piece.blocks.size()) return false;
        Block block = IO::kEncoding ? piece.blocks[b] : Block{};
        if (!IO::kEncoding) {
            block.data_begin = pos;
            block.bit_begin = writer->position();
            block.token_begin = uint32_t(piece.tokens.size());
        }
        if (!code_block(block)) return false;
        bool ends = block.data_end == end;
        block.token_end = uint32_t(IO::kEncoding ? block.token_end : piece.tokens.size());
        if (!IO::kEncoding) {
            if (!write_block(*writer, piece, block)) return false;
            piece.blocks.push_back(block);
        }
        pos = block.data_end;
        if (block.header.final) {
            if (!piece.last || !ends) return false;
            break;
        }
        if (ends && !piece.last) {
            bool another = b + 1 < piece.blocks.size();
            code_flag(io, ctx.another_block, another);
            if (!another) break;
        }
    }
    if (piece.last) {
        uint64_t at = IO::kEncoding ? piece.end_bit : writer->position();
        int count = padding_bits(at);
        code_padding(io, ctx.trailing_zero, count, piece.trailing_bits);
        if (!IO::kEncoding) writer->put(piece.trailing_bits, count);
    }
    return true;
}

// The range coder around a codec's run, both ways: encode_with(io) codes
// the piece; decode_with(io, writer) rebuilds its tokens, blocks and bits.
template <class EncodeRun>
void encode_piece_with(std::vector<uint8_t>& coded, EncodeRun&& encode_with) {
    coded.clear();
    kitcoder::Encoder encoder(coded);
    EncodeIO io{encoder};
    encode_with(io);
    encoder.finish();
}

template <class DecodeRun>
bool decode_piece_with(const uint8_t* coded, size_t size, Piece& piece, std::vector<uint8_t>& out,
                       DecodeRun&& decode_with) {
    kitcoder::Decoder decoder(coded, size);
    DecodeIO io{decoder};
    piece.tokens.clear();
    piece.blocks.clear();
    BitWriter writer(out, piece.start_bit);
    if (!decode_with(io, writer) || decoder.overrun()) return false;
    piece.end_bit = writer.position();
    writer.flush();
    return true;
}

}  // namespace tarnflate
