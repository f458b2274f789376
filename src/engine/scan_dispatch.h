#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Adding a stream format
//
// Each kind is one row of the table in scan_dispatch.cpp, tested in table
// order at every position until one claims a stream:
//   - enabled:     its INI switch;
//   - could_start: a cheap test of the first window byte. The driver skips
//                  positions whose byte no enabled row could start with, so
//                  this must be true for every byte the row's match accepts;
//   - matches:     the signature test on the window at the current offset
//                  (it may read 4096 bytes ahead; bytes past the end of the
//                  input are leftovers, so a match there must not matter);
//   - attempt:     the format's try function (engine/format_attempt.h).
// Its restore handler goes into the table of restore_dispatch.cpp under its
// type byte. A kind whose functions claim nothing leaves the container
// exactly as if the kind did not exist.
struct ScanFormat {
  const char* name;
  bool (*enabled)();
  bool (*could_start)(uint8_t first_byte);
  bool (*matches)(const uint8_t* window);
  bool (*attempt)();
};

constexpr size_t scan_format_count = 12;
const std::array<ScanFormat, scan_format_count>& scan_formats();

// Signature tests, exposed for tests of the table.
bool zlib_header_matches(uint8_t b0, uint8_t b1);
