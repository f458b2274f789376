#include "recursion/level_state.h"

#include <utility>

namespace {
LevelState current_level;
}

LevelState::LevelState() {
  mp3_unsupported_ends.fill(-1);
  mp3_remembered.fill(-1);
}

LevelState& level() { return current_level; }

LevelState exchange_level(LevelState next) { return std::exchange(current_level, std::move(next)); }

void allocate_work_buffers(LevelState& lvl) {
  for (auto& buffer : lvl.work_buffers) buffer.assign(work_buffer_size, 0);
}
