// Chooses the encoder model that predicts the first piece of a stream best.
#pragma once

#include "model_params.h"
#include "piece.h"

namespace tarnflate {

// deviations, when given, gets the chosen model's deviation count on the
// sample of the first piece that ranked the candidates.
ModelParams estimate_params(const Piece& first, uint64_t* deviations = nullptr);

// estimate_params, or the cost-parse model when the best zlib-like model
// still departs from the stream often and the cost parse describes the first
// piece in fewer bytes.
ModelParams choose_model(const Piece& first);

}  // namespace tarnflate
