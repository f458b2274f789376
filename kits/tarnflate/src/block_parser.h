// Reads deflate blocks with inflate's own acceptance rules and keeps every
// choice the encoder made, so that the blocks can be written again bit for bit.
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "piece.h"

namespace tarnflate {

class BlockParser {
public:
    explicit BlockParser(BitReader& reader) : reader_(reader) {}
    // Appends one block to piece (data, tokens). False on invalid or truncated input.
    bool parse_block(Piece& piece);
    // After the final block: reads the bits that fill its last byte.
    bool parse_trailer(Piece& piece);
    uint64_t total_out() const { return total_out_; }
    // Refuse blocks whose data would grow the piece past this size.
    void set_piece_limit(uint64_t limit) { piece_limit_ = limit; }

private:
    bool parse_stored(Piece& piece, Block& block);
    bool parse_dynamic_header(BlockHeader& header);
    bool parse_tokens(Piece& piece, bool fixed, const BlockHeader& header);

    BitReader& reader_;
    uint64_t total_out_ = 0;
    uint64_t piece_limit_ = uint64_t(1) << 25;
};

}  // namespace tarnflate
