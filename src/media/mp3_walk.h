#pragma once
// Measures a run of MPEG audio frames by walking their headers, with the memory that
// keeps the scan from walking the same run again from each of its frames.

#include <cstdint>
#include <cstdio>

#include "media/mp3_frame.h"

enum class Mp3Refusal { BigValues = 0, Padbits = 1, Emphasis = 2 };
inline constexpr int kMp3RefusalCount = 3;

// Belongs to one scan level: a nested scan starts with a reset memory and the outer
// one comes back afterwards.
struct Mp3Memory {
  int64_t unsupported_end[kMp3TypeCount];  // end of the last reported run per type
  int64_t refused_end[kMp3RefusalCount];   // end of the last run the kit refused, per refusal
  // The walk from the second frame of the last accepted walk, known in advance.
  int64_t cache_position;
  int64_t cache_count;
  int64_t cache_length;

  Mp3Memory() { reset(); }
  void reset();
};

struct Mp3Walk {
  enum class Outcome { None, Supported, Unsupported };
  Outcome outcome = Outcome::None;
  int type = 0;
  int64_t frames = 0;
  int64_t length = 0;
};

// False when a walk from these four header bytes would end at its first frame; lets
// the caller skip the file reads for most false syncs.
bool mp3_walk_can_start(const unsigned char* header, int64_t start, const Mp3Memory& memory);

// Walks the frames from start, reading the input directly. An unsupported run moves
// its type's unsupported end; a supported one is not returned when its end is one of
// the refused ends.
Mp3Walk walk_mp3_frames(FILE* input, int64_t start, Mp3Memory& memory);

// The length to try again after the kit lost the frames' synchronisation: the offset
// named in "synching failure (frame #N at 0xO)" when it lies inside the run, else -1.
int64_t mp3_retry_length(const char* message, uint64_t run_length);

// Which refusal a kit message names, if any.
bool mp3_refusal_from_message(const char* message, Mp3Refusal& refusal);
