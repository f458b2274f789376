/*
 * Measures runs of MPEG audio frames and remembers enough to avoid measuring them again.
 * mp3_walk_can_start is the cheap test on four bytes; walk_mp3_frames then follows frame lengths
 * from header to header until one does not fit. Mp3Memory carries three things between calls: ends
 * of reported unsupported runs, ends of runs the kit refused, and the rest of the last accepted
 * walk. The two message parsers turn tarnmp3's error texts into a refusal or a retry length.
 */
#include "media/mp3_walk.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kMinimalFrames = 5;

bool matches_first(const Mp3Header& first, const Mp3Header& frame) {
  if (first.type != kMpeg1Layer3) return frame.type == first.type;
  return frame.version == first.version && frame.layer == first.layer && frame.protection == first.protection &&
         frame.sample_rate_index == first.sample_rate_index && frame.channel_mode == first.channel_mode;
}

// Takes just the bitrate index from the frame, because the walk computes each length with the
// first frame's version, layer and sample rate.
bool measurable_against_first(const Mp3Header& first, const Mp3Header& frame) {
  Mp3Header combined = first;
  combined.bitrate_index = frame.bitrate_index;
  return mp3_header_measurable(combined);
}

bool inside_reported_run(const Mp3Header& first, int64_t start, const Mp3Memory& memory) {
  // The ends start at -1, so nothing counts as inside before a first report. A start exactly at
  // the end still does.
  return first.type != kMpeg1Layer3 && start <= memory.unsupported_end[first.type];
}

struct WalkState {
  int64_t frames = 0;
  int64_t length = 0;
  int64_t second_position = -1;
  int64_t first_length = 0;
};

}  // namespace

void Mp3Memory::reset() {
  for (int64_t& end : unsupported_end) end = -1;
  for (int64_t& end : refused_end) end = -1;
  cache_position = -1;
  cache_count = 0;
  cache_length = 0;
}

bool mp3_walk_can_start(const unsigned char* header, int64_t start, const Mp3Memory& memory) {
  if (!mp3_has_sync(header[0], header[1])) return false;
  const Mp3Header first = parse_mp3_header(header);
  return !inside_reported_run(first, start, memory) && mp3_header_measurable(first);
}

Mp3Walk walk_mp3_frames(FILE* input, int64_t start, Mp3Memory& memory) {
  Mp3Walk result;
  unsigned char h[4];
  if (fseeko(input, start, SEEK_SET) != 0 || fread(h, 1, 4, input) < 4) return result;
  const Mp3Header first = parse_mp3_header(h);
  if (mp3_has_sync(h[0], h[1]) && inside_reported_run(first, start, memory)) return result;
  WalkState walk;
  std::array<unsigned char, 2048> body{};
  int64_t position = start;
  for (;;) {
    if (!mp3_has_sync(h[0], h[1])) break;
    const Mp3Header frame = parse_mp3_header(h);
    if (walk.frames > 0) {
      if (walk.frames == 1) {
        walk.second_position = position;
        walk.first_length = position - start;
      }
      if (!matches_first(first, frame)) break;
    }
    if (!measurable_against_first(first, frame)) break;
    const int64_t frame_length =
        mp3_frame_length(first.version, first.layer, frame.bitrate_index, first.sample_rate_index, frame.padding);
    // This start is the second frame of an earlier walk, so the rest is known. With ten frames of
    // 417 bytes from 0, the cache holds position 417, count 9 and length 3753; a start at 417
    // takes these and moves the cache on to 834, 8 and 3336. second_position stays -1, which keeps
    // the code below from overwriting it.
    if (walk.frames == 0 && position == memory.cache_position) {
      walk.frames = memory.cache_count;
      walk.length = memory.cache_length;
      memory.cache_position = position + frame_length;
      memory.cache_count -= 1;
      memory.cache_length -= frame_length;
      break;
    }
    if (first.type == kMpeg1Layer3) {
      const size_t body_size = static_cast<size_t>(frame_length - 4);
      // Reading the whole body leaves the file at the next header, so this branch needs no seek. A
      // body cut short ends the run before this frame.
      if (body_size > body.size() || fread(body.data(), 1, body_size, input) < body_size) break;
      // Unlike the breaks, this drops the whole run, including frames already counted, and leaves
      // the cache alone.
      if (!mp3_side_info_acceptable(h[2], h[3], frame.protection, body.data(), body_size)) return result;
    } else if (fseeko(input, position + frame_length, SEEK_SET) != 0) {
      break;
    }
    walk.frames += 1;
    walk.length += frame_length;
    position += frame_length;
    if (fread(h, 1, 4, input) < 4) break;
  }
  if (walk.frames < kMinimalFrames) return result;
  if (walk.second_position >= 0) {
    memory.cache_position = walk.second_position;
    // Describes the same run without its first frame, ready for a scan that moves on to the
    // second.
    memory.cache_count = walk.frames - 1;
    memory.cache_length = walk.length - walk.first_length;
  }
  const int64_t end = start + walk.length;
  result.type = first.type;
  result.frames = walk.frames;
  result.length = walk.length;
  if (first.type == kMpeg1Layer3) {
    for (const int64_t refused : memory.refused_end)
      if (refused == end) return Mp3Walk{};
    result.outcome = Mp3Walk::Outcome::Supported;
  } else if (first.type > 0) {
    memory.unsupported_end[first.type] = end;
    result.outcome = Mp3Walk::Outcome::Unsupported;
  }
  return result;
}

bool mp3_refusal_from_message(const char* message, Mp3Refusal& refusal) {
  // The order must follow the values of Mp3Refusal, since the index is cast to it.
  static constexpr const char* kTexts[kMp3RefusalCount] = {"big value pairs out of bounds", "non-zero padbits found",
                                                           "inconsistent use of emphasis"};
  for (int i = 0; i < kMp3RefusalCount; ++i) {
    if (std::strncmp(message, kTexts[i], std::strlen(kTexts[i])) == 0) {
      refusal = static_cast<Mp3Refusal>(i);
      return true;
    }
  }
  return false;
}

int64_t mp3_retry_length(const char* message, uint64_t run_length) {
  int frame = 0;
  unsigned offset = 0;
  if (std::sscanf(message, "synching failure (frame #%i at 0x%X)", &frame, &offset) != 2) return -1;
  // An offset of 0 would leave nothing to convert. "synching failure (frame #12 at 0x1A2B)" gives
  // 6699 for a run of 10000 bytes, but -1 for one of 6000.
  return offset > 0 && offset < run_length ? int64_t(offset) : -1;
}
