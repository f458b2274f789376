// Huffman decoding of one scan into the coefficient arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_structure.h"

namespace tarnjpg {

// Decodes the entropy-coded data that starts at data[pos] and returns the
// offset just past the bytes it used; the caller keeps what follows as plain
// bytes. Padding that differs from our encoder's is recorded in `quirks`.
size_t decode_scan(const uint8_t* data, size_t size, size_t pos, const Frame& frame,
                   const ScanInfo& scan, Coefficients& coefficients, ScanQuirks& quirks);

}  // namespace tarnjpg
