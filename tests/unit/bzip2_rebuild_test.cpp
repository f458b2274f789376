/*
 * Checks how a bzip2 stream is verified against libbzip2's own output and rebuilt from its
 * decompressed data. verify() recompresses the data and yields the length of the matching prefix,
 * the data read for it and a list of penalties, which are bytes to patch where the input differs.
 * restore() takes these values and must reproduce the input's bytes. The tests build streams with
 * libbzip2, alter or cut them, and follow them along this path; others pin the scoring, the
 * acceptance rules and the refusal of bad records.
 */
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bzip2_rebuild.h"
#include "memory_byte_io.h"

namespace {

// Text-like data that compresses well, so D > C as in real archives.
Bytes compressible(size_t n, uint32_t seed) {
  static const char* words[] = {"stream ", "block ", "level ", "penalty ", "offset ", "byte ", "\n"};
  Bytes b;
  while (b.size() < n) {
    // The state depends on the seed alone, so a failing case can be repeated with the same data.
    seed = seed * 1103515245u + 12345u;
    const char* w = words[(seed >> 16) % 7];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

Bytes libbzip2_compress(const Bytes& data, int level) {
  // libbzip2 asks for 1% plus 600 bytes on top of the input, so incompressible data fits as well.
  unsigned int len = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  Bytes out(len);
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                    const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                    static_cast<unsigned>(data.size()), level, 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(len);
  return out;
}

Bzip2Verification verify(const Bytes& data, const Bytes& stream, int level) {
  MemoryReader d{data}, s{stream};
  return bzip2_verify_level(std::ref(d), data.size(), std::ref(s), level);
}

// Rebuilds cb bytes of stream from db bytes of data. The result code goes to *rc, so the tests can
// look at the code and the output separately.
Bytes restore(const Bytes& data, uint64_t db, int level, uint64_t cb, const Bytes& penalties, int* rc) {
  Bytes out;
  MemoryReader d{data};
  *rc = bzip2_recompress(std::ref(d), db, level, cb, penalties, append_to(out));
  return out;
}

// One penalty as stored: the offset in four big-endian bytes, then the value. entry(3, 1) is 0, 0,
// 0, 3, 1.
Bytes entry(uint32_t offset, uint8_t value) {
  return {static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
          static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), value};
}

TEST(Bzip2Signature, Levels) {
  struct Case {
    const char* bytes;
    // 0 means no signature. The digit must be 1 to 9; "0" and ":" are its direct neighbours in
    // ASCII, and the letters must match in case.
    int level;
  } cases[] = {{"BZh1", 1}, {"BZh9", 9}, {"BZh0", 0}, {"BZhA", 0}, {"BZH9", 0}, {"bZh9", 0}, {"BZh:", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(bzip2_signature_level(reinterpret_cast<const uint8_t*>(c.bytes)), c.level);
  }
}

TEST(Bzip2Decompress, StreamsAndFailures) {
  Bytes data = compressible(20000, 1);
  Bytes one = libbzip2_compress(data, 9);
  // Other data and another level, so that a decoder running on into this stream would change both
  // counts.
  Bytes second = libbzip2_compress(compressible(3000, 2), 3);
  Bytes two = one;
  two.insert(two.end(), second.begin(), second.end());
  // Takes away the checksum at the very end, so the data blocks alone must not count as a complete
  // stream.
  Bytes truncated(one.begin(), one.end() - 10);
  Bytes corrupt = one;
  corrupt[one.size() / 2] ^= 0x55;
  // The signature is right, but no block mark follows it.
  Bytes not_bzip2 = {'B', 'Z', 'h', '9', 'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    const Bytes& input;
    bool ok;
    uint64_t compressed;
    uint64_t decompressed;
  } cases[] = {
      {"one_stream", one, true, one.size(), data.size()},
      {"stops_at_first_of_two", two, true, one.size(), data.size()},
      {"truncated", truncated, false, 0, 0},
      {"corrupt", corrupt, false, 0, 0},
      {"not_bzip2", not_bzip2, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    MemoryReader in{c.input};
    Bzip2Unpacked r = bzip2_decompress_stream(std::ref(in), append_to(out));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.compressed, c.compressed);
    EXPECT_EQ(r.decompressed, c.decompressed);
    // Output is compared only on success, since a stream that fails late may already have
    // delivered some data.
    if (c.ok) {
      EXPECT_EQ(out, data);
    }
  }
}

TEST(Bzip2Verify, LibbzipStreamsOfEveryLevelMatchWhole) {
  // At level 1 the data spans more than one block, at level 9 it fits in one, so both shapes are
  // covered.
  Bytes data = compressible(150000, 3);
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    Bytes stream = libbzip2_compress(data, level);
    Bzip2Verification v = verify(data, stream, level);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.identical_length, stream.size());
    EXPECT_EQ(v.decompressed_read, data.size());
    EXPECT_TRUE(v.penalties.empty());
    EXPECT_TRUE(bzip2_ratio_acceptable(v, stream.size(), data.size()));
    // Starts nonzero, so the 0 expected below must come from the rebuild.
    int rc = 1;
    EXPECT_EQ(restore(data, data.size(), level, stream.size(), {}, &rc), stream);
    EXPECT_EQ(rc, 0);
  }
}

TEST(Bzip2Verify, FewDifferingBytesBecomePenalties) {
  Bytes data = compressible(50000, 4);
  Bytes stream = libbzip2_compress(data, 9);
  Bytes input = stream;  // as if another encoder wrote two bytes differently
  // The two places lie far apart, so enough equal bytes follow each miss to outweigh the cost of
  // its entry.
  size_t a = stream.size() / 3, b = stream.size() / 2;
  input[a] ^= 0x01;
  input[b] ^= 0xF0;
  Bzip2Verification v = verify(data, input, 9);
  ASSERT_TRUE(v.ok);
  // The whole input counts as identical although two bytes differ, because the penalties make up
  // for them.
  EXPECT_EQ(v.identical_length, input.size());
  // An entry holds the byte found in the input, not the one libbzip2 wrote; the restore puts it
  // over the rebuilt byte.
  Bytes expected = entry(static_cast<uint32_t>(a), input[a]);
  Bytes second = entry(static_cast<uint32_t>(b), input[b]);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(v.penalties, expected);
  std::string error;
  ASSERT_TRUE(bzip2_penalties_valid(v.penalties, v.identical_length, error)) << error;
  int rc = 1;
  EXPECT_EQ(restore(data, v.decompressed_read, 9, v.identical_length, v.penalties, &rc), input);
  EXPECT_EQ(rc, 0);
}

TEST(Bzip2Verify, DifferingLastBlockLeavesOnlyTheMatchingPrefix) {
  // Two blocks at level 1; the input's second block is something else entirely.
  Bytes data = compressible(250000, 5);
  Bytes stream = libbzip2_compress(data, 1);
  Bytes input = stream;
  size_t cut = stream.size() * 2 / 3;
  for (size_t i = cut; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + 3);
  Bzip2Verification v = verify(data, input, 1);
  ASSERT_TRUE(v.ok);
  // Bytes after the cut may match by chance, so the prefix has a small range instead of one exact
  // length.
  EXPECT_GE(v.identical_length, cut - 1);
  EXPECT_LT(v.identical_length, cut + 16);
  // The comparison gives up before all the data is read, so the recorded data length has to be
  // smaller than the whole.
  EXPECT_LT(v.decompressed_read, data.size());
  // Restore of just that prefix, from just the decompressed bytes it read, gives the input's bytes.
  MemoryReader d{data}, s{input};
  EXPECT_TRUE(bzip2_rebuild_matches(std::ref(d), v.decompressed_read, 1, v.identical_length, v.penalties,
                                    std::ref(s)));
}

TEST(Bzip2Verify, StreamAtEndOfInputWithForeignTail) {
  // Only part of the stream is present: nothing past the input can match.
  Bytes data = compressible(30000, 6);
  Bytes stream = libbzip2_compress(data, 9);
  Bytes input(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  Bzip2Verification v = verify(data, input, 9);
  ASSERT_TRUE(v.ok);
  // Recompression yields twice as many bytes as the input has, and the surplus must not be
  // counted.
  EXPECT_LE(v.identical_length, input.size());
}

TEST(Bzip2Ratio, NeedsIdenticalBytesInProportion) {
  // With the other three values at 100, 34 identical bytes pass and 33 fail, so the limit lies at
  // about a third.
  struct Case {
    uint64_t cr, dr, c, d;
    bool ok;
  } cases[] = {{100, 100, 100, 100, true}, {10, 100, 100, 100, false}, {50, 100, 100, 100, true},
               {34, 100, 100, 100, true},  {33, 100, 100, 100, false}, {0, 100, 100, 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cr);
    Bzip2Verification v;
    v.ok = true;
    v.identical_length = c.cr;
    v.decompressed_read = c.dr;
    EXPECT_EQ(bzip2_ratio_acceptable(v, c.c, c.d), c.ok);
  }
  // The match must be longer than the third argument: 5 passes against 4, while 4 does not.
  EXPECT_TRUE(bzip2_match_usable(5, 6, 4));
  EXPECT_FALSE(bzip2_match_usable(4, 6, 4));
  EXPECT_FALSE(bzip2_match_usable(80, 1000, 100));
  EXPECT_FALSE(bzip2_match_usable(500, 500, 4));  // nothing gained over the stream itself
}

TEST(PenaltyComparisonTest, ScoresAndIdenticalLength) {
  struct Case {
    const char* name;
    std::string rebuilt, original;
    uint64_t identical_length;
    size_t penalty_bytes;
    // All equal bytes, including those past the accepted prefix: "miss_not_worth_it" has 7 equal
    // bytes but a prefix of 3.
    size_t equal;
  } cases[] = {
      {"all_equal", "abcdefgh", "abcdefgh", 8, 0, 8},
      {"one_miss_recovered", "abcdefghijkl", "abcXefghijkl", 12, 5, 11},
      {"miss_not_worth_it", "abcdefgh", "abcXefgh", 3, 0, 7},
      {"miss_at_start", "abcdefghijk", "Xbcdefghijk", 11, 5, 10},
      {"all_differ", "abcd", "wxyz", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PenaltyComparison cmp;
    size_t equal = cmp.compare(reinterpret_cast<const uint8_t*>(c.rebuilt.data()),
                               reinterpret_cast<const uint8_t*>(c.original.data()), c.rebuilt.size());
    EXPECT_EQ(equal, c.equal);
    EXPECT_EQ(cmp.identical_length, c.identical_length);
    EXPECT_EQ(cmp.best_penalties().size(), c.penalty_bytes);
  }
}

TEST(PenaltyComparisonTest, ListBoundEndsComparison) {
  // Every 7th byte differs: the score keeps rising, so only the list bound stops it.
  Bytes rebuilt(40000), original(40000);
  for (size_t i = 0; i < rebuilt.size(); ++i) {
    rebuilt[i] = static_cast<uint8_t>(i);
    // i + 1 differs from i even where the byte wraps from 255 to 0. The misses lie at 0, 7, 14 and
    // so on, each followed by six equal bytes, so after 3276 entries the first one without an
    // entry is at 3276 * 7 = 22932.
    original[i] = static_cast<uint8_t>(i % 7 == 0 ? i + 1 : i);
  }
  PenaltyComparison cmp;
  cmp.compare(rebuilt.data(), original.data(), rebuilt.size());
  EXPECT_TRUE(cmp.exhausted);
  EXPECT_LE(cmp.penalties.size(), kBzip2MaxPenaltyBytes);
  EXPECT_EQ(cmp.penalties.size(), kBzip2MaxPenaltyBytes);
  // The claimed prefix ends before the first byte that got no entry.
  EXPECT_LE(cmp.identical_length, 3276u * 7);
  // Even a list cut off by its bound must pass the check that the restore's records are held to.
  std::string error;
  EXPECT_TRUE(bzip2_penalties_valid(cmp.best_penalties(), cmp.identical_length, error)) << error;
}

TEST(Bzip2Record, HostilePenaltyLists) {
  Bytes two = entry(3, 1);
  Bytes more = entry(9, 2);
  two.insert(two.end(), more.begin(), more.end());
  // The same two entries with the larger offset first: offsets have to rise.
  Bytes reversed = entry(9, 2);
  Bytes first = entry(3, 1);
  reversed.insert(reversed.end(), first.begin(), first.end());
  struct Case {
    const char* name;
    Bytes penalties;
    uint64_t compressed_length;
    bool ok;
  } cases[] = {
      {"empty", {}, 10, true},
      {"two_entries", two, 10, true},
      {"offset_at_end", entry(10, 1), 10, false},
      {"beyond_stream", entry(0xFFFFFFFF, 1), 10, false},
      {"not_multiple_of_5", {0, 0, 0, 1}, 10, false},
      {"out_of_order", reversed, 10, false},
      {"too_long", Bytes(kBzip2MaxPenaltyBytes + 5, 0), UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(bzip2_penalties_valid(c.penalties, c.compressed_length, error), c.ok);
    // A message must be present for each refusal and absent otherwise.
    EXPECT_EQ(error.empty(), c.ok);
  }
}

TEST(Bzip2Record, RebuildFailures) {
  Bytes data = compressible(20000, 7);
  Bytes stream = libbzip2_compress(data, 9);
  struct Case {
    const char* name;
    uint64_t db;
    int level;
    uint64_t cb;
    int rc;
  } cases[] = {
      {"data_shorter_than_record", data.size() + 1, 9, stream.size(), kBzip2ReadError},
      {"stream_shorter_than_record", data.size(), 9, stream.size() + 1, kBzip2ShortRebuild},
      {"level_zero", data.size(), 0, stream.size(), BZ_PARAM_ERROR},
      {"level_ten", data.size(), 10, stream.size(), BZ_PARAM_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = 0;
    restore(data, c.db, c.level, c.cb, {}, &rc);
    EXPECT_EQ(rc, c.rc);
  }
  MemoryReader d{data};
  // The sink refuses its first write, and that must surface as a write error instead of a short
  // rebuild.
  int rc = bzip2_recompress(std::ref(d), data.size(), 9, stream.size(), {},
                        [](const uint8_t*, size_t) { return false; });
  EXPECT_EQ(rc, kBzip2WriteError);
}

TEST(Bzip2Record, PrefixRestoreConsumesAllItsData) {
  Bytes data = compressible(600000, 8);
  Bytes stream = libbzip2_compress(data, 1);
  MemoryReader d{data};
  Bytes out;
  // Only 100 bytes of stream are wanted, but the data covers several blocks. The rebuild must
  // still read to the end of it, so that the reader stands behind the data afterwards.
  ASSERT_EQ(bzip2_recompress(std::ref(d), data.size(), 1, 100, {}, append_to(out)), 0);
  EXPECT_EQ(out, Bytes(stream.begin(), stream.begin() + 100));
  EXPECT_EQ(d.pos, data.size());
}

}  // namespace

namespace {

// Streams that differ from libbzip2's in random places: whatever prefix the
// verification accepts, the restore's rebuild from the first Dr bytes must
// give exactly the input's bytes there.
TEST(Bzip2Verify, AcceptedPrefixesRebuildExactly) {
  uint32_t seed = 777;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    // Small block sizes and several blocks, so some prefixes end before the data does.
    const int level = 1 + int(next(3));
    // 20000 to 519999 bytes at level 1 to 3 give anything from one block to several.
    const Bytes data = compressible(20000 + next(500000), round);
    Bytes input = libbzip2_compress(data, level);
    const size_t flips = next(4);
    // Offsets start at 10 to spare the stream header and the first block mark. A mask of 1 to 255
    // is never 0, so each flip changes its byte.
    for (size_t f = 0; f < flips; ++f) input[10 + next(uint32_t(input.size() - 10))] ^= uint8_t(1 + next(255));
    // In about half the rounds everything from a random point on is replaced, so that the match
    // breaks off instead of being patched.
    if (next(2)) {
      size_t cut = 10 + next(uint32_t(input.size() - 10));
      for (size_t i = cut; i < input.size(); ++i) input[i] = uint8_t(next(256));
    }
    Bzip2Verification v = verify(data, input, level);
    ASSERT_TRUE(v.ok);
    // A match too poor to be used needs no rebuild; only those that pass both checks must
    // reproduce the input.
    if (!bzip2_ratio_acceptable(v, input.size(), data.size()) ||
        !bzip2_match_usable(v.identical_length, v.decompressed_read, 4))
      continue;
    std::string error;
    ASSERT_TRUE(bzip2_penalties_valid(v.penalties, v.identical_length, error)) << error;
    MemoryReader d{data}, s{input};
    // Only the first v.decompressed_read bytes are offered, so this fails if the verification
    // reports less data than its prefix needs.
    EXPECT_TRUE(bzip2_rebuild_matches(std::ref(d), v.decompressed_read, level, v.identical_length, v.penalties,
                                      std::ref(s)));
  }
}

}  // namespace
