#include "recursion/level_state.h"

#include <utility>

namespace {
LevelState current_level;
}

LevelState::LevelState() = default;

LevelState& level() { return current_level; }

LevelState exchange_level(LevelState next) { return std::exchange(current_level, std::move(next)); }

void allocate_work_buffers(LevelState& lvl) {
  for (auto& buffer : lvl.work_buffers) buffer.assign(work_buffer_size, 0);
}
