// The reconstruction data of one piece: where the stream departs from the
// model's prediction (tokens, block ends, block types, tree headers, padding
// bits), coded with adaptive contexts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model_params.h"
#include "piece.h"

namespace tarnflate {

// Position of the piece in the whole stream, which the model's window needs.
struct PieceSite {
    uint64_t stream_offset = 0;  // unpacked bytes before the piece
};

// What the model's replay answered while a piece was described: enough to
// decode the description again without a second replay (see verify_piece).
struct ReplayRecord {
    struct ChainAnswer {
        uint32_t index;      // token
        uint32_t rank;       // of the actual match on the chain, or TokenModel::kNoRank
        unsigned len;        // of the actual match
        unsigned dist;       // the distance at that rank and length, 0 when none
        unsigned longest;    // longest match on the chain, where the decoder asks
    };
    std::vector<Token> predicted;   // per token
    std::vector<Token> actual;      // per token
    std::vector<ChainAnswer> answers;  // at the deviations, by index
    std::vector<uint64_t> forgets;  // positions where the chains were forgotten
};

// Describes a parsed piece. Stored blocks get the tokens the model gives them.
// With record, the replay's answers land there.
void encode_piece(const ModelParams& params, const PieceSite& site, Piece& piece, std::vector<uint8_t>& coded,
                  ReplayRecord* record = nullptr);

// Rebuilds the piece's deflate bits from piece.buffer/data_start/start_bit/last
// and the coded description; bits land in out (first byte shared with the
// previous piece, its lower start_bit bits zero). False on damaged data.
bool decode_piece(const ModelParams& params, const PieceSite& site, const uint8_t* coded, size_t size, Piece& piece,
                  std::vector<uint8_t>& out);

// decode_piece with the model's answers taken from the record of the replay
// that made the description; false also when the decoded tokens leave the
// recorded ones anywhere.
bool verify_piece(const ModelParams& params, const PieceSite& site, const uint8_t* coded, size_t size,
                  const ReplayRecord& record, Piece& piece, std::vector<uint8_t>& out);

// Number of deviations from the model over a parsed piece's non-stored blocks,
// stopping early past limit; used to choose the parameters.
uint64_t count_deviations(const ModelParams& params, const Piece& piece, uint64_t token_limit, uint64_t limit);

}  // namespace tarnflate
