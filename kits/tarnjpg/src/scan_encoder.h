// Huffman encoding of one scan from the coefficient arrays, with the habits of
// the common encoder (libjpeg) for end-of-band runs and padding.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg_structure.h"

namespace tarnjpg {

void encode_scan(const Frame& frame, const ScanInfo& scan, Coefficients& coefficients,
                 const ScanQuirks& quirks, std::vector<uint8_t>& out);

}  // namespace tarnjpg
