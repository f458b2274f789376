/*
 * Checks what happens after a conversion of a packed MP3 run has failed. The helpers failed and
 * packed make the two possible conversion results, and a lambda stands in for the converter and
 * records the length it is asked to retry with. A break strictly inside the run leads to one retry
 * on the shortened run, while certain other messages store the end of the run as refused, so the
 * tests look at the run, the retries and the Mp3Memory together.
 */
#include "media/mp3_kit_failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

KitConversion failed(const char* message) {
  // The ok field keeps its default, which the tests need to be false.
  KitConversion c;
  std::snprintf(c.message, sizeof c.message, "%s", message);
  return c;
}

KitConversion packed() {
  KitConversion c;
  c.ok = true;
  c.output = {1, 2, 3};
  return c;
}

TEST(Mp3KitFailure, RetryAndRefusals) {
  const int64_t start = 1000;
  const uint64_t length = 0x800;
  struct Case {
    const char* name;
    const char* message;
    int64_t retried_with;  // -1: no retry
    uint64_t final_length;
    int refused;  // refusal index whose end is set, -1 for none
  };
  const Case cases[] = {
      {"garbage after the frames", "synching failure (frame #4 at 0x600)", 0x600, 0x600, -1},
      {"break at the run's end", "synching failure (frame #5 at 0x800)", -1, length, -1},
      {"break at offset zero", "synching failure (frame #0 at 0x0)", -1, length, -1},
      {"unreadable break", "synching failure somewhere", -1, length, -1},
      {"big values", "big value pairs out of bounds", -1, length, 0},
      {"padbits", "non-zero padbits found", -1, length, 1},
      {"emphasis", "inconsistent use of emphasis", -1, length, 2},
      {"other failure", "main data out of reach", -1, length, -1},
  };
  // In the first case 0x600 lies inside the 0x800 byte run, so the retry gets 0x600 bytes and
  // run.length shrinks to match. In the three refusal cases the stored end is absolute: 1000 +
  // 2048 = 3048. The other entries must stay at -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3Memory memory;
    Mp3PackedRun run{failed(c.message), length};
    std::vector<uint64_t> retries;
    mp3_after_kit_failure(start, run, memory, [&](uint64_t bytes) {
      retries.push_back(bytes);
      return packed();
    });
    ASSERT_EQ(retries.size(), c.retried_with < 0 ? 0u : 1u);
    if (c.retried_with >= 0) {
      EXPECT_EQ(retries[0], uint64_t(c.retried_with));
      EXPECT_TRUE(run.conversion.ok);
    } else {
      EXPECT_FALSE(run.conversion.ok);
    }
    EXPECT_EQ(run.length, c.final_length);
    for (int r = 0; r < kMp3RefusalCount; ++r)
      EXPECT_EQ(memory.refused_end[r], r == c.refused ? start + int64_t(length) : -1);
  }
}

TEST(Mp3KitFailure, FailedRetryKeepsTheShorterLength) {
  Mp3Memory memory;
  Mp3PackedRun run{failed("synching failure (frame #2 at 0x100)"), 0x400};
  // The retry fails as well, so its message replaces the first one, but the length stays cut at
  // 0x100 and does not return to 0x400.
  mp3_after_kit_failure(0, run, memory, [](uint64_t) { return failed("non-zero padbits found"); });
  EXPECT_FALSE(run.conversion.ok);
  EXPECT_EQ(run.length, 0x100u);
  EXPECT_STREQ(run.conversion.message, "non-zero padbits found");
}

}  // namespace
