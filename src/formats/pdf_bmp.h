#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "formats/pdf_dictionary.h"

// Image streams of a PDF are stored as bitmaps so that the body compressor
// sees rows it knows how to model.
enum class PdfBmpMode { none, gray8, rgb24 };

constexpr uint64_t bmp_header_size_gray8 = 1078;  // headers and 256-entry colour table
constexpr uint64_t bmp_header_size_rgb24 = 54;

// The mode whose pixel count matches the decompressed length exactly.
PdfBmpMode choose_pdf_bmp_mode(const PdfImageSize& size, uint64_t decompressed_length);

uint64_t bmp_header_size(PdfBmpMode mode);
uint64_t bmp_row_length(PdfBmpMode mode, uint64_t width);
inline uint64_t bmp_row_padding(uint64_t row_length) { return (0 - row_length) & 3; }

std::vector<unsigned char> build_bmp_header(PdfBmpMode mode, uint32_t width, uint32_t height);
// Width field of a header written by build_bmp_header.
uint32_t bmp_header_width(const unsigned char* header);

// Reads `length` bytes of rows of `row_length` bytes, each followed by
// `padding` bytes that are dropped. `read` returns the bytes it delivered.
// False when the source ran dry before `length` bytes came in.
bool read_padded_rows(const std::function<size_t(unsigned char*, size_t)>& read, uint64_t length,
                      uint64_t row_length, uint64_t padding, std::vector<unsigned char>& out);
