// The packed form: magic, format version, size and CRC of the JPEG, the
// stored pieces and scan quirks, then one coded string per coefficient band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnjpg {

constexpr uint8_t kPackedMagic[4] = {'T', 'J', 'P', 'K'};
constexpr uint8_t kPackedVersion = 4;

// A JPEG whose packed form would expand beyond this ratio is not believed.
constexpr uint64_t kMaxExpansion = 1024;

bool looks_packed(const uint8_t* data, size_t size);

// Packs and checks that unpacking gives the input back.
std::vector<uint8_t> pack_jpeg(const uint8_t* data, size_t size, unsigned threads);

// `max_output` bounds the JPEG size the packed data may claim (0: no bound
// beyond the expansion ratio).
std::vector<uint8_t> unpack_jpeg(const uint8_t* data, size_t size, unsigned threads, uint64_t max_output = 0);

}  // namespace tarnjpg
