/*
 * Checks the Huffman table that is inserted into Motion JPEG frames lacking one, and the way back.
 * Insertion places the table before the first FF DA pair; removal searches for that pair again,
 * confirms the table in front of it and plans which two pieces of the buffer to keep. This works
 * because the table contains no such pair itself, which the first test establishes.
 */
#include "media/jpg_motion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(JpgMotion, TableIsOneDhtOfTheFourTypicalTables) {
  const auto& t = kMotionJpegTable;
  EXPECT_EQ(t[0], 0xFF);
  EXPECT_EQ(t[1], 0xC4);
  EXPECT_EQ(t[2] << 8 | t[3], 418);
  // Walk the four tables: class/id, 16 counts, then as many values.
  const int expected_class_id[4] = {0x00, 0x01, 0x10, 0x11};
  const int expected_values[4] = {12, 12, 162, 162};
  // Skips the marker and the length field. The walk then goes 4, 33, 62, 241, 420, with each step
  // being 17 bytes plus the number of values.
  size_t at = 4;
  for (int k = 0; k < 4; ++k) {
    // Stops the walk before it indexes past the table if an earlier count was wrong.
    ASSERT_LT(at, t.size());
    EXPECT_EQ(t[at], expected_class_id[k]);
    int values = 0;
    for (int i = 1; i <= 16; ++i) values += t[at + i];
    EXPECT_EQ(values, expected_values[k]);
    at += 17 + values;
  }
  EXPECT_EQ(at, t.size());
  // No FF inside, so the table never hides an FF DA pair.
  for (size_t i = 1; i < t.size(); ++i) EXPECT_NE(t[i], 0xFF);
}

TEST(JpgMotion, FindsTheFirstSosPair) {
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t offset;
  };
  // In FF FF DA the first two bytes are taken together, which leaves DA alone; the search goes on
  // and finds the pair at 3.
  const Case cases[] = {
      {"plain pair", {1, 2, 0xFF, 0xDA, 3}, 2},
      {"first of two", {0xFF, 0xDA, 0xFF, 0xDA}, 0},
      {"FF FF DA is not a pair", {0xFF, 0xFF, 0xDA, 0xFF, 0xDA}, 3},
      {"FF at the very end", {1, 0xFF}, -1},
      {"no pair", {0xDA, 0xFF, 0x00, 0xDA}, -1},
      {"empty", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_sos_pair(c.bytes.data(), c.bytes.size()), c.offset);
    FILE* f = tmpfile();
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!c.bytes.empty()) fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    // Writing leaves the position at the end, so the search has to return to the start itself. It
    // must agree with the search in memory.
    EXPECT_EQ(find_sos_pair_in_file(f), c.offset);
    fclose(f);
  }
}

Bytes frame_without_tables() {
  // SOI, a quantisation table of 65 bytes, a scan and EOI, sized at once:
  // growing the vector here trips a false -Warray-bounds in GCC 12.
  const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43};
  const uint8_t scan[] = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9};
  // 6 + 65 + 14 = 85 bytes. The filler 7 adds no FF, so the first SOS pair is at offset 71.
  Bytes frame(sizeof head + 65 + sizeof scan, 7);
  std::copy(std::begin(head), std::end(head), frame.begin());
  std::copy(std::begin(scan), std::end(scan), frame.end() - sizeof scan);
  return frame;
}

TEST(JpgMotion, InsertionAndCutGiveTheFrameBack) {
  const Bytes frame = frame_without_tables();
  const int64_t sos = find_sos_pair(frame.data(), frame.size());
  // The insertion gets a pointer and the frame length, not the capacity, so the caller must
  // provide room for the table after the frame.
  Bytes buffer(frame.size() + kMotionJpegTableSize);
  std::copy(frame.begin(), frame.end(), buffer.begin());
  ASSERT_EQ(insert_motion_table(buffer.data(), frame.size()), sos);
  EXPECT_TRUE(std::equal(kMotionJpegTable.begin(), kMotionJpegTable.end(), buffer.begin() + sos));

  const int64_t unpacked_sos = find_sos_pair(buffer.data(), buffer.size());
  // The pair moves from 71 to 71 + 420 = 491.
  EXPECT_EQ(unpacked_sos, sos + static_cast<int64_t>(kMotionJpegTableSize));
  EXPECT_TRUE(motion_table_precedes(buffer.data(), static_cast<uint64_t>(unpacked_sos)));
  // Of the 505 bytes the plan keeps the first 71 and the 14 from offset 491 on, which gives the
  // recorded 85.
  const MotionTableCut cut = plan_motion_table_cut(unpacked_sos, buffer.size(), frame.size());
  ASSERT_EQ(cut.status, MotionTableCut::Status::Ok);
  Bytes restored(buffer.begin(), buffer.begin() + static_cast<long>(cut.head));
  restored.insert(restored.end(), buffer.begin() + static_cast<long>(cut.tail_start),
                  buffer.begin() + static_cast<long>(cut.tail_start + cut.tail_length));
  EXPECT_EQ(restored, frame);
}

TEST(JpgMotion, InsertionNeedsAPair) {
  Bytes buffer = {0xFF, 0xD8, 0xFF, 0xD9};
  const Bytes before = buffer;
  buffer.resize(buffer.size() + kMotionJpegTableSize);
  // The length passed is that of the frame without the spare room. On failure the frame bytes must
  // stay as they were.
  EXPECT_EQ(insert_motion_table(buffer.data(), 4), -1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer.begin()));
}

TEST(JpgMotion, CutRefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    int64_t sos;
    uint64_t unpacked;
    uint64_t recorded;
    MotionTableCut::Status status;
  };
  // The unpacked size must equal the recorded size plus 420, so 1000 fits 580 but neither 581 nor
  // 579. Sizes that also disagree still give Corrupted when the pair's position is impossible: a
  // pair at 600 implies 180 bytes before the table, more than the 100 recorded. For the huge
  // length, adding 420 in 64 bits would wrap round to 419, and the result must still be WrongSize.
  const Case cases[] = {
      {"no pair", -1, 1000, 500, MotionTableCut::Status::Corrupted},
      {"pair inside the first 420 bytes", 419, 1000, 500, MotionTableCut::Status::Corrupted},
      {"pair right after the table", 420, 1000, 580, MotionTableCut::Status::Ok},
      {"recorded length ends before the table", 600, 1000, 100, MotionTableCut::Status::Corrupted},
      {"unpacked data shorter than recorded plus table", 500, 1000, 581, MotionTableCut::Status::WrongSize},
      {"unpacked data longer than recorded plus table", 500, 1000, 579, MotionTableCut::Status::WrongSize},
      {"huge recorded length", 500, 1000, ~uint64_t{0}, MotionTableCut::Status::WrongSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionTableCut cut = plan_motion_table_cut(c.sos, c.unpacked, c.recorded);
    EXPECT_EQ(cut.status, c.status);
    if (cut.status == MotionTableCut::Status::Ok) {
      // These two conditions let a caller copy both pieces without leaving the buffer and end up
      // with exactly the recorded size.
      EXPECT_LE(cut.tail_start + cut.tail_length, c.unpacked);
      EXPECT_EQ(cut.head + cut.tail_length, c.recorded);
    }
  }
}

}  // namespace
