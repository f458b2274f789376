/*
 * Checks three kinds of stream adapter by what they leave behind in a memory buffer or a file. The
 * uncompressed output tests push a repeating byte pattern through the stream, let it go out of
 * scope, then look at the flag it was given and at either the buffer or the spill file. Those
 * tests share the global level state, which the fixture must fill before a stream is built. The
 * PNG and input tests work on an anonymous temporary file instead.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "adapters/own_file_output_stream_multi_png.h"
#include "adapters/own_file_streams.h"
#include "adapters/uncompressed_out_stream.h"
#include "recursion/level_state.h"

namespace {

std::vector<unsigned char> file_bytes(const std::string& path) {
  // The size is taken from the file system before opening, so a missing spill file ends the test
  // with an exception here.
  std::vector<unsigned char> bytes(std::filesystem::file_size(path));
  FILE* f = fopen(path.c_str(), "rb");
  if (!bytes.empty()) {
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  fclose(f);
  return bytes;
}

class UncompressedOutStreamTest : public ::testing::Test {
 protected:
  // The buffer and working name 1 must be in place before a stream is constructed, because the
  // tests find the output in exactly these two places. The process id keeps parallel test
  // processes off each other's file.
  void SetUp() override {
    LevelState& lvl = level();
    lvl.decompression_buffer = std::make_unique<uint8_t[]>(decompression_buffer_size);
    spill_path_ = (std::filesystem::temp_directory_path() /
                   ("~temp_adapter_test_" + std::to_string(::getpid()) + ".dat"))
                      .string();
    lvl.names.working[1] = spill_path_;
  }
  void TearDown() override {
    level().decompression_buffer.reset();
    // Removing a path that does not exist is not an error, so this also suits the test that never
    // spills.
    std::filesystem::remove(spill_path_);
  }
  std::string spill_path_;
};

// Writes `total` bytes (value = index mod 251) in pieces of `piece` bytes.
uint64_t feed(UncompressedOutStream& out, uint64_t total, size_t piece) {
  // The period 251 does not divide the piece size: with pieces of 1048576 bytes the second piece
  // starts at value 149, not 0, so swapped or repeated pieces show up.
  std::vector<unsigned char> block(piece);
  uint64_t done = 0;
  while (done < total) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, total - done));
    for (size_t k = 0; k < n; ++k) block[k] = static_cast<unsigned char>((done + k) % 251);
    EXPECT_EQ(out.write(block.data(), n), n);
    done += n;
  }
  return out.total();
}

TEST_F(UncompressedOutStreamTest, LastByteThatFitsStaysInMemory) {
  // The flag starts with the opposite of the expected value, so the test passes only if the stream
  // really sets it.
  bool in_memory = false;
  {
    UncompressedOutStream out(&in_memory);
    EXPECT_EQ(feed(out, decompression_buffer_size - 1, 1 << 20), decompression_buffer_size - 1);
  }
  EXPECT_TRUE(in_memory);
  EXPECT_FALSE(std::filesystem::exists(spill_path_));
  const uint8_t* buffer = level().decompression_buffer.get();
  EXPECT_EQ(buffer[decompression_buffer_size - 2], (decompression_buffer_size - 2) % 251);
}

TEST_F(UncompressedOutStreamTest, OneByteMoreSpillsEverythingInOrder) {
  bool in_memory = true;
  {
    UncompressedOutStream out(&in_memory);
    EXPECT_EQ(feed(out, decompression_buffer_size, 1 << 20), decompression_buffer_size);
  }
  EXPECT_FALSE(in_memory);
  const auto spilled = file_bytes(spill_path_);
  ASSERT_EQ(spilled.size(), decompression_buffer_size);
  // Samples every 4093rd byte to keep the number of assertions low; the step is no multiple of
  // 251, so the expected value changes from one sample to the next.
  for (size_t k = 0; k < spilled.size(); k += 4093) ASSERT_EQ(spilled[k], k % 251) << k;
  EXPECT_EQ(spilled.back(), (decompression_buffer_size - 1) % 251);
}

struct TempFile {
  FILE* f = tmpfile();
  ~TempFile() { fclose(f); }
  std::vector<unsigned char> contents() {
    // Buffered output has to be flushed before the same handle is rewound for reading. Reading
    // leaves the position at the end of the file.
    fflush(f);
    std::vector<unsigned char> v;
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF) v.push_back(static_cast<unsigned char>(c));
    return v;
  }
};

TEST(MultiPngOutput, FramesChunkBoundariesAndStopsAfterLastChunk) {
  TempFile file;
  const uint32_t crcs[2] = {0, 0xA1B2C3D4};
  const uint32_t lengths[2] = {5, 3};
  // The first chunk's 5 bytes come out without framing. At the boundary the stream emits the next
  // entry's CRC and length, both big-endian, then IDAT, so crcs[0] is not in the output.
  OwnFileOutputStreamMultiPNG out(file.f, 2, crcs, lengths, 5);
  const unsigned char data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(out.write(data, 8), 8u);
  // The chunks hold 5 + 3 = 8 bytes, so the ninth byte is refused with a count of 0 and leaves no
  // trace in the file.
  EXPECT_EQ(out.write(data + 8, 1), 0u);
  const std::vector<unsigned char> expected = {1, 2, 3, 4, 5, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 3,
                                               'I', 'D', 'A', 'T', 6, 7, 8};
  EXPECT_EQ(file.contents(), expected);
}

TEST(MultiPngOutput, EmptyChunkInTheMiddleGetsItsFraming) {
  TempFile file;
  const uint32_t crcs[3] = {0, 0x11111111, 0x22222222};
  const uint32_t lengths[3] = {1, 0, 2};
  OwnFileOutputStreamMultiPNG out(file.f, 3, crcs, lengths, 1);
  const unsigned char data[3] = {7, 8, 9};
  EXPECT_EQ(out.write(data, 1), 1u);
  EXPECT_EQ(out.write(data + 1, 2), 2u);
  const std::vector<unsigned char> expected = {7, 0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 'I', 'D', 'A', 'T',
                                               0x22, 0x22, 0x22, 0x22, 0, 0, 0, 2, 'I', 'D', 'A', 'T', 8, 9};
  EXPECT_EQ(file.contents(), expected);
}

TEST(OwnFileInputStream, ShortReadSetsEnd) {
  TempFile file;
  fwrite("abcde", 1, 5, file.f);
  rewind(file.f);
  OwnFileInputStream in(file.f);
  unsigned char buffer[8];
  // Taking 3 of the 5 bytes is a full read and leaves the end flag clear; the next request for 3
  // gets the remaining 2, and that shortfall sets it.
  EXPECT_EQ(in.read(buffer, 3), 3u);
  EXPECT_FALSE(in.end());
  EXPECT_EQ(in.read(buffer, 3), 2u);
  EXPECT_TRUE(in.end());
}

}  // namespace
