// MPEG audio end to end: lame-made runs of several kinds in one file, MPEG-2 runs that
// are reported and left alone, a frame with a wrong CRC, and forged records.
#include <gtest/gtest.h>

#include "deflate_fixtures.h"
#include "jpg_mp3_fixtures.h"

namespace {

const std::string kPlainIni = "Compression_Method=0\nCompression_Types_Enable=3\nVerbose=on\n";

// Offsets of the complete MPEG-1 Layer III frames from `start` on, and where the last
// one ends.
struct FrameRun {
  std::vector<size_t> offsets;
  // Equals the walk's start when no frame is found there, and never counts a frame that the data
  // cuts short.
  size_t end = 0;
};

// Steps from header to header by each frame's computed length and stops at the first position that
// does not hold a whole frame. It does not search for a header, so `start` must already point at
// one and a leading ID3v2 tag has to be skipped by the caller.
FrameRun mpeg1_frames(const Bytes& b, size_t start) {
  static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int rates[4] = {44100, 48000, 32000, 0};
  FrameRun run;
  size_t at = start;
  // The second byte may be 0xFA or 0xFB, which differ only in the bit telling whether a CRC
  // follows the header, so runs made with and without -p both pass. An MPEG-2 header such as FF F3
  // ends the walk.
  while (at + 4 <= b.size() && uint8_t(b[at]) == 0xFF && (uint8_t(b[at + 1]) & 0xFE) == 0xFA) {
    const uint8_t h2 = uint8_t(b[at + 2]);
    // The zeros in both tables mark index values without a usable rate; leaving here also keeps
    // the division below from dividing by zero.
    if (kbps[h2 >> 4] == 0 || rates[(h2 >> 2) & 3] == 0) break;
    // The third byte holds bitrate index, sample rate index and padding bit. For 0x90 that is 128
    // kbps, 44100 Hz and no padding: 18432000 / 44100 gives 417 after truncation, and 0x92 with
    // its padding bit gives 418.
    const size_t length = size_t(144 * 1000 * kbps[h2 >> 4] / rates[(h2 >> 2) & 3] + ((h2 >> 1) & 1));
    if (at + length > b.size()) break;
    run.offsets.push_back(at);
    at += length;
  }
  run.end = at;
  return run;
}

// Returns 0 without a tag, so the result can be added to an offset either way.
size_t id3v2_size(const Bytes& b) {
  if (b.compare(0, 3, "ID3") != 0) return 0;
  // The size field has seven bits per byte and leaves out the ten header bytes: 0, 0, 2, 1 means 2
  // * 128 + 1 = 257, so the audio starts at 267.
  return 10 + (size_t(b[6] & 127) << 21 | size_t(b[7] & 127) << 14 | size_t(b[8] & 127) << 7 | size_t(b[9] & 127));
}

TEST(Mp3Runs, LameRunsAreStoredPackedAndRestored) {
  REQUIRE_TOOL("lame");
  Sandbox box;
  const Bytes tagged = lame(box, "-b 128 -m j --add-id3v2 --tt Title --ta Artist", 2.0, 2, 1);
  const Bytes vbr_mono = lame(box, "-V 2 -m m --resample 44.1", 1.5, 1, 2);
  const Bytes crc = lame(box, "-b 64 -p --resample 44.1", 1.0, 2, 3);
  const Bytes cut = lame(box, "-b 160 --nores", 1.0, 2, 4);
  // Frames at 160 kbps are at least 480 bytes long, so dropping 100 bytes cuts into one, and the
  // expected run must end before it.
  const Bytes cut_short = cut.substr(0, cut.size() - 100);
  const Bytes parts[] = {random_bytes(777, 1), tagged, random_bytes(100, 2), vbr_mono, crc, text_bytes(300), cut_short};
  Bytes data;
  std::vector<std::pair<size_t, size_t>> expected;  // offset and length of each run
  for (const Bytes& part : parts) {
    // The filler parts are told apart by address, which works only because the loop takes each
    // part by reference.
    if (&part != &parts[0] && &part != &parts[2] && &part != &parts[5]) {
      // `data` does not hold this part yet, so its size is the part's offset. The walk sees
      // nothing beyond the part, which keeps vbr_mono and crc, lying back to back, as two expected
      // runs.
      const FrameRun run = mpeg1_frames(data + part, data.size() + id3v2_size(part));
      ASSERT_GE(run.offsets.size(), 5u);
      expected.emplace_back(run.offsets.front(), run.end - run.offsets.front());
    }
    data += part;
  }
  for (const int method : {0, 2}) {
    SCOPED_TRACE(method);
    const RunResult scan =
        tarnelize_media(box, data, kPlainIni + "Compression_Method=" + std::to_string(method) + "\n");
    EXPECT_EQ(scan.exit_code, 0) << scan.out;
    EXPECT_TRUE(contains(scan.out, "MP3 streams: 4/4\n")) << scan.out;
    // Offsets and lengths are compared in the container for method 0 only; method 2 is covered by
    // the stream count and the restore.
    if (method == 0) {
      const std::vector<MediaRecord> streams = stream_records(media_records(box.read("in.trx")));
      ASSERT_EQ(streams.size(), expected.size());
      for (size_t k = 0; k < streams.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(streams[k].flag, 0x01);
        EXPECT_EQ(streams[k].type, 10);
        EXPECT_EQ(streams[k].input_offset, expected[k].first);
        EXPECT_EQ(streams[k].length, expected[k].second);
      }
    }
    const RunResult back = restore_media(box);
    EXPECT_EQ(back.exit_code, 0) << back.out;
    EXPECT_TRUE(contains(back.out, "Decompressed data - MP3\n"));
    EXPECT_TRUE(box.read("in.bin") == data) << "the restored file differs";
    EXPECT_TRUE(box.temp_files().empty());
  }
}

TEST(Mp3Runs, Mpeg2RunIsReportedOnceAndLeftAlone) {
  REQUIRE_TOOL("lame");
  Sandbox box;
  const Bytes mpeg2 = lame(box, "--resample 22.05 -b 64", 1.0, 2, 5);
  const Bytes mpeg1 = lame(box, "-b 128", 0.5, 2, 6);
  // Fifty bytes in front put the MPEG-2 run at position 50, the number the report must show.
  const Bytes data = random_bytes(50, 3) + mpeg2 + mpeg1;
  const RunResult scan = tarnelize_media(box, data, kPlainIni);
  const std::string report = "Unsupported MP3 type found at position ";
  const size_t first = scan.out.find(report);
  ASSERT_NE(first, std::string::npos) << scan.out;
  // Searching again from one past the first hit finds any second report, so npos here means
  // exactly one.
  EXPECT_EQ(scan.out.find(report, first + 1), std::string::npos) << scan.out;
  EXPECT_TRUE(contains(scan.out, report + "50, length ")) << scan.out;
  EXPECT_TRUE(contains(scan.out, "Type: MPEG-2 LAYER III\n")) << scan.out;
  EXPECT_TRUE(contains(scan.out, "MP3 streams: 1/1\n")) << scan.out;
  const std::vector<MediaRecord> streams = stream_records(media_records(box.read("in.trx")));
  ASSERT_EQ(streams.size(), 1u);
  // The only recorded stream starts right behind the MPEG-2 bytes, so none of those were claimed.
  EXPECT_EQ(streams[0].input_offset, 50 + mpeg2.size());
  EXPECT_EQ(restore_media(box).exit_code, 0);
  EXPECT_TRUE(box.read("in.bin") == data) << "the restored file differs";
}

// Positions in unpacked data start again at 0, so what the outer scan remembers about
// its runs must not hide a run of the nested scan.
TEST(Mp3Runs, NestedScanStartsWithoutTheOuterMemory) {
  REQUIRE_TOOL("lame");
  Sandbox box;
  const Bytes mpeg2 = lame(box, "--resample 22.05 -b 64", 0.5, 2, 9);
  // The same run is used outside and inside the gzip member, so both reports share one length and
  // differ only in position. Position 100 of the unpacked data also falls within the outer run's
  // range, which begins at 50, so remembered outer positions would hide it.
  const Bytes data = random_bytes(50, 4) + mpeg2 + gzip_member(random_bytes(100, 5) + mpeg2);
  const RunResult scan = tarnelize_media(box, data, "Compression_Method=0\nCompression_Types_Enable=G3\nVerbose=on\n");
  const std::string length = ", length " + std::to_string(mpeg2.size()) + "\n";
  EXPECT_TRUE(contains(scan.out, "Unsupported MP3 type found at position 50" + length)) << scan.out;
  EXPECT_TRUE(contains(scan.out, "Unsupported MP3 type found at position 100" + length)) << scan.out;
  EXPECT_EQ(restore_media(box).exit_code, 0);
  EXPECT_TRUE(box.read("in.bin") == data) << "the restored file differs";
}

TEST(Mp3Runs, WrongCrcFailsEveryWalkThroughTheFrame) {
  REQUIRE_TOOL("lame");
  Sandbox box;
  Bytes data = lame(box, "-b 128 -p", 1.0, 2, 7);
  const FrameRun run = mpeg1_frames(data, 0);
  ASSERT_GT(run.offsets.size(), 20u);
  // The CRC follows the four header bytes. Flipping one of its bits leaves the header and the
  // frame length intact, so only a CRC check can notice.
  data[run.offsets[6] + 4] ^= 0x01;  // the stored CRC of the seventh frame
  const RunResult scan = tarnelize_media(box, data, kPlainIni);
  const std::vector<MediaRecord> streams = stream_records(media_records(box.read("in.trx")));
  ASSERT_EQ(streams.size(), 1u) << scan.out;
  // A walk begun at any of the first seven frames meets the bad one, so the first start that can
  // succeed is the eighth frame, index 7.
  EXPECT_EQ(streams[0].input_offset, run.offsets[7]);
  EXPECT_EQ(streams[0].length, run.end - run.offsets[7]);
  EXPECT_EQ(restore_media(box).exit_code, 0);
  EXPECT_TRUE(box.read("in.bin") == data) << "the restored file differs";
}

TEST(Mp3Restore, RecordedLengthMustMatchTheUnpackedRun) {
  REQUIRE_TOOL("lame");
  Sandbox box;
  const Bytes data = random_bytes(10, 8) + lame(box, "-b 96", 0.5, 2, 8);
  ASSERT_EQ(tarnelize_media(box, data, kPlainIni).exit_code, 0);
  const Bytes container = box.read("in.trx");
  const std::vector<MediaRecord> records = media_records(container);
  // One record for the ten random bytes and one for the run, whose length is forged below.
  ASSERT_EQ(records.size(), 2u);
  const MediaRecord& r = records[1];
  for (const uint64_t forged : {r.length - 1, r.length + 1}) {
    SCOPED_TRACE(forged);
    Bytes bad = container;
    // The forged number must take as many bytes as the real one, or the replacement would shift
    // everything after it and the restore could fail for another reason. Going from 127 to 128,
    // for instance, grows from one byte to two.
    ASSERT_EQ(vli_bytes(forged).size(), vli_bytes(r.length).size());
    bad.replace(r.vli_offset, vli_bytes(r.length).size(), vli_bytes(forged));
    box.write("in.trx", bad);
    const RunResult back = restore_media(box);
    // One byte too few and one too many must both be refused, with the temporary files removed
    // even on this failing path.
    EXPECT_EQ(back.exit_code, 1) << back.out;
    EXPECT_TRUE(contains(back.out, "Error recompressing data!")) << back.out;
    EXPECT_TRUE(box.temp_files().empty());
  }
}

}  // namespace
