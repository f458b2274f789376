/*
 * Lets image data travel as a bitmap: a mode is picked from the image size and data length, a
 * matching header is built, and padded rows can be read back into tight ones. The mode decides
 * header size and row length, and the row length decides the padding, so writer and reader must
 * derive these through the same functions. No state is kept between calls.
 */
#include "formats/pdf_bmp.h"

#include <algorithm>

namespace {
void put_le32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<unsigned char>(v >> (8 * k));
}
void put_le16(std::vector<unsigned char>& out, size_t at, uint16_t v) {
  out[at] = static_cast<unsigned char>(v);
  out[at + 1] = static_cast<unsigned char>(v >> 8);
}
}  // namespace

PdfBmpMode choose_pdf_bmp_mode(const PdfImageSize& size, uint64_t decompressed_length) {
  if (size.bits_per_component != 8 || size.width <= 0 || size.height <= 0) return PdfBmpMode::none;
  // Exact 64-bit products: a wrapped product could match a length the rows
  // do not actually cover.
  const uint64_t pixels = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height);
  // Rows are counted without padding: 100 x 50 pixels give gray8 at 5000 bytes and rgb24 at 15000,
  // while 5001 bytes give none.
  if (pixels == decompressed_length) return PdfBmpMode::gray8;
  if (pixels * 3 == decompressed_length) return PdfBmpMode::rgb24;
  return PdfBmpMode::none;
}

uint64_t bmp_header_size(PdfBmpMode mode) {
  switch (mode) {
    case PdfBmpMode::gray8: return bmp_header_size_gray8;
    case PdfBmpMode::rgb24: return bmp_header_size_rgb24;
    default: return 0;
  }
}

uint64_t bmp_row_length(PdfBmpMode mode, uint64_t width) {
  return mode == PdfBmpMode::rgb24 ? 3 * width : width;
}

std::vector<unsigned char> build_bmp_header(PdfBmpMode mode, uint32_t width, uint32_t height) {
  const uint64_t data_offset = bmp_header_size(mode);
  const uint64_t row = bmp_row_length(mode, width);
  // Rows are filled to a multiple of four: 5 rgb24 pixels make 15 bytes plus 1, so two rows take
  // 32 and the file size field holds 54 + 32 = 86.
  const uint64_t image_size = (row + bmp_row_padding(row)) * height;
  std::vector<unsigned char> h(data_offset, 0);
  h[0] = 'B';
  h[1] = 'M';
  put_le32(h, 2, static_cast<uint32_t>(data_offset + image_size));
  put_le32(h, 10, static_cast<uint32_t>(data_offset));
  put_le32(h, 14, 40);
  put_le32(h, 18, width);
  put_le32(h, 22, height);
  put_le16(h, 26, 1);
  put_le16(h, 28, mode == PdfBmpMode::rgb24 ? 24 : 8);
  put_le32(h, 34, static_cast<uint32_t>(image_size));
  return h;
}

uint32_t bmp_header_width(const unsigned char* header) {
  // The top byte is widened first, since shifting it as an int could reach the sign bit.
  return header[18] | (header[19] << 8) | (header[20] << 16) | (static_cast<uint32_t>(header[21]) << 24);
}

bool read_padded_rows(const std::function<size_t(unsigned char*, size_t)>& read, uint64_t length,
                      uint64_t row_length, uint64_t padding, std::vector<unsigned char>& out) {
  out.clear();
  // Treats the data as one row; with 0 left in place, want would stay 0 and out would never grow.
  if (row_length == 0) row_length = length;
  // Grows with the data actually read, so a forged length fails on the
  // missing bytes instead of reserving them up front.
  std::vector<unsigned char> piece(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)));
  unsigned char scratch[4];
  uint64_t in_row = 0;
  while (out.size() < length) {
    const uint64_t want = std::min({row_length - in_row, length - out.size(), uint64_t(piece.size())});
    const size_t got = read(piece.data(), static_cast<size_t>(want));
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < want) return false;
    in_row += got;
    if (in_row == row_length) {
      in_row = 0;
      // Padding must fit the 4-byte scratch. If it is missing after the last row, the result is
      // still true, because out already holds all the data.
      if (padding != 0 && read(scratch, padding) < padding) return out.size() == length;
    }
  }
  return true;
}
