// A JPEG split into what we store (the pieces around the entropy-coded data,
// the scan quirks) and what we model (the coefficients), and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_structure.h"

namespace tarnjpg {

// Parses and Huffman-decodes a whole JPEG.
void read_jpeg(const uint8_t* data, size_t size, JpegLayout& layout, Coefficients& coefficients);

// Re-derives frame, scans and tables from stored pieces (the unpacking side).
void interpret_pieces(JpegLayout& layout);

// Refuses images whose coefficient arrays would be out of proportion to the
// bytes that claim to describe them; then sizes the arrays.
void allocate_coefficients(const Frame& frame, uint64_t jpeg_size, Coefficients& coefficients);

// The JPEG bytes: pieces with the re-encoded scans between them.
// `expected_size` only reserves room; beyond it the output still grows.
std::vector<uint8_t> write_jpeg(const JpegLayout& layout, Coefficients& coefficients, size_t expected_size);

}  // namespace tarnjpg
