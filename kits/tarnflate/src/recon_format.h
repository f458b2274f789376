// Layout of the reconstruction data: a format version, the model parameters,
// a CRC of the deflate stream, then one entry per piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model_params.h"

namespace tarnflate {

constexpr uint8_t kFormatVersion = 2;
// Data written before the cost-parse family existed: the same layout, and
// containers made then must still restore.
constexpr uint8_t kFirstFormatVersion = 1;

struct ReconHeader {
    ModelParams params;
    uint32_t crc = 0;
    uint64_t pieces = 0;
};

void put_vli(std::vector<uint8_t>& out, uint64_t value);
bool get_vli(const std::vector<uint8_t>& in, size_t& pos, uint64_t& value);

void write_header(std::vector<uint8_t>& out, const ReconHeader& header);
bool read_header(const std::vector<uint8_t>& in, size_t& pos, ReconHeader& header);

}  // namespace tarnflate
