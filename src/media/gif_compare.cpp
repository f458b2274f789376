/*
 * Scores a rebuilt GIF against its original byte by byte and turns the bytes that differ into
 * patches. The comparison reads both sources in step, adds patches as it goes, and finally cuts
 * the list back to the point where the score peaked. A stored list has to pass the validity check
 * before it is applied, because the patching loop reads whole entries and relies on their
 * increasing order.
 */
#include "media/gif_compare.h"

#include <algorithm>

namespace {

constexpr size_t compare_block = 512;

uint32_t entry_offset(const std::vector<uint8_t>& penalties, size_t entry) {
  const uint8_t* p = penalties.data() + entry;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

GifComparison gif_compare(GifByteSource original, uint64_t gif_length, GifByteSource rebuilt,
                          uint64_t rebuilt_size) {
  const int64_t reachable = int64_t(std::min(rebuilt_size, gif_length));
  int64_t score = 0, best_score = -1;
  uint64_t n = 0, best_length = 0;
  size_t best_penalty_size = 0;
  std::vector<uint8_t> penalties;
  uint8_t a_block[compare_block], b_block[compare_block];
  bool stopped = false;
  for (;;) {
    const size_t want = size_t(std::min<uint64_t>(compare_block, gif_length - n));
    const size_t a = want ? original.read(original.context, a_block, want) : 0;
    const size_t b = rebuilt.read(rebuilt.context, b_block, compare_block);
    for (size_t k = 0; k < std::min(a, b); ++k) {
      if (a_block[k] == b_block[k]) {
        ++score;
      } else {
        score -= 5;
        // The rest can add at most one point per shared byte. With 4 shared bytes, a difference at
        // offset 0 gives 4 - 0 - 5 = -1 and ends the comparison; with 1000 it goes on.
        if (reachable - int64_t(n) + score < 0 || penalties.size() + gif_penalty_entry_size >= gif_max_penalty_bytes) {
          stopped = true;
          break;
        }
        for (int shift = 24; shift >= 0; shift -= 8) penalties.push_back(uint8_t(n >> shift));
        penalties.push_back(a_block[k]);
      }
      ++n;
      // A tie keeps the shorter match: from a score of 10, a difference drops it to 5, five equal
      // bytes only restore 10, and the sixth moves the end forward.
      if (score > best_score) {
        best_score = score;
        best_length = n;
        best_penalty_size = penalties.size();
      }
    }
    if (stopped || a != compare_block || b != compare_block) break;
  }
  // Entries added after the peak lie beyond the matched length and would fail validation.
  penalties.resize(best_penalty_size);
  return {best_length, std::move(penalties)};
}

bool gif_penalties_valid(const std::vector<uint8_t>& penalties, uint64_t matched_length, std::string& error) {
  if (penalties.size() % gif_penalty_entry_size != 0 || penalties.size() >= gif_max_penalty_bytes) {
    error = "GIF penalty list of impossible size";
    return false;
  }
  // Starts below zero so that an entry for offset 0 is accepted.
  int64_t previous = -1;
  for (size_t entry = 0; entry < penalties.size(); entry += gif_penalty_entry_size) {
    const int64_t offset = entry_offset(penalties, entry);
    if (offset <= previous || uint64_t(offset) >= matched_length) {
      error = "GIF penalty entry outside its stream";
      return false;
    }
    previous = offset;
  }
  return true;
}

void gif_apply_penalties(const std::vector<uint8_t>& penalties, size_t& next_entry, uint8_t* block,
                         uint64_t block_offset, size_t block_length) {
  while (next_entry < penalties.size()) {
    const uint64_t offset = entry_offset(penalties, next_entry);
    if (offset >= block_offset + block_length) return;
    // Entries before the block are passed over unapplied, so blocks must be handed in by
    // increasing offset.
    if (offset >= block_offset) block[offset - block_offset] = penalties[next_entry + 4];
    next_entry += gif_penalty_entry_size;
  }
}
