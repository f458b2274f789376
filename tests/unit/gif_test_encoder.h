#pragma once
// An LZW encoder of its own for the GIF tests, independent of the codec under test, with
// switches that imitate the habits of real encoders (early clears, a table kept full,
// matches cut short, padding after the end code), and a builder for whole GIF files.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>


using GifBytes = std::vector<uint8_t>;


struct TestLzwOptions {
  int code_size = 2;
  int block_size = 255;
  int last_code = 4094;        // highest code given to a string before the table counts as full
  int clear_every = 0;         // clear after this many data codes (0: only when full)
  int keep_full_codes = 0;     // codes sent with a full table before the clear (no new strings)
  int cut_every = 0;           // cut every n-th extendable match one pixel short
  bool end_one_pixel_early = false;  // the last pixel is never coded
  int padding_bytes = 0;       // zero bytes after the end code
  int bad_code_at = -1;        // the n-th data code becomes one that no string has yet
};

struct TestLzwOutput {
  GifBytes sub_blocks;        // length-prefixed blocks and the terminator
  std::vector<int> codes;     // as written, clear codes included
};

class TestLzwEncoder {
 public:
  explicit TestLzwEncoder(const TestLzwOptions& o) : o_(o) {}

  TestLzwOutput encode(const std::vector<uint8_t>& pixels) {
    clear_ = 1 << o_.code_size;
    end_ = clear_ + 1;
    reset();
    put(clear_);
    const size_t count = pixels.size() - (o_.end_one_pixel_early ? 1 : 0);
    size_t i = 0;
    int data_codes = 0, extendable = 0;
    while (i < count) {
      int code = pixels[i];
      size_t j = i + 1;
      while (j < count) {
        auto it = dict_.find({code, pixels[j]});
        if (it == dict_.end()) break;
        if (o_.cut_every > 0 && ++extendable % o_.cut_every == 0) break;
        code = it->second;
        ++j;
      }
      if (data_codes == o_.bad_code_at) code = (1 << width_) - 1;
      put(code);
      ++data_codes;
      if (j < count) {
        if (next_ <= o_.last_code) {
          dict_[{code, pixels[j]}] = next_++;
          if (o_.clear_every > 0 && data_codes % o_.clear_every == 0) put_clear();
        } else if (++full_codes_ > o_.keep_full_codes) {
          put_clear();
        }
      }
      i = j;
    }
    put(end_);
    flush();
    return std::move(out_);
  }

 private:
  void put_clear() {
    put(clear_);
    reset();
  }
  void reset() {
    dict_.clear();
    next_ = end_ + 1;
    width_ = o_.code_size + 1;
    full_codes_ = 0;
  }
  // The width grows once a code no longer fits, one code late as decoders expect.
  void put(int code) {
    out_.codes.push_back(code);
    acc_ |= uint64_t(code) << bits_;
    bits_ += width_;
    while (bits_ >= 8) byte(uint8_t(acc_)), acc_ >>= 8, bits_ -= 8;
    if (code != clear_ && next_ >= (1 << width_) && width_ < 12) ++width_;
  }
  void byte(uint8_t b) {
    block_.push_back(b);
    if (int(block_.size()) == o_.block_size) emit_block();
  }
  void emit_block() {
    out_.sub_blocks.push_back(uint8_t(block_.size()));
    out_.sub_blocks.insert(out_.sub_blocks.end(), block_.begin(), block_.end());
    block_.clear();
  }
  void flush() {
    if (bits_ > 0) byte(uint8_t(acc_));
    for (int k = 0; k < o_.padding_bytes; ++k) byte(0);
    if (!block_.empty()) emit_block();
    out_.sub_blocks.push_back(0);
  }

  TestLzwOptions o_;
  std::map<std::pair<int, int>, int> dict_;
  int clear_ = 0, end_ = 0, next_ = 0, width_ = 0, full_codes_ = 0;
  uint64_t acc_ = 0;
  int bits_ = 0;
  GifBytes block_;
  TestLzwOutput out_;
};

// Pixels with both runs and noise, so that strings of every length occur.
inline std::vector<uint8_t> test_pixels(size_t count, int colours, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(count);
  uint8_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (rng() % 4 == 0) value = uint8_t(rng() % uint32_t(colours));
    p[i] = value;
  }
  return p;
}

struct TestGifImage {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int local_colours = 0;            // 0: uses the global table
  std::vector<uint8_t> rows;        // display order
  TestLzwOptions lzw;
  bool with_control_extension = false;
};

inline void put_le16(GifBytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

inline void put_colour_table(GifBytes& out, int colours) {
  for (int k = 0; k < colours; ++k) {
    out.push_back(uint8_t(k * 3));
    out.push_back(uint8_t(k * 5));
    out.push_back(uint8_t(k * 7));
  }
}

inline int table_bits(int colours) {
  int bits = 1;
  while ((1 << bits) < colours) ++bits;
  return bits;
}

// The rows of an image in the order they are coded.
inline std::vector<uint8_t> coding_order_pixels(const TestGifImage& image) {
  if (!image.interlaced) return image.rows;
  std::vector<uint8_t> out;
  static constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = start[pass]; y < image.height; y += step[pass])
      out.insert(out.end(), image.rows.begin() + y * image.width, image.rows.begin() + (y + 1) * image.width);
  return out;
}

struct TestGif {
  uint16_t width = 0, height = 0;
  int global_colours = 0;
  uint8_t background = 0;
  std::vector<TestGifImage> images;
  bool comment = false;
};

inline GifBytes build_test_gif(const TestGif& gif, std::vector<std::vector<int>>* codes = nullptr) {
  GifBytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put_le16(out, gif.width);
  put_le16(out, gif.height);
  out.push_back(gif.global_colours ? uint8_t(0xF0 | (table_bits(gif.global_colours) - 1)) : 0x70);
  out.push_back(gif.background);
  out.push_back(0);
  if (gif.global_colours) put_colour_table(out, gif.global_colours);
  if (gif.comment) {
    const char text[] = "made for a test";
    out.insert(out.end(), {0x21, 0xFE, uint8_t(sizeof text - 1)});
    out.insert(out.end(), text, text + sizeof text - 1);
    out.push_back(0);
  }
  for (const TestGifImage& image : gif.images) {
    if (image.with_control_extension) out.insert(out.end(), {0x21, 0xF9, 4, 4, 10, 0, 0, 0});
    out.push_back(0x2C);
    put_le16(out, image.left);
    put_le16(out, image.top);
    put_le16(out, image.width);
    put_le16(out, image.height);
    uint8_t packed = image.interlaced ? 0x40 : 0;
    if (image.local_colours) packed |= uint8_t(0x80 | (table_bits(image.local_colours) - 1));
    out.push_back(packed);
    if (image.local_colours) put_colour_table(out, image.local_colours);
    out.push_back(uint8_t(image.lzw.code_size));
    TestLzwOutput lzw = TestLzwEncoder(image.lzw).encode(coding_order_pixels(image));
    out.insert(out.end(), lzw.sub_blocks.begin(), lzw.sub_blocks.end());
    if (codes) codes->push_back(lzw.codes);
  }
  out.push_back(0x3B);
  return out;
}

// One image covering the whole screen.
inline TestGif single_image_gif(uint16_t width, uint16_t height, int colours, TestLzwOptions lzw,
                                bool interlaced = false, uint32_t seed = 1) {
  TestGif gif;
  gif.width = width;
  gif.height = height;
  gif.global_colours = colours;
  TestGifImage image;
  image.width = width;
  image.height = height;
  image.interlaced = interlaced;
  lzw.code_size = std::max(2, table_bits(colours));
  image.lzw = lzw;
  image.rows = test_pixels(size_t(width) * height, colours, seed);
  gif.images.push_back(image);
  return gif;
}
