#include "media/jpg_measure.h"

#include <algorithm>
#include <vector>

namespace {

constexpr unsigned char kSof0 = 0xC0;
constexpr unsigned char kSof2 = 0xC2;
constexpr unsigned char kDht = 0xC4;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kDqt = 0xDB;
constexpr size_t kEntropyBlockSize = 262144;

struct SegmentWalk {
  bool reached_scan = false;
  bool progressive = false;
  int64_t data_start = 0;  // first byte after the SOS segment's first data byte
  bool after_ff = false;   // that data byte was 0xFF
};

bool valid_dqt(unsigned length, unsigned char first) {
  const int payload = static_cast<int>(length) - 2;
  return length <= 262 && payload % 65 == 0 && first <= 3;
}

// Walks the segments after SOI up to the first SOS.
SegmentWalk walk_segments(FILE* input, int64_t start) {
  SegmentWalk walk;
  bool dqt_seen = false;
  int64_t q = start + 2;
  for (;;) {
    unsigned char head[5];
    if (fseeko(input, q, SEEK_SET) != 0 || fread(head, 1, 5, input) < 5 || head[0] != 0xFF) return walk;
    const unsigned char marker = head[1];
    const unsigned length = static_cast<unsigned>(head[2]) << 8 | head[3];
    const unsigned char first = head[4];
    bool invalid = false;
    if (marker == kSof0 || marker == kSof2) {
      walk.progressive |= marker == kSof2;
      invalid = first != 8;
    } else if (marker == kDht) {
      invalid = (first & 15) > 3 || (first >> 4) > 1;
    } else if (marker == kDqt) {
      if (!valid_dqt(length, first)) return walk;
      dqt_seen = true;
    } else if (marker == kEoi) {
      return walk;
    } else if (marker == kSos) {
      if (!dqt_seen) return walk;
      walk.reached_scan = true;
      walk.data_start = q + 5;
      walk.after_ff = first == 0xFF;
      return walk;
    }
    if (invalid) return walk;
    q += static_cast<int64_t>(length) + 2;
  }
}

bool continues_entropy_data(unsigned char b, bool progressive) {
  return b == 0x00 || (b >= 0xD0 && b <= 0xD7) || (progressive && (b == kDht || b == kSos));
}

JpgMeasurement from_span(int64_t start, int64_t end, unsigned char terminator, bool progressive) {
  JpgMeasurement result;
  result.progressive = progressive;
  if (terminator == kEoi) {
    result.found = true;
    result.length = end - start;
  }
  return result;
}

// Scans entropy-coded data from walk.data_start until FF is followed by a byte that
// does not continue it. Returns false when the data ran out first (or ran into the
// open span, from where it is known to run out).
bool scan_entropy_data(FILE* input, const SegmentWalk& walk, int64_t open_start, int64_t& end,
                       unsigned char& terminator) {
  if (fseeko(input, walk.data_start, SEEK_SET) != 0) return false;
  std::vector<unsigned char> block(kEntropyBlockSize);
  bool after_ff = walk.after_ff;
  int64_t q = walk.data_start;
  for (;;) {
    size_t want = block.size();
    if (open_start >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), open_start - q));
    const size_t got = want == 0 ? 0 : fread(block.data(), 1, want, input);
    if (got == 0) return false;
    for (size_t i = 0; i < got; ++i) {
      const unsigned char b = block[i];
      ++q;
      if (!after_ff) {
        after_ff = b == 0xFF;
      } else if (continues_entropy_data(b, walk.progressive)) {
        after_ff = false;
      } else {
        end = q;
        terminator = b;
        return true;
      }
    }
  }
}

}  // namespace

JpgMeasurement measure_jpg(FILE* input, int64_t start, JpgEntropyMemo& memo) {
  const SegmentWalk walk = walk_segments(input, start);
  JpgMeasurement result;
  result.progressive = walk.progressive;
  if (!walk.reached_scan) return result;
  const int64_t q0 = walk.data_start;
  if (memo.open_start >= 0 && q0 >= memo.open_start) return result;
  // Inside the last span the scan state matches the earlier one byte for byte, so it
  // would end on the same terminator.
  if (memo.last_start >= 0 && q0 >= memo.last_start && q0 < memo.last_end && walk.progressive == memo.last_progressive)
    return from_span(start, memo.last_end, memo.last_terminator, walk.progressive);
  int64_t end = 0;
  unsigned char terminator = 0;
  if (!scan_entropy_data(input, walk, memo.open_start, end, terminator)) {
    memo.open_start = q0;
    return result;
  }
  memo.last_start = q0;
  memo.last_end = end;
  memo.last_progressive = walk.progressive;
  memo.last_terminator = terminator;
  return from_span(start, end, terminator, walk.progressive);
}
