// JPEG images end to end: several images of every kind in one file, the Motion JPEG
// table path, the INI switches, and restores of forged records.
#include <gtest/gtest.h>

#include "jpg_mp3_fixtures.h"

namespace {

// Method 0 keeps the container body readable for media_records(). Tests add further settings by
// appending lines, so the final newline is needed.
const std::string kPlainIni = "Compression_Method=0\nCompression_Types_Enable=J\nVerbose=on\n";

struct Images {
  Bytes baseline, progressive, restart, motion_frame;
};

// Needs cjpeg, so callers check for the tool first. Each picture has its own seed and size, which
// keeps the four streams distinct when records are compared with them.
Images make_images(const Sandbox& box) {
  Images images;
  images.baseline = cjpeg(box, "-quality 80", 160, 120, 1);
  images.progressive = cjpeg(box, "-quality 85 -progressive", 200, 96, 2);
  // Restart markers and unsubsampled colour give this baseline image a different scan structure
  // from the first one.
  images.restart = cjpeg(box, "-quality 70 -restart 1 -sample 1x1", 64, 200, 3);
  images.motion_frame = strip_huffman_tables(cjpeg(box, "-quality 75", 128, 64, 4));
  return images;
}

// The last three images follow each other without a gap, so a wrongly detected end of one would
// disturb the next. The progressive image starts at 1000 + baseline size + 333, the position the
// scan test expects.
Bytes several_images(const Images& i) {
  return random_bytes(1000, 1) + i.baseline + random_bytes(333, 2) + i.progressive + i.motion_frame + i.restart +
         text_bytes(500);
}

class JpgMethods : public ::testing::TestWithParam<int> {};

TEST_P(JpgMethods, SeveralImagesAreStoredPackedAndRestored) {
  REQUIRE_TOOL("cjpeg");
  Sandbox box;
  const Images images = make_images(box);
  // Makes sure that no Huffman table segment is left in the frame; otherwise the Motion JPEG path
  // would not be exercised.
  ASSERT_EQ(images.motion_frame.find("\xFF\xC4"), Bytes::npos);
  const Bytes data = several_images(images);
  const RunResult scan =
      tarnelize_media(box, data, kPlainIni + "Compression_Method=" + std::to_string(GetParam()) + "\n");
  EXPECT_EQ(scan.exit_code, 0) << scan.out;
  // The three are the baseline, restart and Motion JPEG images. The progressive one is counted on
  // its own line.
  EXPECT_TRUE(contains(scan.out, "JPG streams: 3/3\n")) << scan.out;
  EXPECT_TRUE(contains(scan.out, "JPG streams (progressive): 1/1\n")) << scan.out;
  EXPECT_TRUE(contains(scan.out, "huffman table missing, trying to use Motion JPEG DHT\n")) << scan.out;
  EXPECT_TRUE(contains(scan.out, "Possible JPG (progressive) found at position " +
                                     std::to_string(1333 + images.baseline.size()) + ", length " +
                                     std::to_string(images.progressive.size()) + "\n"))
      << scan.out;
  // The record reader walks an uncompressed body, so the records are checked for method 0 only;
  // the restore below is checked for both methods.
  if (GetParam() == 0) {
    const std::vector<MediaRecord> streams = stream_records(media_records(box.read("in.trx")));
    ASSERT_EQ(streams.size(), 4u);
    const Bytes* in_order[] = {&images.baseline, &images.progressive, &images.motion_frame, &images.restart};
    for (size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(streams[k].type, 6);
      // The third stream is the Motion JPEG frame. Its flag has bit 0x04 on top of 0x01, which
      // marks the missing table. The recorded length must still be that of the frame as it lay in
      // the input.
      EXPECT_EQ(streams[k].flag, k == 2 ? 0x05 : 0x01);
      EXPECT_EQ(streams[k].length, in_order[k]->size());
      EXPECT_EQ(data.substr(streams[k].input_offset, streams[k].length), *in_order[k]);
      EXPECT_GT(streams[k].packed_length, 0u);
    }
  }
  const RunResult back = restore_media(box);
  EXPECT_EQ(back.exit_code, 0) << back.out;
  EXPECT_TRUE(contains(back.out, "Decompressed data - JPG\n"));
  EXPECT_TRUE(box.read("in.bin") == data) << "the restored file differs";
  EXPECT_TRUE(box.temp_files().empty());
}

INSTANTIATE_TEST_SUITE_P(BodyMethods, JpgMethods, ::testing::Values(0, 2));

TEST(JpgSwitches, ProgressiveOnlyAndMotionJpegOff) {
  REQUIRE_TOOL("cjpeg");
  Sandbox box;
  const Images images = make_images(box);
  const Bytes data = several_images(images);
  // A null baseline_line means that the summary must have no line for baseline images at all. The
  // streams field counts the packed records expected in the container.
  struct Case {
    const char* name;
    std::string ini;
    const char* baseline_line;
    const char* progressive_line;
    size_t streams;
  };
  // With the tables off, the frame is still found but not packed, hence 2/3; the two baseline
  // images and the progressive one make three streams.
  const Case cases[] = {
      {"progressive only", "JPG_progressive_only=on\n", nullptr, "JPG streams (progressive): 1/1\n", 1},
      {"no Motion JPEG tables", "MJPEG_recompression=off\n", "JPG streams: 2/3\n", "JPG streams (progressive): 1/1\n",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult scan = tarnelize_media(box, data, kPlainIni + c.ini);
    // Kinds never found have no line in the summary.
    EXPECT_EQ(contains(scan.out, "JPG streams: "), c.baseline_line != nullptr) << scan.out;
    if (c.baseline_line) {
      EXPECT_TRUE(contains(scan.out, c.baseline_line)) << scan.out;
    }
    EXPECT_TRUE(contains(scan.out, c.progressive_line)) << scan.out;
    const std::vector<MediaRecord> streams = stream_records(media_records(box.read("in.trx")));
    EXPECT_EQ(streams.size(), c.streams);
    // Neither setting lets the Motion JPEG frame be packed, so flag 0x05 must not occur.
    for (const MediaRecord& r : streams) EXPECT_EQ(r.flag, 0x01);
    EXPECT_EQ(restore_media(box).exit_code, 0);
    EXPECT_TRUE(box.read("in.bin") == data) << "the restored file differs";
  }
}

// A forged container must stop the restore with an error, never yield wrong bytes
// quietly or write past what the kit returned.
TEST(JpgRestore, ForgedRecordsEndTheRestore) {
  REQUIRE_TOOL("cjpeg");
  Sandbox box;
  const Images images = make_images(box);
  const Bytes data = random_bytes(100, 5) + images.baseline + images.motion_frame;
  ASSERT_EQ(tarnelize_media(box, data, kPlainIni).exit_code, 0);
  const Bytes container = box.read("in.trx");
  const std::vector<MediaRecord> records = media_records(container);
  // The three records are the random bytes, the baseline image and the Motion JPEG frame, in input
  // order. The indexes below depend on this.
  ASSERT_EQ(records.size(), 3u);
  const MediaRecord& plain = records[1];
  const MediaRecord& motion = records[2];
  // A stream record starts with a flag byte and a type byte, so the flag lies two bytes before the
  // length.
  const size_t plain_flag = plain.vli_offset - 2;
  // Changes one recorded length and leaves every other byte in place. The new number must take as
  // many VLI bytes as the old one: 16511 is the largest that fits in two, so adding 1 to it would
  // shift the rest of the container.
  auto with_length = [&](const MediaRecord& r, uint64_t length) {
    const Bytes old_vli = vli_bytes(r.length), new_vli = vli_bytes(length);
    EXPECT_EQ(old_vli.size(), new_vli.size());
    Bytes forged = container;
    forged.replace(r.vli_offset, old_vli.size(), new_vli);
    return forged;
  };
  struct Case {
    const char* name;
    Bytes container;
    const char* message;
  };
  Bytes table_flag_on_plain = container;
  table_flag_on_plain[plain_flag] = char(0x05);
  Bytes table_flag_off = container;
  // Without the flag nothing tells the restore to treat the frame as one that lacked its table, so
  // the rebuild must be refused rather than written out.
  table_flag_off[motion.vli_offset - 2] = char(0x01);
  // The lengths are off by a single byte in each direction, the smallest error the restore has to
  // notice. The cut of 10 bytes falls on the last record, whose packed length then reaches past
  // the end of the container.
  const Case cases[] = {
      {"recorded length beyond the unpacked image", with_length(plain, plain.length + 1), "Error recompressing data!"},
      {"recorded length short of the unpacked image", with_length(plain, plain.length - 1),
       "Error recompressing data!"},
      {"recorded length beyond the unpacked frame", with_length(motion, motion.length + 1),
       "Error recompressing data!"},
      {"table flag on an image without the table", table_flag_on_plain, "ERROR: Motion JPG stream corrupted\n"},
      {"table flag taken off a frame", table_flag_off, "Error recompressing data!"},
      {"packed data cut short", container.substr(0, container.size() - 10), "ERROR: Damaged container"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box.write("in.trx", c.container);
    const RunResult r = restore_media(box);
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    // A failed restore has to clean up after itself as well, and the next case runs in the same
    // sandbox.
    EXPECT_TRUE(box.temp_files().empty());
  }
}

}  // namespace
