/*
 * Checks which byte sequences the raw deflate pre-check lets through in its two variants, and
 * where the entropy test draws its line. The sample streams come from zlib itself: repeatable text
 * is compressed without a wrapper, padded to a readable length and handed to the pre-check. The
 * entropy test works on 256 hand-made bytes instead and needs no stream.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "engine/deflate_precheck.h"

namespace {

// Window bits of -15 give a bare deflate stream with a 32 KiB window and no zlib header or
// checksum. The buffer is sized by deflateBound so that a single Z_FINISH call can complete the
// stream; total_out then trims it.
std::vector<unsigned char> raw_deflate(const std::vector<unsigned char>& data, int level = 9) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> out(deflateBound(&s, data.size()) + 16);
  s.next_in = const_cast<unsigned char*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The fixed seed makes the text, and so the compressed stream, the same on each run. The last word
// is cut off where needed to reach exactly n bytes.
std::vector<unsigned char> text(size_t n) {
  std::mt19937 rng(7);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "omega ", "sigma ", "\n", "kappa, "};
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  s.resize(n);
  return {s.begin(), s.end()};
}

// The pre-check reads 2048 bytes whatever the stream's length: pad with noise.
std::vector<unsigned char> padded(std::vector<unsigned char> v) {
  // Input that already has 4096 bytes or more comes back unchanged, so noise only follows short
  // streams.
  std::mt19937 rng(3);
  while (v.size() < 4096) v.push_back(static_cast<unsigned char>(rng()));
  return v;
}

bool check(const std::vector<unsigned char>& v, PrecheckVariant variant, int bits = -15) {
  return raw_deflate_precheck(v.data(), bits, variant, nullptr);
}

TEST(DeflatePrecheck, ShortStreamPassesIntenseButNotBrute) {
  const auto stream = padded(raw_deflate(text(100)));
  EXPECT_TRUE(check(stream, PrecheckVariant::intense));
  EXPECT_FALSE(check(stream, PrecheckVariant::brute));
}

TEST(DeflatePrecheck, TinyStreamFailsIntense) {
  EXPECT_FALSE(check(padded(raw_deflate(text(10))), PrecheckVariant::intense));
}

TEST(DeflatePrecheck, LongStreamPassesBoth) {
  const auto stream = padded(raw_deflate(text(200000)));
  EXPECT_TRUE(check(stream, PrecheckVariant::intense));
  EXPECT_TRUE(check(stream, PrecheckVariant::brute));
}

TEST(DeflatePrecheck, StoredBlockOnlyForIntense) {
  const auto stream = padded(raw_deflate(text(5000), 0));
  // Bit 0 of the first byte is the final-block flag and bits 1 and 2 are the block type. Type 0
  // means stored, which level 0 should yield; the assertion makes sure the test really looks at
  // such a block.
  ASSERT_EQ((stream[0] >> 1) & 3, 0);
  EXPECT_TRUE(check(stream, PrecheckVariant::intense));
  EXPECT_FALSE(check(stream, PrecheckVariant::brute));
}

TEST(DeflatePrecheck, RejectsInvalidBlockTypeAndWindows) {
  auto stream = padded(raw_deflate(text(200000)));
  EXPECT_FALSE(check(stream, PrecheckVariant::intense, -16));  // header 0x88: 64 KiB window
  // 6 is binary 110 and sets both block type bits. That gives type 3, which deflate reserves,
  // while the rest of the stream stays as it was.
  stream[0] |= 6;
  EXPECT_FALSE(check(stream, PrecheckVariant::intense));
}

TEST(DeflatePrecheck, EntropyThresholds) {
  struct Case {
    const char* name;
    int distinct_in_first_64;
    bool expected;
  };
  // Cycling through d distinct values spreads counts evenly, so only the
  // distinct-value thresholds (10, 22, 48, 86) decide.
  for (const Case& c : {Case{"9 values", 9, false}, Case{"10 values", 10, false},
                        Case{"86 values", 86, true}, Case{"85 values", 85, false}}) {
    std::vector<unsigned char> v(256);
    // With 86 values, 0 to 83 occur three times and 84 and 85 twice, which adds up to 256 bytes.
    for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<unsigned char>(k % c.distinct_in_first_64);
    EXPECT_EQ(brute_entropy_test(v.data()), c.expected) << c.name;
  }
  std::vector<unsigned char> equal(256, 'a');
  EXPECT_FALSE(brute_entropy_test(equal.data()));
  std::vector<unsigned char> all(256);
  // 7 is odd and so shares no factor with 256: each of the 256 byte values occurs exactly once.
  for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<unsigned char>(k * 7);
  EXPECT_TRUE(brute_entropy_test(all.data()));
  // The whole array still holds 244 distinct values, far more than the 86 that passed above. What
  // fails here is the repetition near the start.
  all[10] = all[11] = all[12] = all[13] = all[14] = all[15] = all[16] = all[17] = all[18] = all[19] = all[20] =
      all[21] = all[0];
  EXPECT_FALSE(brute_entropy_test(all.data()));  // one value 12 times within the first 64 bytes
}

}  // namespace
