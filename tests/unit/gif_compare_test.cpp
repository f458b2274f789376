/*
 * Tests how a rebuilt GIF is compared with the original and how the differences are stored. A
 * comparison gives a matched length and a penalty list, and applying that list to the rebuild must
 * give back the original up to the matched length. The same list format goes to the validator,
 * which has to refuse lists that break its rules. Seeded random bytes serve as input, since the
 * comparison works on plain bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "gif_memory_source.h"
#include "gif_test_encoder.h"
#include "media/gif_compare.h"

namespace {

using Bytes = GifBytes;


Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// `input` is the original file from the GIF's first byte on (it may go on past the GIF).
GifComparison compare(const Bytes& input, uint64_t gif_length, const Bytes& rebuilt) {
  GifMemorySource a{input}, b{rebuilt};
  return gif_compare(a.source(), gif_length, b.source(), rebuilt.size());
}

// `next` carries the position in the penalty list from one block to the next, so the blocks must
// be applied in rising order. The result is cut to the matched length, because nothing after it
// was compared successfully.
Bytes patched(Bytes rebuilt, const GifComparison& c) {
  size_t next = 0;
  // Odd block sizes make entries fall on block edges.
  for (size_t at = 0; at < c.matched_length; at += 333)
    gif_apply_penalties(c.penalties, next, rebuilt.data() + at, at,
                        std::min<size_t>(333, size_t(c.matched_length) - at));
  rebuilt.resize(size_t(c.matched_length));
  return rebuilt;
}

TEST(GifCompare, IdenticalRebuildMatchesWithoutPenalties) {
  Bytes gif = random_bytes(5000, 1);
  GifComparison c = compare(gif, gif.size(), gif);
  EXPECT_EQ(c.matched_length, gif.size());
  EXPECT_TRUE(c.penalties.empty());
}

TEST(GifCompare, FewDifferencesBecomeOnePenaltyEachAndPatchBack) {
  Bytes gif = random_bytes(3000, 2);
  Bytes rebuilt = gif;
  // Offset 0 is the first byte a penalty can name, and 511 and 512 lie on either side of a
  // 512-byte edge.
  for (size_t at : {0u, 511u, 512u, 1800u, 2980u}) rebuilt[at] ^= 0x5A;
  GifComparison c = compare(gif, gif.size(), rebuilt);
  ASSERT_EQ(c.matched_length, gif.size());
  ASSERT_EQ(c.penalties.size(), 5u * 5u);
  // An entry is a four-byte big-endian offset and then the original byte: 511 is 0x01FF, stored as
  // 0, 0, 1, 0xFF.
  EXPECT_EQ(Bytes(c.penalties.begin() + 5, c.penalties.begin() + 10), (Bytes{0, 0, 1, 0xFF, gif[511]}));
  std::string error;
  EXPECT_TRUE(gif_penalties_valid(c.penalties, c.matched_length, error));
  EXPECT_EQ(patched(rebuilt, c), gif);
  // A difference among the last few bytes costs more than the bytes after it earn back.
  rebuilt[2998] ^= 1;
  // An entry costs five bytes but would win only bytes 2998 and 2999, so the match stops before
  // it. The one at 2980 still pays, with 18 bytes gained.
  EXPECT_EQ(compare(gif, gif.size(), rebuilt).matched_length, 2998u);
}

TEST(GifCompare, NeverMatchesPastTheGif) {
  // The rebuild runs longer than the GIF and the input goes on with the same bytes.
  Bytes input = random_bytes(4000, 3);
  Bytes rebuilt = input;
  GifComparison c = compare(input, 2500, rebuilt);
  EXPECT_EQ(c.matched_length, 2500u);
  EXPECT_TRUE(c.penalties.empty());
}

TEST(GifCompare, TooManyOrHopelessDifferencesStayBelowTheGifLength) {
  Bytes gif = random_bytes(40000, 4);
  Bytes many = gif;
  for (size_t at = 0; at < many.size(); at += 10) many[at] ^= 1;  // 4000 entries would be needed
  EXPECT_LT(compare(gif, gif.size(), many).matched_length, gif.size());
  // Two unrelated random files agree in about one byte of 256, so almost each byte would need a
  // five-byte entry.
  GifComparison hopeless = compare(gif, gif.size(), random_bytes(40000, 5));
  EXPECT_LT(hopeless.matched_length, 100u);
  // An exact prefix matches up to its own end and no further.
  Bytes shorter(gif.begin(), gif.end() - 1);
  EXPECT_EQ(compare(gif, gif.size(), shorter).matched_length, gif.size() - 1);
}

TEST(GifCompare, StoredPenaltyListsAreChecked) {
  struct Case {
    const char* name;
    Bytes list;
    uint64_t matched;
    bool valid;
  };
  // Offsets must rise strictly and stay below the matched length: with 10 matched bytes, 9 is
  // valid and 10 isn't. A first byte of 0x80 gives offset 2147483648, which would turn negative if
  // it were held in a signed 32-bit value.
  const Case cases[] = {
      {"empty", {}, 10, true},
      {"two increasing", {0, 0, 0, 1, 7, 0, 0, 0, 9, 8}, 10, true},
      {"not whole entries", {0, 0, 0, 1}, 10, false},
      {"offset at the matched length", {0, 0, 0, 10, 7}, 10, false},
      {"offset far out", {0x80, 0, 0, 0, 7}, 10, false},
      {"not increasing", {0, 0, 0, 3, 7, 0, 0, 0, 3, 8}, 10, false},
      {"longer than the bound", Bytes(gif_max_penalty_bytes + 1, 0), 1u << 20, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(gif_penalties_valid(c.list, c.matched, error), c.valid) << c.name;
  }
}

}  // namespace
