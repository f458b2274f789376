// CRC-32 (IEEE), to tell a damaged packed form from a good one after unpacking.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnjpg {

uint32_t crc32(const uint8_t* data, size_t size);

}  // namespace tarnjpg
