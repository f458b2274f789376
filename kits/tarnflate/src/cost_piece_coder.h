// The reconstruction data of a piece for streams whose tokens follow a
// cost-minimal parse rather than zlib's match finder: per block its size,
// type and code lengths up front, then each token as it stands to the
// cheapest path under those lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model_params.h"
#include "piece.h"

namespace tarnflate {

void encode_cost_piece(const ModelParams& params, const Piece& piece, std::vector<uint8_t>& coded);

// Rebuilds the piece's deflate bits like decode_piece; false on damaged data.
bool decode_cost_piece(const ModelParams& params, const uint8_t* coded, size_t size, Piece& piece,
                       std::vector<uint8_t>& out);

// How many earlier positions the parse's match search visits.
unsigned cost_parse_chain(const ModelParams& params);

}  // namespace tarnflate
