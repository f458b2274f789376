#pragma once
// GIF <-> TNF data. TNF data is the GIF with each image's LZW sub-blocks replaced by its
// pixel rows (display order) and the first two signature bytes replaced by "TN". Everything
// that is not LZW data is carried over byte for byte in both directions, so only the image
// data depends on the codec.
//
// Both directions work on sequential byte callbacks, so the same code serves files during a
// run and memory in tests.

#include <cstdint>
#include <vector>

#include "media/gif_lzw.h"

struct GifByteSource {
  GifReadFn read = nullptr;
  void* context = nullptr;
};

struct GifByteSink {
  GifWriteFn write = nullptr;
  void* context = nullptr;
};

struct GifUnpackResult {
  bool ok = false;
  uint64_t gif_length = 0;  // signature through trailer
  uint64_t tnf_length = 0;
  int block_size = 255;
};

// Reads one GIF from `gif` (positioned at its signature) and writes its TNF data to `tnf`.
// Every LZW code met is appended to `codes`.
GifUnpackResult gif_unpack(GifByteSource gif, GifByteSink tnf, GifCodeList& codes);

// Reads TNF data and writes the GIF it stands for, encoding each image as `guide` says:
// with a code list the diff record is filled, without one it is replayed.
bool gif_reencode(GifByteSource tnf, GifByteSink gif, int block_size, GifGuide& guide);

// The screen of one GIF: rows are made (filled with the background index) when first
// touched, so a descriptor claiming a huge screen costs nothing until images fill it.
class GifScreen {
 public:
  GifScreen(uint16_t width, uint16_t height, uint8_t background)
      : width_(width), height_(height), background_(background) {}
  uint8_t* row(uint32_t y, uint32_t x);
  bool fits(const GifImageDescriptor& image) const {
    return uint32_t(image.left) + image.width <= width_ && uint32_t(image.top) + image.height <= height_;
  }

 private:
  uint16_t width_;
  uint16_t height_;
  uint8_t background_;
  // Grown to the lowest row an image touches: a look-alike header may claim a
  // screen of 65535 rows and then fail at its first byte.
  std::vector<std::vector<uint8_t>> rows_;
};

// The row order in which an image's rows are coded: top to bottom, or the four interlace
// passes. Entries are offsets from the image's top row.
std::vector<uint32_t> gif_coding_order(uint32_t height, bool interlaced);
