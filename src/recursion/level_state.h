#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "engine/scan_state.h"
#include "media/jpg_measure.h"
#include "media/mp3_walk.h"

constexpr size_t decompression_buffer_size = 67108864;  // 64 MiB per level
constexpr size_t work_buffer_size = 16384;

// The temporary files of one level, reserved by the marker file. Working
// file 1 holds the unpacked data of the stream being handled (and is the
// input of a nested run); 0, 2 and 3 are scratch files for the handlers.
struct TempNames {
  std::string marker;
  std::array<std::string, 4> working;
  std::string nested_output() const { return working[1] + "_"; }
};

// The percentage range a level reports into, so nested runs move the outer
// progress line smoothly instead of restarting it.
struct ProgressRange {
  float start = 0.0f;
  float end = 100.0f;
  int64_t last_display_tick = 0;
};

// Everything that belongs to the input one level works on. A nested run
// swaps the whole struct out and back in, so a format handler can rely on
// its level's state being exactly as it left it when recursion returns.
struct LevelState {
  std::string input_path;
  std::string output_path;
  FILE* input = nullptr;
  FILE* output = nullptr;
  int64_t input_size = 0;
  RunMode mode = RunMode::tarnelize;
  int body_method = 0;  // nested levels always run without body compression
  bool body_end_of_stream = false;
  ScanState scan;
  ProgressRange progress;
  TempNames names;
  // What the MP3 and JPG tests remember about this input so that they do not
  // measure one run again from each of its frames or look-alike starts.
  Mp3Memory mp3_memory;
  JpgEntropyMemo jpg_memo;
  // Unpacked stream data up to 64 MiB never touches the disk; larger data
  // spills to working file 1. Allocated by the scan driver only.
  std::unique_ptr<uint8_t[]> decompression_buffer;
  std::array<std::vector<uint8_t>, 3> work_buffers;

  LevelState();
};

// The level being worked on; the scan loop reaches it at every position.
namespace level_detail {
extern LevelState current;
}
inline LevelState& level() { return level_detail::current; }
inline ScanState& scan() { return level().scan; }

// Installs `next` as the current level and hands back the previous one.
LevelState exchange_level(LevelState next);

void allocate_work_buffers(LevelState& lvl);
