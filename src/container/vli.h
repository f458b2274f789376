#pragma once
#include <cstddef>
#include <cstdint>

// Lengths in the container: little-endian base-128 groups with a bias of one
// per further group, so every value has exactly one encoding.
constexpr size_t vli_max_bytes = 10;

// Writes the encoding of `value` into `out`; returns its byte count.
size_t encode_vli(uint64_t value, uint8_t out[vli_max_bytes]);

enum class VliStatus { ok, truncated, too_long };

// Incremental decoder fed one byte at a time, so the same code serves memory
// and (compressed) files.
class VliDecoder {
 public:
  // False once the value is complete or broken.
  bool wants_more() const { return status_ == Progress::reading; }
  void feed(uint8_t byte);
  VliStatus finish() const;  // truncated when still reading
  uint64_t value() const { return uint64_t(value_); }

 private:
  enum class Progress { reading, done, broken };
  Progress status_ = Progress::reading;
  uint64_t value_ = 0;
  uint64_t weight_ = 1;
  size_t count_ = 0;
};

// Decodes from memory; `used` receives the bytes consumed.
VliStatus decode_vli(const uint8_t* data, size_t size, uint64_t& value, size_t& used);
