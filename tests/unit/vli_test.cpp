// The length encoding every container field relies on.
#include <gtest/gtest.h>

#include <vector>

#include "container/vli.h"

namespace {

std::vector<uint8_t> encoded(uint64_t v) {
  uint8_t out[vli_max_bytes];
  // encode_vli returns the number of bytes written, which marks the end of the range to copy.
  return std::vector<uint8_t>(out, out + encode_vli(v, out));
}

struct VliExample {
  uint64_t value;
  std::vector<uint8_t> bytes;
};

TEST(Vli, KnownEncodingsRoundTrip) {
  // Seven bits go out per byte, lowest first, and one is subtracted before each further byte. For
  // 16512 the low group is 0, giving 0x80; 129 - 1 = 128 gives 0x80 again; 1 - 1 = 0 gives the
  // final 0x00.
  const VliExample examples[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x00}},
      {255, {0xFF, 0x00}},
      {256, {0x80, 0x01}},
      {16511, {0xFF, 0x7F}},
      {16512, {0x80, 0x80, 0x00}},
      {1000000, {0xC0, 0x83, 0x3C}},
      {UINT64_MAX, {0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0x00}},
  };
  for (const auto& e : examples) {
    EXPECT_EQ(encoded(e.value), e.bytes) << e.value;
    // Starts at 1 so that the zero example cannot pass with an untouched output.
    uint64_t value = 1;
    size_t used = 0;
    EXPECT_EQ(decode_vli(e.bytes.data(), e.bytes.size(), value, used), VliStatus::ok);
    EXPECT_EQ(value, e.value);
    EXPECT_EQ(used, e.bytes.size());
  }
}

TEST(Vli, EveryLengthBoundaryRoundTrips) {
  // Tries each power of two and the number just below it, such as 128 and 127, where the encoding
  // grows from one byte to two. The shift stops at 63 because 64 would be undefined for this type.
  for (int bits = 0; bits < 64; ++bits) {
    for (uint64_t delta : {0ull, 1ull}) {
      const uint64_t v = (uint64_t(1) << bits) - delta;
      const auto bytes = encoded(v);
      uint64_t back = 0;
      size_t used = 0;
      ASSERT_EQ(decode_vli(bytes.data(), bytes.size(), back, used), VliStatus::ok) << v;
      EXPECT_EQ(back, v);
    }
  }
}

TEST(Vli, BrokenEncodingsAreRefused) {
  uint64_t value = 0;
  size_t used = 0;
  // The high bit of the last byte promises another byte that the input does not have.
  const std::vector<uint8_t> cut = {0x80, 0x80};
  EXPECT_EQ(decode_vli(cut.data(), cut.size(), value, used), VliStatus::truncated);
  const std::vector<uint8_t> eleven(11, 0x80);
  EXPECT_EQ(decode_vli(eleven.data(), eleven.size(), value, used), VliStatus::too_long);
  // Decoding gives up after the maximum length and does not consume the eleventh byte.
  EXPECT_EQ(used, vli_max_bytes);
  // One more than 2^64 - 1.
  const std::vector<uint8_t> above = {0x80, 0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0x00};
  EXPECT_EQ(decode_vli(above.data(), above.size(), value, used), VliStatus::too_long);
  // This is the encoding of 2^64 - 1 with its last byte raised from 0 to 1, which adds 2^63 and
  // overflows.
  const std::vector<uint8_t> last_group_too_big = {0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0x01};
  EXPECT_EQ(decode_vli(last_group_too_big.data(), last_group_too_big.size(), value, used), VliStatus::too_long);
}

}  // namespace
