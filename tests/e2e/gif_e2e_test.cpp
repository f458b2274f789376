// GIF streams end to end: GIFs of every kind inside other data are claimed and restored
// byte for byte, decisions of other encoders travel as diff bytes, bytes the codec cannot
// rebuild as penalty bytes, and forged GIF records end the restore with an error.
#include <gtest/gtest.h>

#include "../unit/gif_test_encoder.h"
#include "base64_bzip2_fixtures.h"
#include "sandbox.h"

namespace {

using b64bz2::Tarnelized;

Bytes as_bytes(const GifBytes& gif) { return Bytes(gif.begin(), gif.end()); }

// The round trip helpers of the other format tests, for in.bin and in.trx.
Tarnelized tarnelize(const Sandbox& box, const Bytes& input, const std::string& ini) {
  return b64bz2::tarnelize(box, input, ini, "in.bin", "in");
}

void expect_restores(const Sandbox& box, const Bytes& input) { b64bz2::expect_restores(box, input, "in.bin", "in"); }

// Frame k sits at (10k, 5k) and shrinks by the same amounts, so its right and bottom edges stay on
// the canvas edge: k = 3 gives 130x105 at (30, 15). Keep frames at 16 or fewer, since k = 16 would
// bring the width down to 0.
TestGif animation(TestLzwOptions lzw, int frames) {
  TestGif gif;
  gif.width = 160;
  gif.height = 120;
  gif.global_colours = 128;
  gif.comment = true;
  for (int k = 0; k < frames; ++k) {
    TestGifImage frame;
    frame.left = uint16_t(k * 10);
    frame.top = uint16_t(k * 5);
    frame.width = uint16_t(160 - k * 10);
    frame.height = uint16_t(120 - k * 5);
    frame.lzw = lzw;
    // Replaces whatever code size the caller passed, because 7 bits match the 128 colours of the
    // pixels. The other LZW options are kept.
    frame.lzw.code_size = 7;
    frame.rows = test_pixels(size_t(frame.width) * frame.height, 128, uint32_t(k + 11));
    frame.with_control_extension = true;
    gif.images.push_back(frame);
  }
  return gif;
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(GifStreams, EveryKindInsideOtherDataIsClaimedAndRestored) {
  // Two departures from the default LZW options: data blocks of 254 bytes for the animation, and a
  // table clear at intervals of 400 for the last image.
  TestLzwOptions b254, early;
  b254.block_size = 254;
  early.clear_every = 400;
  const Bytes two_colours = as_bytes(build_test_gif(single_image_gif(200, 150, 2, {})));
  const Bytes interlaced = as_bytes(build_test_gif(single_image_gif(256, 200, 256, {}, true)));
  const Bytes animated = as_bytes(build_test_gif(animation(b254, 4)));
  const Bytes early_clears = as_bytes(build_test_gif(single_image_gif(300, 200, 16, early)));
  // The 3000 random bytes put the first GIF at offset 3000, which the position check below relies
  // on. The bare signature near the end must not count as a stream, or the summary could not read
  // 4/4.
  const Bytes input = random_bytes(3000, 1) + two_colours + text_bytes(2000) + interlaced + animated +
                      early_clears + "GIF89a but no GIF" + random_bytes(100, 2);
  Sandbox box;
  Tarnelized t = tarnelize(box, input, "Verbose=on\n");
  EXPECT_EQ(t.scan.exit_code, 0) << t.scan.out;
  EXPECT_TRUE(contains(t.scan.out, "GIF streams: 4/4")) << t.scan.out;
  EXPECT_EQ(count_of(t.scan.out, "Recompression successful"), 4);
  // Only the GIF with early clears is expected to need diff bytes. The 254-byte blocks of the
  // animation must not add a second such line.
  EXPECT_EQ(count_of(t.scan.out, "Diff bytes were used: "), 1);
  EXPECT_TRUE(contains(t.scan.out, "Possible GIF found at position 3000\n"));
  EXPECT_LT(t.container.size(), input.size());
  EXPECT_TRUE(box.temp_files().empty());
  expect_restores(box, input);
}

TEST(GifStreams, BytesTheCodecCannotRebuildBecomePenaltyBytes) {
  // The offset below is tied to the layout animation() gives, so a change there must be carried
  // over here.
  GifBytes gif = build_test_gif(animation({}, 2));
  // The top bit of the first image's last data byte lies behind its last pixel: decoders
  // never read it, and the rebuild writes it as zero.
  size_t at = 13 + 128 * 3 + 19 + 8 + 10 + 128 * 0;
  // The sum comes to 13 + 384 + 19 + 8 + 10 = 434; its last term is zero as the frame has no
  // colour table of its own. Stopping here on a mismatch keeps the walk below from reading lengths
  // out of unrelated bytes.
  ASSERT_EQ(gif[at], 7);  // the code size byte
  ++at;
  size_t last_data_byte = 0;
  // Image data is a chain of blocks, each a length byte followed by that many bytes, ended by a
  // zero length. With a length of 255 at offset 435, the block's last byte is at 690 and the next
  // length at 691. The end must be noted before at moves on.
  while (gif[at] != 0) {
    last_data_byte = at + gif[at];
    at += 1 + gif[at];
  }
  gif[last_data_byte] ^= 0x80;
  const Bytes input = as_bytes(gif);
  Sandbox box;
  Tarnelized t = tarnelize(box, input, "Verbose=on\n");
  // One differing byte costs one entry of five bytes: a four-byte offset and the byte itself.
  EXPECT_TRUE(contains(t.scan.out, "Penalty bytes were used: 5 bytes")) << t.scan.out;
  EXPECT_TRUE(contains(t.scan.out, "GIF streams: 1/1"));
  expect_restores(box, input);
}

TEST(GifStreams, GifsWhoseDiffRecordOutgrowsThemAreLeftAlone) {
  // A clear after every code, as encoders that skip compression do: five diff bytes a code.
  TestLzwOptions clear_always;
  clear_always.clear_every = 1;
  // After a clear the next code can stand for one pixel only, so 100x80 pixels take 8000 codes. At
  // five diff bytes each that is about 40000 bytes, while a 5-bit code plus a 5-bit clear per
  // pixel makes only about 10000 bytes of image data.
  const Bytes gif = as_bytes(build_test_gif(single_image_gif(100, 80, 16, clear_always)));
  Sandbox box;
  Tarnelized t = tarnelize(box, gif, "Verbose=on\n");
  // 0/1 means the GIF was found but not claimed; it must still come back unchanged as ordinary
  // data.
  EXPECT_TRUE(contains(t.scan.out, "GIF streams: 0/1")) << t.scan.out;
  expect_restores(box, gif);
}

TEST(GifStreams, SwitchedOffGifsStayAsTheyAre) {
  const Bytes gif = as_bytes(build_test_gif(single_image_gif(100, 100, 16, {})));
  Sandbox box;
  // Method 0 leaves the body uncompressed, so the GIF can be searched for as plain bytes in the
  // container.
  Tarnelized t = tarnelize(box, gif, "Compression_Method=0\nCompression_Types_Disable=F\n");
  EXPECT_FALSE(contains(t.scan.out, "GIF streams"));
  EXPECT_TRUE(contains(t.container, gif));
  expect_restores(box, gif);
}

// Real encoders, when the machine has them.
TEST(GifStreams, ImageMagickAndGifsicleGifsAreClaimed) {
  if (std::system("command -v convert >/dev/null 2>&1 && command -v gifsicle >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick or gifsicle missing";
  Sandbox box;
  const std::string dir = box.dir().string();
  // The gifsicle files are made from a.gif and c.gif, so the order matters. The && chain turns a
  // failure of one step into a non-zero status, which the assertion catches before files are read.
  const std::string make =
      "cd '" + dir + "' && convert -seed 3 -size 120x90 plasma:fractal -colors 200 a.gif && "
      "convert -size 64x48 gradient:red-blue -colors 4 -interlace GIF b.gif && "
      "convert -delay 5 -size 80x60 xc:white -fill black -draw 'circle 40,30 40,10' "
      "\\( +clone -fill red -draw 'rectangle 5,5 30,30' \\) -colors 8 c.gif && "
      "gifsicle -O3 a.gif > d.gif && gifsicle -O2 --colors 16 c.gif > e.gif";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Bytes input;
  for (const char* name : {"a.gif", "b.gif", "c.gif", "d.gif", "e.gif"}) input += box.read(name) + "----";
  Tarnelized t = tarnelize(box, input, "Verbose=on\n");
  EXPECT_TRUE(contains(t.scan.out, "GIF streams: 5/5")) << t.scan.out;
  expect_restores(box, input);
}

// SetUp() takes the TNF data out of a genuine container, and the tests build their own records
// around it and pass them to restore().
class ForgedGifRecords : public testing::Test {
 protected:
  void SetUp() override {
    gif_ = as_bytes(build_test_gif(single_image_gif(40, 30, 16, {})));
    Tarnelized t = tarnelize(box_, gif_, "Compression_Method=0\n");
    const Bytes header = trx_header(0, "in.bin");
    ASSERT_EQ(t.container.compare(0, header.size(), header), 0);
    header_ = header;
    // The whole GIF is one record: flag, type 5, D = 0, M, U, TNF data.
    const Bytes record = t.container.substr(header.size());
    ASSERT_EQ(record.substr(0, 3), Bytes("\x81\x05\x00", 3));
    const Bytes m = vli_bytes(gif_.size());
    ASSERT_EQ(record.substr(3, m.size()), m);
    // The length of the U field is worked out from the bytes that remain, U field included. This
    // holds while both numbers need equally many VLI bytes: for U = 1200 the remainder is 1202,
    // and both take two.
    tnf_ = record.substr(3 + m.size() + vli_bytes(record.size() - 3 - m.size()).size());
    fs::remove(box_.path("in.trx"));
  }
  RunResult restore(const Bytes& record) {
    // Removing the previous output first means that a later read cannot pick up the result of an
    // earlier restore in the same test.
    fs::remove(box_.path("in.bin"));
    box_.write("in.trx", header_ + record);
    RunResult r = box_.run({"in.trx"});
    EXPECT_TRUE(box_.temp_files().empty());
    return r;
  }
  Sandbox box_;
  Bytes gif_, header_, tnf_;
};

TEST_F(ForgedGifRecords, AreRestoredWhenSound) {
  RunResult r = restore(Bytes("\x81\x05", 2) + vli_bytes(0) + vli_bytes(gif_.size()) + vli_bytes(tnf_.size()) + tnf_);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(box_.read("in.bin") == gif_);
  // A penalty entry writes its byte over the rebuilt one.
  Bytes patched = gif_;
  patched[20] = 'Z';
  // Flag 0x83 is 0x81 with the bit for a penalty list added; the list's length and bytes go
  // between D and M. The offset is big-endian, so 00 00 00 14 is 20, the index patched above. The
  // explicit size 5 is needed because the literal contains zero bytes.
  r = restore(Bytes("\x83\x05", 2) + vli_bytes(0) + vli_bytes(5) + Bytes("\0\0\0\x14Z", 5) + vli_bytes(gif_.size()) +
              vli_bytes(tnf_.size()) + tnf_);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(box_.read("in.bin") == patched);
}

TEST_F(ForgedGifRecords, EndTheRestoreWithAnError) {
  const Bytes m = vli_bytes(gif_.size()), u = vli_bytes(tnf_.size());
  Bytes bad_tnf = tnf_;
  bad_tnf[0] = 'X';
  // Faults in the record's own fields must report a damaged container, while bad TNF data or a
  // wrong M only shows up in the rebuild. 16385 is 5 * 3277, so that list has whole entries and
  // fails by its size alone. FF FF FF F0 is -16 as a signed 32-bit offset; its literal is split
  // because the A after it would be read as another hex digit.
  struct Case {
    const char* name;
    Bytes record;
    int exit_code;
    const char* message;
  } cases[] = {
      {"penalty list at its bound", Bytes("\x83\x05\x00", 3) + vli_bytes(16385) + Bytes(16385, '\0') + m + u + tnf_, 1,
       "ERROR: Damaged container"},
      {"penalty list not whole entries", Bytes("\x83\x05\x00", 3) + vli_bytes(4) + Bytes(4, '\0') + m + u + tnf_, 1,
       "ERROR: Damaged container"},
      {"penalty offset past the stream", Bytes("\x83\x05\x00", 3) + vli_bytes(5) + Bytes("\x7F\0\0\0A", 5) + m + u + tnf_,
       1, "ERROR: Damaged container"},
      {"penalty offset negative", Bytes("\x83\x05\x00", 3) + vli_bytes(5) + Bytes("\xFF\xFF\xFF\xF0" "A", 5) + m + u + tnf_,
       1, "ERROR: Damaged container"},
      {"diff record beyond any GIF", Bytes("\x81\x05", 2) + vli_bytes(uint64_t(1) << 40), 1, "ERROR: Damaged container"},
      {"diff record cut off", Bytes("\x81\x05", 2) + vli_bytes(1000) + "abc", 1, "ERROR: Damaged container"},
      {"TNF data cut off", Bytes("\x81\x05\x00", 3) + m + vli_bytes(tnf_.size() + 50) + tnf_, 1,
       "ERROR: Damaged container"},
      {"TNF data damaged", Bytes("\x81\x05\x00", 3) + m + u + bad_tnf, 1, "Error recompressing data!"},
      {"matched length beyond the rebuild", Bytes("\x81\x05\x00", 3) + vli_bytes(gif_.size() + 10) + u + tnf_, 1,
       "Error recompressing data!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = restore(c.record);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
  }
}

}  // namespace
