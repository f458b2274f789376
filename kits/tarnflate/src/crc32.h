// CRC-32 (the polynomial of zlib and gzip), to check a rebuilt stream against
// the one the reconstruction data was made from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnflate {

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace tarnflate
