/*
 * Holds the one Settings object and answers the questions derived from it, including whether a
 * position is on the user's ignore list.
 */
#include "app/settings.h"

#include <algorithm>

namespace settings_detail {
Settings current;
}

namespace {
Settings& the_settings = settings_detail::current;
}

int LzmaFilterFlags::enabled_count() const {
  return int(x86) + int(powerpc) + int(ia64) + int(arm) + int(armthumb) + int(sparc) + int(delta);
}

void reset_settings() { the_settings = Settings{}; }

bool is_ignored_position(int64_t position) {
  const auto& list = the_settings.ignore_index;
  return !list.empty() && std::binary_search(list.begin(), list.end(), position);
}

// Must run again whenever Ignore_Positions changes: is_ignored_position searches only this sorted
// copy, and binary_search needs the order.
void index_ignore_positions() {
  the_settings.ignore_index = the_settings.Ignore_Positions;
  std::sort(the_settings.ignore_index.begin(), the_settings.ignore_index.end());
}

bool lzma_statistics_on() { return the_settings.Compression_Method == 2; }
