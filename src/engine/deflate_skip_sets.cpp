/*
 * Erases passed entries from a sorted position set, so callers must ask in ascending order.
 */
#include "engine/deflate_skip_sets.h"

bool SkipSet::consume(int64_t position) {
  positions.erase(positions.begin(), positions.lower_bound(position));
  if (positions.empty() || *positions.begin() != position) return false;
  positions.erase(positions.begin());
  return true;
}
