/*
 * Converts lengths to and from the biased base-128 form, where a set top bit means another byte
 * follows.
 */
#include "container/vli.h"

size_t encode_vli(uint64_t value, uint8_t out[vli_max_bytes]) {
  size_t n = 0;
  while (value >= 128) {
    out[n++] = uint8_t((value & 127) + 128);
    // The bias: 300 gives 172 (44 + 128), then (300 >> 7) - 1 = 1, so the bytes are 172, 1.
    value = (value >> 7) - 1;
  }
  out[n++] = uint8_t(value);
  return n;
}

void VliDecoder::feed(uint8_t byte) {
  if (status_ != Progress::reading) return;
  ++count_;
  uint64_t term = 0;
  // Above 2^64 - 1 the value cannot be a length we wrote.
  if (__builtin_mul_overflow(uint64_t(byte & 127u), weight_, &term) ||
      __builtin_add_overflow(value_, term, &value_)) {
    status_ = Progress::broken;
    return;
  }
  if (byte < 128) {
    status_ = Progress::done;
    return;
  }
  // Adds back the encoder's bias: after 172 the value is 44 + 128 = 172, and byte 1 adds 1 * 128
  // to reach 300. A tenth byte that asks for another is refused.
  if (count_ == vli_max_bytes || __builtin_mul_overflow(weight_, uint64_t(128), &weight_) ||
      __builtin_add_overflow(value_, weight_, &value_)) {
    status_ = Progress::broken;
    return;
  }
}

VliStatus VliDecoder::finish() const {
  switch (status_) {
    case Progress::done: return VliStatus::ok;
    case Progress::broken: return VliStatus::too_long;
    default: return VliStatus::truncated;
  }
}

// Empty input gives `truncated` with `used` 0. The value is meaningful only when the status is
// `ok`.
VliStatus decode_vli(const uint8_t* data, size_t size, uint64_t& value, size_t& used) {
  VliDecoder decoder;
  used = 0;
  while (decoder.wants_more() && used < size) decoder.feed(data[used++]);
  value = decoder.value();
  return decoder.finish();
}
