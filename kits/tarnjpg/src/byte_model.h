// Order-1 context coding of the stored pieces (headers, Exif, thumbnails):
// small next to the coefficients, but worth squeezing a little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnjpg {

void encode_bytes(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out);

// Decodes exactly `count` bytes; fails on data that runs out early.
std::vector<uint8_t> decode_bytes(const uint8_t* data, size_t size, size_t count);

}  // namespace tarnjpg
