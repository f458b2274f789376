/*
 * Runs GIFs built by the test encoder through unpacking to TNF and two rebuilds, then checks the
 * results. round_trip() is the shared path: unpacking fills the TNF bytes and the code list, a
 * guided encode turns both back into a GIF and fills a diff record, and a replay encodes from the
 * TNF and that record without the code list. The steps must run in this order, as each one uses
 * what an earlier one produced. The tests vary encoder habits, block sizes and trailing bytes, and
 * damage both GIF and TNF input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "gif_memory_source.h"
#include "gif_test_encoder.h"
#include "media/gif_compare.h"
#include "media/gif_tnf.h"

namespace {


// Write callback that collects output in the GifBytes passed as context. Returning the full count
// reports that nothing was left unwritten.
size_t append(void* context, const uint8_t* bytes, size_t count) {
  auto& out = *static_cast<GifBytes*>(context);
  out.insert(out.end(), bytes, bytes + count);
  return count;
}

struct RoundTrip {
  GifUnpackResult unpacked;
  GifBytes tnf;
  GifDiffRecord diff;
  bool guided_ok = false, replay_ok = false;
  GifBytes guided, replayed;
  size_t bytes_read = 0;
};

// Scan side (unpack, guided encode) and restore side (replay of the diff record alone).
RoundTrip round_trip(const GifBytes& input) {
  RoundTrip r;
  GifMemorySource in{input};
  GifCodeList codes;
  r.unpacked = gif_unpack(in.source(), {&append, &r.tnf}, codes);
  r.bytes_read = in.pos;
  // The guided and replay flags keep their false defaults here, so a test has to check unpacked.ok
  // before it looks at the rebuilds.
  if (!r.unpacked.ok) return r;
  GifMemorySource tnf1{r.tnf};
  GifGuide scan{&codes, &r.diff};
  r.guided_ok = gif_reencode(tnf1.source(), {&append, &r.guided}, r.unpacked.block_size, scan);
  // The replay gets the recorded bytes and no code list, so any encoder choice missing from the
  // record shows up as a difference in replayed.
  GifDiffRecord replay = GifDiffRecord::for_replay(r.diff.bytes.data(), r.diff.size());
  GifGuide restore{nullptr, &replay};
  // A fresh source is needed because the guided encode has already moved tnf1 forward.
  GifMemorySource tnf2{r.tnf};
  r.replay_ok = gif_reencode(tnf2.source(), {&append, &r.replayed}, r.unpacked.block_size, restore);
  return r;
}

TestGif animation(TestLzwOptions first, TestLzwOptions second, TestLzwOptions third) {
  TestGif gif;
  gif.width = 120;
  gif.height = 90;
  gif.global_colours = 64;
  gif.background = 3;
  gif.comment = true;
  TestGifImage a;
  // code_size is set after the options are copied, since it has to match the colours: 64 need 6
  // bits, and the 8 local colours of the second image need 3.
  a.width = 120, a.height = 90, a.lzw = first, a.lzw.code_size = 6;
  a.rows = test_pixels(120 * 90, 64, 7);
  a.with_control_extension = true;
  TestGifImage b;
  b.left = 10, b.top = 20, b.width = 50, b.height = 33, b.local_colours = 8, b.lzw = second, b.lzw.code_size = 3;
  b.rows = test_pixels(50 * 33, 8, 8);
  b.with_control_extension = true;
  TestGifImage c;
  // A single pixel in the last corner: 119 + 1 = 120 and 89 + 1 = 90, so the image just fits the
  // screen.
  c.left = 119, c.top = 89, c.width = 1, c.height = 1, c.lzw = third, c.lzw.code_size = 6;
  c.rows = {5};
  gif.images = {a, b, c};
  return gif;
}

struct Kind {
  const char* name;
  TestGif gif;
  // True when the codec's own encoder is expected to make the same choices as the test encoder,
  // leaving nothing to record.
  bool empty_diff;
};

std::vector<Kind> gif_kinds() {
  std::vector<Kind> kinds;
  for (int colours : {2, 4, 16, 256})
    kinds.push_back({"static", single_image_gif(97, 61, colours, {}), true});
  kinds.push_back({"interlaced", single_image_gif(64, 37, 32, {}, true), true});
  // With 3 rows the second interlace pass, which starts at row 4, is empty; the coded order is
  // rows 0, 2, 1.
  kinds.push_back({"interlaced, 3 rows", single_image_gif(5, 3, 4, {}, true), true});
  TestLzwOptions b254;
  b254.block_size = 254;
  TestGif small_blocks = animation(b254, b254, b254);
  // A uniform block size of 254 is carried by unpacked.block_size, so it needs no diff.
  kinds.push_back({"animated, 254-byte blocks", small_blocks, true});
  kinds.push_back({"animated", animation({}, {}, {}), true});
  TestLzwOptions early, kept, cut, padded;
  early.clear_every = 300;
  kept.keep_full_codes = 30;
  kept.last_code = 4095;
  cut.cut_every = 41;
  padded.padding_bytes = 2;
  // The first image clears its table every 300 codes, the second cuts every 41st extendable match
  // short, and the third adds two zero bytes after the end code. One record has to hold deviations
  // from several images.
  kinds.push_back({"animated, a different habit per image", animation(early, cut, padded), false});
  kinds.push_back({"full table kept", single_image_gif(400, 300, 256, kept), false});
  return kinds;
}

TEST(GifTnf, EveryKindOfGifRoundTrips) {
  for (const Kind& kind : gif_kinds()) {
    SCOPED_TRACE(kind.name);
    GifBytes gif = build_test_gif(kind.gif);
    RoundTrip r = round_trip(gif);
    ASSERT_TRUE(r.unpacked.ok);
    EXPECT_EQ(r.unpacked.gif_length, gif.size());
    EXPECT_EQ(r.unpacked.tnf_length, r.tnf.size());
    EXPECT_EQ(std::string(r.tnf.begin(), r.tnf.begin() + 6), "TNF89a");
    ASSERT_TRUE(r.guided_ok);
    ASSERT_TRUE(r.replay_ok);
    EXPECT_TRUE(r.guided == gif);
    EXPECT_TRUE(r.replayed == gif);
    EXPECT_EQ(r.diff.size() == 0, kind.empty_diff);
  }
}

TEST(GifTnf, TnfHoldsTheRowsInDisplayOrder) {
  TestGif spec = single_image_gif(6, 10, 4, {}, true);
  GifBytes gif = build_test_gif(spec);
  RoundTrip r = round_trip(gif);
  // The image is coded in the row order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, so comparing with spec rows
  // shows that unpacking undoes the interlacing.
  ASSERT_TRUE(r.unpacked.ok);
  // Header, table, descriptor and code size byte, then 60 pixels, then the trailer.
  const size_t head = 13 + 4 * 3 + 10 + 1;
  // 36 bytes of head, 60 pixels and the trailer make 97, which leaves no room for sub-block
  // lengths or a block terminator.
  ASSERT_EQ(r.tnf.size(), head + 60 + 1);
  EXPECT_TRUE(std::equal(spec.images[0].rows.begin(), spec.images[0].rows.end(), r.tnf.begin() + head));
  EXPECT_EQ(r.tnf.back(), 0x3B);
}

TEST(GifTnf, BlockSizeFollowsTheFirstSubBlock) {
  TestLzwOptions b254;
  b254.block_size = 254;
  RoundTrip small = round_trip(build_test_gif(single_image_gif(200, 100, 256, b254)));
  EXPECT_EQ(small.unpacked.block_size, 254);
  RoundTrip normal = round_trip(build_test_gif(single_image_gif(200, 100, 256, {})));
  EXPECT_EQ(normal.unpacked.block_size, 255);
  // One image with 254-byte blocks is enough for the whole GIF.
  TestGif mixed = animation({}, b254, {});
  // 1650 noisy pixels are enough to fill a whole 254-byte block; a shorter one would not reveal
  // the limit.
  mixed.images[1].rows = test_pixels(50 * 33, 8, 99);
  mixed.images[1].width = 50;
  EXPECT_EQ(round_trip(build_test_gif(mixed)).unpacked.block_size, 254);
}

TEST(GifTnf, BytesAfterTheTrailerAreNotPartOfTheStream) {
  GifBytes gif = build_test_gif(single_image_gif(20, 20, 16, {}));
  GifBytes input = gif;
  input.insert(input.end(), {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3});
  RoundTrip r = round_trip(input);
  ASSERT_TRUE(r.unpacked.ok);
  EXPECT_EQ(r.unpacked.gif_length, gif.size());
  // Reading ahead would show here even if the reported length were right, because the source
  // counts the bytes handed out.
  EXPECT_EQ(r.bytes_read, gif.size());
  EXPECT_TRUE(r.replayed == gif);
}

TEST(GifTnf, EndCodeOnePixelEarlyUnpacksButDoesNotRebuildExactly) {
  TestLzwOptions early_end;
  // Of the 1200 pixels 1199 are coded. Unpacking and replay both report success, so only comparing
  // the bytes reveals the mismatch.
  early_end.end_one_pixel_early = true;
  GifBytes gif = build_test_gif(single_image_gif(40, 30, 16, early_end));
  RoundTrip r = round_trip(gif);
  ASSERT_TRUE(r.unpacked.ok);
  ASSERT_TRUE(r.replay_ok);
  EXPECT_FALSE(r.replayed == gif);
}

TEST(GifTnf, MalformedGifsFailCleanly) {
  const GifBytes good = build_test_gif(single_image_gif(30, 20, 16, {}));
  // Offset of the 0x2C byte: 13 bytes of header and screen fields plus 16 colours of 3 bytes give
  // 61. Relative to it, left is at 1, top at 3, and the LZW code size at 10.
  const size_t descriptor = 13 + 16 * 3;
  struct Case {
    const char* name;
    GifBytes bytes;
  };
  std::vector<Case> cases;
  GifBytes outside = good;
  outside[descriptor + 1] = 1;  // left 1 with the full width
  cases.push_back({"image beyond the screen", outside});
  GifBytes low = good;
  low[descriptor + 3] = 1;  // top 1 with the full height
  cases.push_back({"image below the screen", low});
  GifBytes thirteen = good;
  thirteen[descriptor + 10] = 12;
  cases.push_back({"13-bit codes", thirteen});
  TestLzwOptions bad;
  // The second data code becomes 31, the largest 5-bit value, while the strings have only begun to
  // be numbered from 18.
  bad.bad_code_at = 1;
  cases.push_back({"undefined code", build_test_gif(single_image_gif(30, 20, 16, bad))});
  GifBytes no_image(good.begin(), good.begin() + long(descriptor));
  no_image.push_back(0x3B);
  cases.push_back({"trailer before any image", no_image});
  cases.push_back({"no trailer", GifBytes(good.begin(), good.end() - 1)});
  // The descriptor and code size take 11 of the 20 bytes, so the cut leaves a sub-block length and
  // 8 bytes of its data.
  cases.push_back({"cut inside the image data", GifBytes(good.begin(), good.begin() + long(descriptor) + 20)});
  GifBytes stray = good;
  // Placed before the trailer, the byte sits where the next record type is expected.
  stray.insert(stray.end() - 1, 0x99);
  cases.push_back({"unknown record type", stray});
  GifBytes zero_screen = good;
  zero_screen[6] = zero_screen[7] = 0;
  cases.push_back({"screen without width", zero_screen});
  GifBytes not_gif = good;
  not_gif[0] = 'X';
  cases.push_back({"wrong signature", not_gif});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTrip r = round_trip(c.bytes);
    EXPECT_FALSE(r.unpacked.ok);
    EXPECT_LE(r.bytes_read, c.bytes.size());
  }
}

TEST(GifTnf, DamagedTnfFailsTheRebuild) {
  GifBytes gif = build_test_gif(single_image_gif(30, 20, 16, {}));
  RoundTrip r = round_trip(gif);
  ASSERT_TRUE(r.unpacked.ok);
  // The TNF has 673 bytes. The cuts remove just the trailer, end inside the 600 pixels, and leave
  // 5 bytes of the 6-byte signature.
  for (size_t cut : {size_t(1), size_t(200), r.tnf.size() - 5}) {
    GifBytes tnf(r.tnf.begin(), r.tnf.end() - long(cut));
    GifMemorySource source{tnf};
    GifBytes out;
    GifDiffRecord none;
    GifGuide guide{nullptr, &none};
    EXPECT_FALSE(gif_reencode(source.source(), {&append, &out}, 255, guide)) << "cut " << cut;
  }
}

}  // namespace
