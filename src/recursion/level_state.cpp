/*
 * Holds the current level, swaps it as a whole and gives a level's work buffers their zeroed size.
 */
#include "recursion/level_state.h"

#include <utility>

namespace level_detail {
LevelState current;
}

LevelState::LevelState() = default;

LevelState exchange_level(LevelState next) { return std::exchange(level_detail::current, std::move(next)); }

void allocate_work_buffers(LevelState& lvl) {
  for (auto& buffer : lvl.work_buffers) buffer.assign(work_buffer_size, 0);
}
