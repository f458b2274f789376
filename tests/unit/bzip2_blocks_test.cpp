/*
 * Checks that compressing data in separate bzip2 blocks, on one or more threads, gives the same
 * bytes as a single libbzip2 call. libbzip2_alone() supplies the expected stream and in_blocks()
 * the joined one, while the data generators place block ends inside runs, next to them and at the
 * end of the input. Further tests cover short input, a refusing sink, patched and shortened
 * rebuilds, and a verification shortcut that has to agree with the stepwise one.
 */
#include "formats/bzip2_blocks.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "memory_byte_io.h"

namespace {

Bytes libbzip2_alone(const Bytes& data, int level) {
  // libbzip2 needs room for the input plus 1% and 600 bytes in the worst case; this exceeds it, so
  // the call can't fail for lack of space.
  Bytes out(data.size() + data.size() / 50 + 1024);
  unsigned size = unsigned(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                     const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                     unsigned(data.size()), level, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

Bytes in_blocks(const Bytes& data, int level, unsigned threads, int& result) {
  Bytes out;
  const Bytes no_penalties;
  const ByteWriteFn write = append_to(out);
  // No length limit and no patches, so the sink passes the whole stream on unchanged.
  Bzip2RebuildSink sink{UINT64_MAX, no_penalties, write};
  MemoryReader reader{data};
  const Bzip2Compressed done = bzip2_compress_in_blocks(std::ref(reader), data.size(), level, sink, threads);
  EXPECT_EQ(done.read, data.size());
  result = done.result;
  return out;
}

Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Runs of every length around libbzip2's run limits (3, 4, 255, 256),
// mixed with single bytes, so that block ends fall inside and next to runs.
Bytes runs(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    // About one run in 32 is 250 to 261 bytes long, the others 1 to 6. With only three byte
    // values, neighbouring runs often join into longer ones.
    const size_t length = rng() % 32 == 0 ? 250 + rng() % 12 : 1 + rng() % 6;
    b.insert(b.end(), std::min(length, n - b.size()), uint8_t(rng() % 3));
  }
  return b;
}

Bytes text(size_t n) {
  const std::string words = "the quick brown fox jumps over the lazy dog while bzip2 sorts its blocks ";
  Bytes b;
  for (size_t i = 0; b.size() < n; ++i) b.push_back(uint8_t(words[(i * 7 + i / 13) % words.size()]));
  return b;
}

// Cut right after the byte that fills the first block, and one byte later.
Bytes up_to_first_fill(Bytes data, int level, size_t extra) {
  Bzip2BlockCutter cutter(level);
  for (size_t i = 0; i < data.size(); ++i) {
    if (cutter.add(data[i])) {
      // add() returns true for the byte that fills the block. With extra 0 the data ends on that
      // byte; with 1 a single byte is left for the next block.
      data.resize(i + 1 + extra);
      return data;
    }
  }
  ADD_FAILURE() << "the data never fills a block";
  return data;
}

TEST(Bzip2Blocks, JoinedBlocksAreTheStreamLibbzip2WritesAlone) {
  struct Case {
    const char* name;
    Bytes data;
    int level;
  };
  // A level 1 block holds about 100000 bytes after run-length coding. That step turns 255 equal
  // bytes into 5, so the 6000000 bytes of "one long run" shrink to about 117600 and still cross a
  // block end.
  const Case cases[] = {
      {"random", random_bytes(350000, 1), 1},
      {"text", text(420000), 1},
      {"runs", runs(700000, 2), 1},
      {"one long run", Bytes(6000000, 'z'), 1},
      {"fills at the last byte", up_to_first_fill(runs(1500000, 3), 1, 0), 1},
      {"fills one byte before the end", up_to_first_fill(runs(1500000, 3), 1, 1), 1},
      {"fills at the last byte, random", up_to_first_fill(random_bytes(200000, 4), 1, 0), 1},
      {"level 2", runs(500000, 5), 2},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 3u, 0u}) {
      // Starts as a failure value, so the 0 expected below must come from the call.
      int result = -1;
      const Bytes joined = in_blocks(c.data, c.level, threads, result);
      EXPECT_EQ(result, 0) << c.name;
      EXPECT_TRUE(joined == libbzip2_alone(c.data, c.level)) << c.name << ", " << threads << " threads";
    }
  }
}

TEST(Bzip2Blocks, InputThatRunsShortIsAReadError) {
  const Bytes data = text(300000);
  Bytes out;
  const Bytes no_penalties;
  const ByteWriteFn write = append_to(out);
  Bzip2RebuildSink sink{UINT64_MAX, no_penalties, write};
  MemoryReader reader{data};
  // Promises 10 bytes more than the reader holds, so the input ends early whatever the thread
  // count.
  const Bzip2Compressed done = bzip2_compress_in_blocks(std::ref(reader), data.size() + 10, 1, sink, 2);
  EXPECT_EQ(done.result, kBzip2ReadError);
  EXPECT_EQ(done.read, data.size());
  // The blocks read in full went out, as libbzip2 writes them as it goes.
  const Bytes whole = libbzip2_alone(data, 1);
  // More than the 4-byte "BZh1" header must be out, otherwise the prefix comparison would say
  // nothing about blocks.
  ASSERT_GT(out.size(), 4u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin()));
}

TEST(Bzip2Blocks, SinkFailureStopsTheStream) {
  const Bytes data = runs(600000, 6);
  const Bytes no_penalties;
  int calls = 0;
  // Accepts the first write and refuses the second, so the failure comes after output has begun.
  const ByteWriteFn refuse = [&calls](const uint8_t*, size_t) { return ++calls < 2; };
  Bzip2RebuildSink sink{UINT64_MAX, no_penalties, refuse};
  MemoryReader reader{data};
  EXPECT_EQ(bzip2_compress_in_blocks(std::ref(reader), data.size(), 1, sink, 2).result, kBzip2WriteError);
}

// The restore's rebuild goes through the blocks for long data: a prefix
// with patched bytes comes out as before.
TEST(Bzip2Blocks, RecompressCutsAndPatchesLongData) {
  const Bytes data = text(800000);
  const Bytes whole = libbzip2_alone(data, 1);
  const uint64_t cut = whole.size() / 2;
  // Two entries of five bytes, a big-endian offset and the new value: offset 4 becomes 0xAB, and
  // 0, 0, 1, 0 is offset 256, which becomes 0xCD.
  const Bytes penalties = {0, 0, 0, 4, 0xAB, 0, 0, 1, 0, 0xCD};
  Bytes out;
  MemoryReader reader{data};
  ASSERT_EQ(bzip2_recompress(std::ref(reader), data.size(), 1, cut, penalties, append_to(out)), 0);
  Bytes expected(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
  expected[4] = 0xAB;
  expected[256] = 0xCD;
  EXPECT_TRUE(out == expected);
  // Output ends at half the stream, yet all the data must be consumed.
  EXPECT_EQ(reader.pos, data.size());
}

// The shortcut answers only for a stream libbzip2 rebuilds whole, and then
// exactly as the step-wise verification does.
TEST(Bzip2Blocks, WholeStreamShortcutAgreesWithTheStepwiseVerification) {
  const Bytes data = text(500000);
  const Bytes stream = libbzip2_alone(data, 1);
  auto with_tail = [](Bytes b) {
    b.insert(b.end(), {'t', 'a', 'i', 'l'});
    return b;
  };
  Bytes flipped = stream;
  flipped[stream.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    Bytes input;
    int level;
    bool whole;
  };
  // Bytes behind the stream don't matter, but a changed byte, a missing end or another level must
  // make the shortcut decline.
  const Case cases[] = {
      {"same stream, more input behind", with_tail(stream), 1, true},
      {"the input ends with the stream", stream, 1, true},
      {"one byte differs", with_tail(flipped), 1, false},
      {"the input ends inside the stream", Bytes(stream.begin(), stream.end() - 3), 1, false},
      {"another level", with_tail(stream), 2, false},
  };
  const Bytes small = text(5000);
  const Bytes one_block = libbzip2_alone(small, 1);
  // The block checksum follows the 4-byte stream header and the 6-byte block mark, so it sits
  // big-endian at offsets 10 to 13. The 5000 bytes fit in one block, so it covers them all.
  EXPECT_EQ(bzip2_block_crc(small), uint32_t(one_block[10]) << 24 | uint32_t(one_block[11]) << 16 |
                                        uint32_t(one_block[12]) << 8 | one_block[13]);
  for (const Case& c : cases) {
    // Reading moves a reader forward, so each verification gets its own pair.
    MemoryReader d1{data}, o1{c.input}, d2{data}, o2{c.input};
    Bzip2Verification fast;
    EXPECT_EQ(bzip2_verify_whole_stream(std::ref(d1), data.size(), std::ref(o1), c.level, fast), c.whole) << c.name;
    const Bzip2Verification step = bzip2_verify_level(std::ref(d2), data.size(), std::ref(o2), c.level);
    // After a refusal the shortcut's result is not used, so only the stepwise one would count.
    if (!c.whole) continue;
    EXPECT_TRUE(fast.ok && step.ok) << c.name;
    EXPECT_EQ(fast.identical_length, step.identical_length) << c.name;
    EXPECT_EQ(fast.decompressed_read, step.decompressed_read) << c.name;
    EXPECT_EQ(fast.penalties, step.penalties) << c.name;
  }
}

}  // namespace
