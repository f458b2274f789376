/*
 * Erases passed entries from a sorted set, so positions must be queried in ascending order.
 */
#include "engine/scan_state.h"

bool skip_set_consume(std::set<int64_t>& set, int64_t position) {
  set.erase(set.begin(), set.lower_bound(position));
  if (set.empty() || *set.begin() != position) return false;
  set.erase(set.begin());
  return true;
}
