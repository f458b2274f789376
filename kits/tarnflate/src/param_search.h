// Chooses the encoder model that predicts the first piece of a stream best.
#pragma once

#include "model_params.h"
#include "piece.h"

namespace tarnflate {

ModelParams estimate_params(const Piece& first);

}  // namespace tarnflate
