#pragma once
#include <cstdint>

#include "recursion/level_state.h"

// How a stream format takes part in the scan.
//
// The scan driver calls a format's try function at a position where its
// signature matched, after storing the saved position. The format may read
// the window (up to 4096 bytes past the current offset), read the input file
// at any offset and move the position. Only once its rebuild has been checked
// to give the input's exact bytes does it claim the stream:
//   1. begin_stream_record()  - closes the pending uncompressed run and sets
//                               the found flags;
//   2. write its record (container/record_io.h, container/deflate_record.h);
//   3. leave the position on the last input byte the record covers
//      (advance_scan), and return true.
// On any failure it returns false without writing anything; the driver puts
// the position back, and the bytes stay in the uncompressed run.
//
// The input file's read position is shared: a format that reads the file
// must seek first, and the driver re-seeks before it copies a run.

// The scan window at the current offset.
inline const uint8_t* window_here() {
  ScanState& s = scan();
  return s.window.data() + s.window_offset;
}

// Moves position and window offset together.
inline void advance_scan(int64_t bytes) {
  ScanState& s = scan();
  s.position += bytes;
  s.window_offset += int32_t(bytes);
}

void close_uncompressed_run();
void begin_stream_record();
