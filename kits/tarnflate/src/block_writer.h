// Writes a block from its header, its tokens and the unpacked data.
#pragma once

#include "bit_writer.h"
#include "piece.h"

namespace tarnflate {

// False when the header cannot carry the tokens (a used symbol without code,
// a run sequence that does not spell the lengths, a stored block too long).
bool write_block(BitWriter& writer, const Piece& piece, const Block& block);

}  // namespace tarnflate
