#pragma once
// What the MP3 test does when tarnmp3 turns a run down: a run with garbage after its
// frames gets one more try over the frames the kit could follow, and a run refused
// for what it holds keeps later starts inside it from the kit.

#include <cstdint>
#include <functional>

#include "media/jpg_mp3_kit.h"
#include "media/mp3_walk.h"

// The run as the kit saw it last: the conversion and the length it covered.
struct Mp3PackedRun {
  KitConversion conversion;
  uint64_t length = 0;
};

// Converts the first `length` bytes of the run again.
using Mp3Retry = std::function<KitConversion(uint64_t length)>;

// Called after a failed conversion of the run that starts at `start`.
void mp3_after_kit_failure(int64_t start, Mp3PackedRun& run, Mp3Memory& memory, const Mp3Retry& retry);
