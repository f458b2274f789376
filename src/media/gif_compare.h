#pragma once
// Matching a rebuilt GIF against the original, and the penalty entries that patch the few
// bytes the codec could not reproduce: 4-byte big-endian offset from the GIF's first byte,
// then the original byte, in increasing offset order.

#include <cstdint>
#include <string>
#include <vector>

#include "media/gif_tnf.h"

// The list stays below this size (at most 3276 entries).
constexpr size_t gif_max_penalty_bytes = 16384;
constexpr size_t gif_penalty_entry_size = 5;
// Far above what any GIF's decisions need; a stored diff record beyond it is damage.
constexpr uint64_t gif_max_diff_bytes = uint64_t(1) << 30;

struct GifComparison {
  uint64_t matched_length = 0;
  std::vector<uint8_t> penalties;
};

// Compares the original's first `gif_length` bytes with the rebuilt bytes (`rebuilt_size` of
// them) in 512-byte steps: each equal byte scores one, each difference costs five and adds
// an entry. The match ends where the score peaked; it gives up once the rest can no longer
// lift the score or the entries would no longer fit. Never matches beyond `gif_length`.
GifComparison gif_compare(GifByteSource original, uint64_t gif_length, GifByteSource rebuilt,
                          uint64_t rebuilt_size);

// Entries of a stored list must fit its record: whole entries, within the list's bound,
// increasing offsets below the matched length.
bool gif_penalties_valid(const std::vector<uint8_t>& penalties, uint64_t matched_length, std::string& error);

// Patches `block`, which holds the bytes at `block_offset`.. of the rebuilt GIF, with the
// entries from `next_entry` on that fall into it; moves `next_entry` past them.
void gif_apply_penalties(const std::vector<uint8_t>& penalties, size_t& next_entry, uint8_t* block,
                         uint64_t block_offset, size_t block_length);
