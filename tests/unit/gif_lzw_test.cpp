/*
 * Tests the GIF LZW decoder and the guided encoder byte for byte against the output of a test
 * encoder. Decoding gives the pixels and the list of codes the source used. Encoding those pixels
 * with the code list fills a diff record with the places where the source departs from the
 * writer's own choices; encoding them with only that record must give the same bytes again. The
 * scan therefore has to come before the replay.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "gif_memory_source.h"
#include "gif_test_encoder.h"
#include "media/gif_lzw.h"

namespace {


// Output sink for GifWriter, which passes the object back as `context`. While `on` is false the
// bytes are dropped but still reported as written, so the writer carries on without an error.
struct Capture {
  GifBytes bytes;
  bool on = false;
  static size_t write(void* context, const uint8_t* bytes, size_t count) {
    auto& self = *static_cast<Capture*>(context);
    if (self.on) self.bytes.insert(self.bytes.end(), bytes, bytes + count);
    return count;
  }
};

// `ok` stays false on each early return, and `pixels` may then be partly filled. `codes` is what a
// later scan uses as its guide.
struct Decoded {
  bool ok = false;
  std::vector<uint8_t> pixels;  // coding order
  GifCodeList codes;
};

// Decodes the single image of `gif` row by row, starting from `initial` pixel values.
Decoded decode_first_image(const GifBytes& gif, uint8_t initial = 0) {
  Decoded out;
  GifMemorySource source{gif};
  GifReader reader;
  GifRecordType type;
  // The reader is a stream, so the calls must follow the order of the file: open, screen, record
  // type, image descriptor and then the rows from top to bottom.
  if (!gif_open_read(reader, &GifMemorySource::read, &source) || !gif_read_screen(reader)) return out;
  do {
    if (!gif_read_record_type(reader, type)) return out;
  } while (type != GifRecordType::image);
  if (!gif_read_image(reader)) return out;
  // A pixel the decoder never writes keeps `initial`, which lets a test tell it from a decoded
  // one.
  out.pixels.assign(size_t(reader.image.width) * reader.image.height, initial);
  for (uint32_t y = 0; y < reader.image.height; ++y)
    if (!gif_read_line(reader, out.pixels.data() + y * reader.image.width, 0, out.codes)) return out;
  out.ok = true;
  return out;
}

// `sub_blocks` holds the length-prefixed data and its zero terminator, without the code size byte
// in front of it.
struct Encoded {
  bool ok = false;
  GifBytes sub_blocks;
  uint8_t code_size_byte = 0;
};

// Writes a one-image GIF and keeps only the image's coded data. A `code_size` of 0 leaves the
// choice to the colour table. The guide either records into its diff or replays from it, depending
// on whether it has source codes.
Encoded encode_image(std::vector<uint8_t> pixels, uint16_t width, uint16_t height, int colours,
                     GifGuide& guide, int block_size = 255, int code_size = 0) {
  Encoded out;
  Capture capture;
  GifWriter writer;
  // The table is all black, as only its number of colours matters for the coding.
  std::vector<uint8_t> rgb(size_t(colours) * 3);
  auto table = gif_make_color_table(colours, rgb.data());
  GifImageDescriptor image;
  image.width = width;
  image.height = height;
  if (!gif_open_write(writer, &Capture::write, &capture, block_size) ||
      !gif_put_screen(writer, width, height, 8, 0, 0, table))
    return out;
  capture.on = true;
  capture.bytes.clear();
  if (!gif_put_image(writer, image, guide, code_size)) return out;
  // The code size is the last byte gif_put_image() writes. It is taken out and the capture
  // emptied, so that only sub-blocks collect from here on.
  out.code_size_byte = capture.bytes.back();
  capture.bytes.clear();
  for (uint32_t y = 0; y < height; ++y)
    if (!gif_put_line(writer, pixels.data() + y * width, width, guide)) return out;
  // Copied before the writer is closed, so that nothing written on closing gets into the
  // comparison.
  out.sub_blocks = capture.bytes;
  out.ok = gif_close_write(writer);
  return out;
}

// Walks a separate replay over the same bytes, which leaves the position of `diff` itself
// untouched. current() comes back empty at the end of the record and ends the loop.
std::vector<int> kinds_of(const GifDiffRecord& diff) {
  std::vector<int> kinds;
  GifDiffRecord replay = GifDiffRecord::for_replay(diff.bytes.data(), diff.size());
  while (auto entry = replay.current()) {
    kinds.push_back(entry->kind);
    replay.skip();
  }
  return kinds;
}

TEST(GifLzwDecode, RowsAndCodesMatchTheSource) {
  struct Case { uint16_t width, height; int colours; };
  // The sizes run from a single pixel to 320 by 240, and the colours from 2 to 256, so both the
  // smallest and the largest code size are decoded.
  for (Case c : {Case{1, 1, 2}, Case{7, 5, 2}, Case{64, 64, 4}, Case{200, 150, 16}, Case{320, 240, 256}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " colours " << c.colours);
    std::vector<std::vector<int>> codes;
    TestGif spec = single_image_gif(c.width, c.height, c.colours, {});
    GifBytes gif = build_test_gif(spec, &codes);
    Decoded decoded = decode_first_image(gif);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.pixels, spec.images[0].rows);
    // The end code follows the last pixel and is never read.
    std::vector<int> expected(codes[0].begin(), codes[0].end() - 1);
    EXPECT_EQ(std::vector<int>(decoded.codes.codes.begin(), decoded.codes.codes.end()), expected);
  }
}

TEST(GifLzwDecode, EndCodeOnePixelEarlyKeepsThatPixel) {
  TestLzwOptions lzw;
  lzw.end_one_pixel_early = true;
  TestGif spec = single_image_gif(30, 20, 16, lzw);
  Decoded decoded = decode_first_image(build_test_gif(spec), 9);
  ASSERT_TRUE(decoded.ok);
  std::vector<uint8_t> expected = spec.images[0].rows;
  // The source ends before its last pixel. Decoding still succeeds and leaves the 9 that was
  // filled in beforehand.
  expected.back() = 9;
  EXPECT_EQ(decoded.pixels, expected);
}

TEST(GifLzwDecode, DamagedDataFails) {
  struct Case {
    const char* name;
    TestLzwOptions lzw;
    int code_size_byte;  // -1 keeps the encoder's
    size_t cut;          // bytes dropped before the trailer and terminator
  };
  TestLzwOptions bad;
  bad.bad_code_at = 1;
  TestLzwOptions early_end;
  early_end.end_one_pixel_early = true;
  const Case cases[] = {
      {"undefined code", bad, -1, 0},
      {"13-bit codes", {}, 12, 0},
      {"code size far beyond any code width", {}, 200, 0},
      {"data cut short", {}, -1, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGif spec = single_image_gif(60, 40, 16, c.lzw);
    GifBytes gif = build_test_gif(spec);
    // The header and screen descriptor take 13 bytes, the 16-colour table 48 and the image
    // descriptor 10, which puts the code size at index 71. The assertion below guards this sum: 16
    // colours need 4 bits.
    const size_t code_size_at = 13 + 16 * 3 + 10;
    ASSERT_EQ(gif[code_size_at], 4);
    // A code size of 12 would start with 13-bit codes, but GIF codes have at most 12 bits.
    if (c.code_size_byte >= 0) gif[code_size_at] = uint8_t(c.code_size_byte);
    // The last two bytes are the block terminator and the trailer. They stay, so the file still
    // ends properly and only image data is lost.
    if (c.cut) gif.erase(gif.end() - long(c.cut) - 2, gif.end() - 2);
    EXPECT_FALSE(decode_first_image(gif).ok);
  }
  // An end code is only accepted in place of the very last pixel.
  TestGif two_images = single_image_gif(60, 40, 16, early_end);
  two_images.images[0].height = 39;
  two_images.images[0].rows.resize(60 * 39);
  GifBytes gif = build_test_gif(two_images);
  gif[13 + 16 * 3 + 8] = 40;  // the descriptor now claims one row more than was coded
  EXPECT_FALSE(decode_first_image(gif).ok);
}

// The listed kinds are a limit and not a checklist: at least one entry must appear and each must
// be of a listed kind, but a listed kind may be absent.
struct Habit {
  const char* name;
  TestLzwOptions lzw;
  std::vector<int> allowed_kinds;  // empty: the diff record must be empty
};

std::vector<Habit> habits() {
  std::vector<Habit> list;
  // This is how the writer itself codes, so a source with this habit leaves nothing to record.
  list.push_back({"greedy, clear when full", {}, {}});
  TestLzwOptions one_more;
  // 4095 is the largest code that fits in 12 bits.
  one_more.last_code = 4095;
  list.push_back({"uses code 4095 before clearing", one_more, {1}});
  TestLzwOptions early;
  early.clear_every = 700;
  list.push_back({"early clears", early, {0}});
  TestLzwOptions kept;
  kept.keep_full_codes = 40;
  list.push_back({"keeps a full table", kept, {1, 2}});
  TestLzwOptions cut;
  // A match cut short sends a code for fewer pixels than the greedy choice would, so the record
  // has to name the code itself.
  cut.cut_every = 97;
  list.push_back({"cuts matches short", cut, {2}});
  TestLzwOptions padded;
  padded.padding_bytes = 1;
  list.push_back({"pads after the end code", padded, {3}});
  return list;
}

TEST(GifLzwGuidedEncode, EachHabitGivesItsEntriesAndReplaysWithoutCodes) {
  for (const Habit& habit : habits()) {
    // 4 and 256 colours give code sizes 2 and 8, the two ends of the range for GIF.
    for (int colours : {4, 256}) {
      SCOPED_TRACE(testing::Message() << habit.name << ", colours " << colours);
      TestGif spec = single_image_gif(300, 200, colours, habit.lzw);
      TestLzwOutput source = TestLzwEncoder(spec.images[0].lzw).encode(spec.images[0].rows);
      Decoded decoded = decode_first_image(build_test_gif(spec));
      ASSERT_TRUE(decoded.ok);

      GifDiffRecord diff;
      // First pass: the source's codes steer the encoder, and `diff` collects each departure from
      // its own choices.
      GifGuide scan{&decoded.codes, &diff};
      Encoded guided = encode_image(decoded.pixels, 300, 200, colours, scan);
      ASSERT_TRUE(guided.ok);
      EXPECT_TRUE(guided.sub_blocks == source.sub_blocks);

      std::vector<int> kinds = kinds_of(diff);
      if (habit.allowed_kinds.empty()) {
        EXPECT_EQ(diff.size(), 0u);
      } else {
        EXPECT_FALSE(kinds.empty());
        for (int kind : kinds)
          EXPECT_NE(std::find(habit.allowed_kinds.begin(), habit.allowed_kinds.end(), kind),
                    habit.allowed_kinds.end())
              << "kind " << kind;
      }

      // Second pass: there are no source codes now, as when restoring. The pixels and the diff
      // record alone must bring back the same sub-blocks.
      GifDiffRecord replay = GifDiffRecord::for_replay(diff.bytes.data(), diff.size());
      GifGuide restore{nullptr, &replay};
      Encoded replayed = encode_image(decoded.pixels, 300, 200, colours, restore);
      ASSERT_TRUE(replayed.ok);
      EXPECT_TRUE(replayed.sub_blocks == source.sub_blocks);
    }
  }
}

TEST(GifLzwGuidedEncode, EntryCountsFollowTheSource) {
  // One early clear entry per clear code the source sent before its table filled.
  TestLzwOptions early;
  early.clear_every = 500;
  TestGif spec = single_image_gif(100, 100, 16, early);
  std::vector<std::vector<int>> codes;
  Decoded decoded = decode_first_image(build_test_gif(spec, &codes));
  ASSERT_TRUE(decoded.ok);
  GifDiffRecord diff;
  GifGuide scan{&decoded.codes, &diff};
  ASSERT_TRUE(encode_image(decoded.pixels, 100, 100, 16, scan).ok);
  // With 16 colours the clear code is 16. The search skips the first code, because the clear that
  // opens the stream isn't an early one.
  const long clears = std::count(codes[0].begin() + 1, codes[0].end(), 16);
  EXPECT_GT(clears, 0);
  // An early clear entry takes five bytes: one for the kind and four for the code counter.
  EXPECT_EQ(diff.size(), size_t(clears) * 5);
}

TEST(GifLzwEncode, SubBlocksHoldTheBlockSize) {
  for (int block_size : {254, 255}) {
    TestLzwOptions lzw;
    lzw.block_size = block_size;
    TestGif spec = single_image_gif(200, 100, 256, lzw);
    GifDiffRecord diff;
    // Without source codes and with an empty record, the encoder follows its own choices
    // throughout.
    GifGuide restore{nullptr, &diff};
    Encoded out = encode_image(spec.images[0].rows, 200, 100, 256, restore, block_size);
    ASSERT_TRUE(out.ok);
    size_t at = 0, blocks = 0;
    while (out.sub_blocks[at] != 0) {
      const size_t length = out.sub_blocks[at];
      // The byte after this block is the next length, and 0 there means this block is the last.
      // Only the last one may be shorter than the block size.
      const bool last = out.sub_blocks[at + 1 + length] == 0;
      if (!last) {
        EXPECT_EQ(length, size_t(block_size));
      }
      at += 1 + length;
      ++blocks;
    }
    EXPECT_GT(blocks, 2u);
    // The loop stops on the terminator, so this shows that nothing follows it.
    EXPECT_EQ(at + 1, out.sub_blocks.size());
    EXPECT_TRUE(out.sub_blocks == TestLzwEncoder(spec.images[0].lzw).encode(spec.images[0].rows).sub_blocks);
  }
}

TEST(GifLzwEncode, TwoColourImagesUseCodeSizeTwoAndMaskPixels) {
  GifDiffRecord diff;
  GifGuide restore{nullptr, &diff};
  std::vector<uint8_t> pixels = {5, 1, 0, 7, 1, 1};
  Encoded out = encode_image(pixels, 3, 2, 2, restore);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.code_size_byte, 2);
  TestLzwOptions lzw;
  // Two colours would fit in one bit, but GIF starts at code size 2. Pixels are masked to those
  // two bits: 5 becomes 1 and 7 becomes 3.
  EXPECT_TRUE(out.sub_blocks == TestLzwEncoder(lzw).encode({1, 1, 0, 3, 1, 1}).sub_blocks);
}

TEST(GifLzwEncode, SourceCodeSizeOtherThanTheTableIsFollowed) {
  // A 16-colour table coded with minimum code size 8, as some encoders always do.
  TestLzwOptions lzw;
  lzw.code_size = 8;
  std::vector<uint8_t> pixels = test_pixels(50 * 30, 16, 3);
  GifBytes source = TestLzwEncoder(lzw).encode(pixels).sub_blocks;
  GifDiffRecord none;
  GifGuide restore{nullptr, &none};
  // The table alone gives code size 4 and so 5-bit codes at the start, while the source begins
  // with 9 bits.
  Encoded by_table = encode_image(pixels, 50, 30, 16, restore);
  EXPECT_FALSE(by_table.sub_blocks == source);
  // A record carries its own code counter and position, so each encoding gets a fresh one.
  GifDiffRecord none2;
  GifGuide restore2{nullptr, &none2};
  Encoded by_source = encode_image(pixels, 50, 30, 16, restore2, 255, 8);
  EXPECT_EQ(by_source.code_size_byte, 8);
  EXPECT_TRUE(by_source.sub_blocks == source);
}

TEST(GifDiffRecord, EntriesAreBigEndianWithKindSizedLengths) {
  GifDiffRecord diff;
  diff.append(GifDiffKind::early_clear, 0x01020304);
  diff.append(GifDiffKind::early_code, 7, 0x0A0B);
  // The first entry takes five bytes. The second has kind 2 and adds a four-byte code after its
  // counter, which makes nine.
  EXPECT_EQ(diff.bytes, (GifBytes{0, 1, 2, 3, 4, 2, 0, 0, 0, 7, 0, 0, 0x0A, 0x0B}));
  GifDiffRecord replay = GifDiffRecord::for_replay(diff.bytes.data(), diff.size());
  replay.code_counter = 0x01020304;
  // An entry is due only when both the code counter and the kind agree with it.
  EXPECT_TRUE(replay.due(GifDiffKind::early_clear));
  EXPECT_FALSE(replay.due(GifDiffKind::kept_full_table));
  replay.skip();
  replay.code_counter = 7;
  ASSERT_TRUE(replay.current());
  EXPECT_EQ(replay.current()->code, 0x0A0Bu);
  replay.skip();
  EXPECT_FALSE(replay.current());
  // An entry cut off by the end of the record is never due and never read past the end.
  GifDiffRecord cut = GifDiffRecord::for_replay(diff.bytes.data(), 8);
  cut.skip();
  EXPECT_FALSE(cut.current());
}

TEST(GifLzwWriter, RefusesImagesWithoutAnyTableAndASecondScreen) {
  Capture capture;
  GifWriter writer;
  GifDiffRecord diff;
  GifGuide guide{nullptr, &diff};
  ASSERT_TRUE(gif_open_write(writer, &Capture::write, &capture, 255));
  ASSERT_TRUE(gif_put_screen(writer, 4, 4, 8, 0, 0, std::nullopt));
  EXPECT_FALSE(gif_put_screen(writer, 4, 4, 8, 0, 0, std::nullopt));
  GifImageDescriptor image;
  image.width = image.height = 4;
  // Neither the screen nor the image has a colour table, so there is nothing to take a code size
  // from.
  EXPECT_FALSE(gif_put_image(writer, image, guide));
  uint8_t rgb[9] = {};
  // GIF colour tables hold a power of two of entries, which 3 is not.
  EXPECT_FALSE(gif_make_color_table(3, rgb));
}

}  // namespace
