/*
 * Builds small PNG-like files from length, type, data and CRC fields and checks how a run of
 * consecutive IDAT chunks is collected. add_chunk writes a chunk into a vector, TempInput puts the
 * bytes into a real FILE, and collect_idat_run reads them from the offset of the first IDAT type.
 * The run is then used to find the chunk in which a given amount of deflate data ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "formats/png_chunks.h"

namespace {

void put_be32(std::vector<unsigned char>& v, uint32_t x) {
  for (int k = 3; k >= 0; --k) v.push_back(static_cast<unsigned char>(x >> (8 * k)));
}

// The CRC is taken from the caller and not computed, so a test can use easily recognised values.
void add_chunk(std::vector<unsigned char>& v, const char* type, const std::vector<unsigned char>& data,
               uint32_t crc) {
  put_be32(v, static_cast<uint32_t>(data.size()));
  v.insert(v.end(), type, type + 4);
  v.insert(v.end(), data.begin(), data.end());
  put_be32(v, crc);
}

struct TempInput {
  FILE* f = tmpfile();
  explicit TempInput(const std::vector<unsigned char>& bytes) {
    // The stream is left at its end after writing, so a reader has to seek before its first read.
    fwrite(bytes.data(), 1, bytes.size(), f);
  }
  ~TempInput() { fclose(f); }
};

TEST(PngChunks, CollectsRunWithCrcsOfPreviousChunks) {
  // These four bytes put the first length field at 4 and the type IDAT at 8, the offset passed
  // below.
  std::vector<unsigned char> file = {0x89, 'P', 'N', 'G'};
  add_chunk(file, "IDAT", {0x78, 0x9c, 1, 2, 3}, 0x11111111);
  add_chunk(file, "IDAT", {4, 5, 6}, 0x22222222);
  add_chunk(file, "IDAT", {}, 0x33333333);
  add_chunk(file, "IEND", {}, 0xAE426082);
  TempInput in(file);
  const IdatRun run = collect_idat_run(in.f, 8);
  ASSERT_EQ(run.count(), 3u);
  EXPECT_EQ(run.lengths, (std::vector<uint32_t>{5, 3, 0}));
  // Entry i holds the CRC that closes chunk i - 1, so the CRC of the third chunk does not appear
  // in entry 2.
  EXPECT_EQ(run.crcs[1], 0x11111111u);
  EXPECT_EQ(run.crcs[2], 0x22222222u);
  EXPECT_EQ(run.cmf, 0x78);
  // Deflate bytes: 3 in chunk 0, then 3 in chunk 1.
  EXPECT_EQ(idat_last_chunk_index(run, 3), 0u);
  // The zlib header takes 2 of the first 5 bytes. Byte 4 therefore falls in chunk 1, and all 6
  // bytes still end there, not in the empty chunk 2.
  EXPECT_EQ(idat_last_chunk_index(run, 4), 1u);
  EXPECT_EQ(idat_last_chunk_index(run, 6), 1u);
}

TEST(PngChunks, DroppedCandidates) {
  struct Case {
    const char* name;
    std::vector<unsigned char> idat_data;
    bool truncate_after;
  };
  const Case cases[] = {
      {"length 2", {0x78, 0x9c}, false},
      {"bad check value", {0x78, 0x9d, 1}, false},
      {"preset dictionary", {0x78, 0xbb, 1}, false},
      {"run ends without framing", {0x78, 0x9c, 1, 2}, true},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> file = {0, 0, 0, 0};
    add_chunk(file, "IDAT", c.idat_data, 0);
    // The truncated case loses the last two CRC bytes, so the chunk is not closed and no other
    // chunk follows.
    if (!c.truncate_after) add_chunk(file, "IEND", {}, 0);
    else file.erase(file.end() - 2, file.end());
    TempInput in(file);
    EXPECT_EQ(collect_idat_run(in.f, 8).count(), 0u) << c.name;
  }
  std::vector<unsigned char> at_start;
  add_chunk(at_start, "IDAT", {0x78, 0x9c, 1}, 0);
  TempInput in(at_start);
  EXPECT_EQ(collect_idat_run(in.f, 0).count(), 0u);  // "IDAT" within the first 4 bytes
}

}  // namespace
