// The deflate record head as restore reads it back, including the forms a
// damaged container may present.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "container/deflate_record.h"
#include "container/vli.h"
#include "recursion/level_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes with the record writers into a file, then reads it back with the
// record readers; the restore output receives the header bytes.
class RecordFiles : public ::testing::Test {
 protected:
  // The record writers and readers work on the shared level() state and not on arguments, so each
  // test needs its own output file and mode in place before it calls them.
  void SetUp() override {
    level().mode = RunMode::tarnelize;
    level().body_method = 0;
    level().output = std::tmpfile();
  }
  // level() outlives the fixture. Clearing both pointers keeps the next test from using or closing
  // a file that is already closed.
  void TearDown() override {
    if (level().input) std::fclose(level().input);
    if (level().output) std::fclose(level().output);
    level().input = level().output = nullptr;
  }
  // Turns the file just written into the input and opens a fresh output for what the readers
  // restore. The flush and rewind must come before the first read, as C doesn't allow reading
  // right after writing on the same stream. The returned value is always empty.
  Bytes switch_to_reading() {
    FILE* written = level().output;
    std::fflush(written);
    std::rewind(written);
    level().input = written;
    level().output = std::tmpfile();
    level().mode = RunMode::restore;
    return {};
  }
  // Reads the output from its start to its end and leaves the position there.
  Bytes restored_output() {
    std::fflush(level().output);
    std::rewind(level().output);
    Bytes out;
    int c;
    while ((c = std::fgetc(level().output)) != EOF) out.push_back(uint8_t(c));
    return out;
  }
};

TEST_F(RecordFiles, HeadAndTailRoundTripWithThePlusOneMark) {
  const Bytes zlib_header = {0x78, 0xFF};
  write_deflate_record_head(255, record_flag_recursion, zlib_header.data(), zlib_header.size(), true);
  write_reconstruction_and_lengths({1, 2, 3}, 1000, 70000);
  switch_to_reading();
  // The flag byte and the byte after it are taken by hand, because read_deflate_header_bytes()
  // starts behind them and gets the flag as an argument.
  const int flag = std::fgetc(level().input);
  EXPECT_EQ(flag, 1 | 2 | 128);
  EXPECT_EQ(std::fgetc(level().input), 255);
  // The last header byte is 0xFF, the one value where adding one wraps a byte round to 0, so
  // reading has to wrap back as well.
  EXPECT_EQ(read_deflate_header_bytes(uint8_t(flag), true), zlib_header);
  const DeflateRecordTail tail = read_reconstruction_and_lengths();
  EXPECT_EQ(tail.reconstruction, (Bytes{1, 2, 3}));
  EXPECT_EQ(tail.compressed_length, 1000u);
  EXPECT_EQ(tail.decompressed_length, 70000u);
  EXPECT_EQ(restored_output(), zlib_header);
}

TEST_F(RecordFiles, StoredBytesCarryThePlusOne) {
  const Bytes zlib_header = {0x78, 0x9C};
  write_deflate_record_head(3, 0, zlib_header.data(), zlib_header.size(), true);
  switch_to_reading();
  Bytes stored(5);
  ASSERT_EQ(std::fread(stored.data(), 1, 5, level().input), 5u);
  // In order: the flag byte 3, the first argument 3, the header length 2, then the header. Only
  // its last byte carries the plus one: 0x9C becomes 0x9D.
  EXPECT_EQ(stored, (Bytes{3, 3, 2, 0x78, 0x9D}));
}

using RecordDeath = RecordFiles;

// The program reports on stdout; death tests read stderr.
template <typename F>
void on_stderr(F body) {
  // Points stdout at stderr, so that the program's message reaches the stream the death test
  // matches. This happens in the child process and leaves the test runner's own stdout alone.
  dup2(2, 1);
  body();
}

TEST_F(RecordDeath, ParameterFormIsADamagedContainer) {
  switch_to_reading();
  // Flag 0x01 lacks the bit of value 2 that the round trip above has set. The input is empty, so
  // the expected message also shows that the flag is judged before anything is read.
  EXPECT_EXIT(on_stderr([] { read_deflate_header_bytes(0x01, false); }), ::testing::ExitedWithCode(1),
              "ERROR: Damaged container: deflate record without reconstruction data");
}

TEST_F(RecordDeath, OversizedHeaderIsADamagedContainer) {
  uint8_t length[vli_max_bytes];
  // The length is one more than the restore buffer holds, and no header bytes follow. The error
  // must therefore come from the length itself and not from the end of the file.
  const size_t n = encode_vli(restore_header_buffer_size + 1, length);
  std::fwrite(length, 1, n, level().output);
  switch_to_reading();
  EXPECT_EXIT(on_stderr([] { read_deflate_header_bytes(0x03, false); }), ::testing::ExitedWithCode(1),
              "ERROR: Damaged container: header bytes too long");
}

TEST_F(RecordDeath, HugeReconstructionLengthFailsOnTheMissingBytes) {
  uint8_t length[vli_max_bytes];
  // The record claims 2^62 bytes but only three follow. The reader has to report the end of data,
  // so it can't depend on first getting memory for the claimed length.
  const size_t n = encode_vli(uint64_t(1) << 62, length);
  std::fwrite(length, 1, n, level().output);
  std::fputs("few", level().output);
  switch_to_reading();
  EXPECT_EXIT(on_stderr([] { read_reconstruction_and_lengths(); }), ::testing::ExitedWithCode(1),
              "ERROR: Damaged container: unexpected end of data");
}

}  // namespace
