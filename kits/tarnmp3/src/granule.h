// One granule of one channel in the main data: scale factors (part 2) and
// Huffman-coded spectrum (part 3), decoded into values that re-encode to
// exactly the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bit_io.h"
#include "frame.h"

namespace tarnmp3 {

constexpr int kScalefactorSlots = 21 + 36;  // long bands, then short band * 3 + window
constexpr int kLines = 576;
constexpr int kMaxTailBits = 4095;

struct ScalefactorLayout {
    int count = 0;
    uint8_t slot[kScalefactorSlots];
    uint8_t length[kScalefactorSlots];
};

// The scale factors a granule transmits, in bitstream order; granule 1
// leaves out the long bands that scfsi shares with granule 0.
void scalefactor_layout(const GranuleInfo& g, int granule, const uint8_t scfsi[4], ScalefactorLayout& layout);

struct GranuleValues {
    uint8_t scalefactor[kScalefactorSlots] = {};  // by slot; only transmitted slots matter
    int16_t line[kLines] = {};
    int count1_quads = 0;
    int tail_length = 0;  // bits inside part2_3_length after the last whole quadruple
    uint8_t tail[(kMaxTailBits + 7) / 8] = {};
};

struct Regions {
    int big_end;        // big_values * 2
    int region1_start;  // clipped to big_end
    int region2_start;
};

// False when big_values exceeds the spectrum.
bool granule_regions(const GranuleInfo& g, int sample_rate_index, Regions& regions);
int region_end(const Regions& regions, int region);  // region 0..2

// Decodes part2_3_length bits starting at the reader's position. False when
// the bits are no valid granule (the caller keeps them raw).
bool decode_granule(BitReader& reader, const GranuleInfo& g, int granule, const uint8_t scfsi[4],
                    int sample_rate_index, GranuleValues& values);

// Writes the granule; false when a value cannot be coded with the chosen
// tables (damaged packed data). Returns the bit count through written.
bool encode_granule(BitWriter& writer, const GranuleInfo& g, int granule, const uint8_t scfsi[4],
                    int sample_rate_index, const GranuleValues& values, size_t& written);

}  // namespace tarnmp3
