/*
 * Decides cheaply whether bytes look like the start of a raw deflate stream, before a full trial
 * is spent on them. The tests run from cheapest to dearest: block type, then in brute mode a byte
 * statistic, then a short zlib inflate whose output is thrown away. All calls share one inflate
 * state and scratch buffer, so they must not overlap.
 */
#include "engine/deflate_precheck.h"

#include <zlib.h>

#include <array>
#include <vector>

namespace {

constexpr size_t precheck_input_bytes = 2048;
constexpr size_t precheck_scratch_bytes = 262144;

// One inflate state kept for the whole process: the pre-check runs at almost
// every byte in brute mode, and resetting is far cheaper than re-initialising.
struct PrecheckInflater {
  z_stream stream{};
  bool ready = false;
  int window_bits = 0;
  std::vector<unsigned char> scratch = std::vector<unsigned char>(precheck_scratch_bytes);

  bool start(int bits) {
    if (!ready) {
      if (inflateInit2(&stream, bits) != Z_OK) return false;
      ready = true;
      window_bits = bits;
      return true;
    }
    // Clears whatever the previous candidate left behind, including an error state, and sets the
    // new window size.
    return inflateReset2(&stream, bits) == Z_OK;
  }
  ~PrecheckInflater() {
    if (ready) inflateEnd(&stream);
  }
};

PrecheckInflater& precheck_inflater() {
  static PrecheckInflater inflater;
  return inflater;
}

}  // namespace

// Reads 256 bytes and judges the running counts after 64, 128, 192 and 256 of them, so poor data
// fails early.
bool brute_entropy_test(const unsigned char* data) {
  std::array<unsigned, 256> counts{};
  unsigned highest = 0;
  unsigned distinct = 0;
  for (unsigned step = 0; step < 4; ++step) {
    for (unsigned k = 0; k < 64; ++k) {
      unsigned& c = counts[data[step * 64 + k]];
      if (c == 0) ++distinct;
      ++c;
      if (c > highest) highest = c;
    }
    // The most frequent byte value must stay below 12, 26, 56 and 120 occurrences in turn.
    if (highest >= (step + 12) << step) return false;
    // At least 10, 22, 48 and 86 different values must have appeared by then; for instance 9 * 7 =
    // 63 fails against 64 in the first step.
    if (distinct * (7 - step - step / 2) < 64 * (step + 1)) return false;
  }
  return true;
}

bool raw_deflate_precheck(const unsigned char* data, int window_bits, PrecheckVariant variant,
                          const std::function<void()>& spinner_step) {
  // Bit 0 is the final-block flag and bits 1 and 2 the type. Type 3 is reserved in deflate, so a
  // first byte of 0x07 is rejected at once.
  const unsigned block_type = (data[0] >> 1) & 3;
  if (block_type == 3) return false;
  const bool brute = variant == PrecheckVariant::brute;
  if (brute) {
    if (block_type == 0) return false;
    if (!brute_entropy_test(data)) return false;
  }
  // zlib only accepts raw windows of 8..15 bits; a header declaring a larger
  // window cannot be decoded by it, nor by any conforming decoder.
  if (window_bits > -8 || window_bits < -15) return false;
  PrecheckInflater& inflater = precheck_inflater();
  if (!inflater.start(window_bits)) return false;
  if (spinner_step) spinner_step();

  z_stream& s = inflater.stream;
  s.next_in = const_cast<unsigned char*>(data);
  // The caller must provide this many readable bytes at `data`; no length is passed in.
  s.avail_in = precheck_input_bytes;
  uint64_t produced = 0;
  int answer;
  do {
    s.next_out = inflater.scratch.data();
    s.avail_out = precheck_scratch_bytes;
    answer = inflate(&s, Z_NO_FLUSH);
    produced += precheck_scratch_bytes - s.avail_out;
    // Returning in mid-stream is fine, as the next `start` resets the state.
    if (answer == Z_DATA_ERROR || answer == Z_MEM_ERROR || answer == Z_NEED_DICT) return false;
  } while (answer == Z_OK && s.avail_out == 0);

  // All input was used without an error and the stream goes on, which is enough whatever amount
  // was produced.
  if (answer == Z_OK) return true;
  // A stream that ends within the 2048 bytes must have unpacked to at least 32 bytes, or 1024 in
  // brute mode, where chance matches are more likely.
  if (answer == Z_STREAM_END) return produced >= (brute ? 1024u : 32u);
  return false;
}
