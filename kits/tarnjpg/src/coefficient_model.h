// Context-modelled arithmetic coding of the quantised DCT coefficients. The
// image is cut into horizontal bands of MCU rows, each coded as a stream of
// its own so that bands can be packed and unpacked in parallel; the cut does
// not depend on the number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg_structure.h"

namespace tarnjpg {

struct BandPlan {
    int mcu_rows_per_band = 0;
    int band_count = 0;
};

BandPlan plan_bands(const Frame& frame);

// One coded byte string per band, under the frame and tables an unpack
// derives from the stored pieces. The model decides `original` into
// `decoded` and each band is checked to decode to the same decisions as it
// is written, so `decoded` is what an unpack of the bands gives.
std::vector<std::vector<uint8_t>> encode_coefficients(const Frame& frame, const uint16_t quant[4][64],
                                                      Coefficients& original, Coefficients& decoded,
                                                      unsigned threads);

struct BandData {
    const uint8_t* data;
    size_t size;
};

// `format`: the packed format version the bands were coded in.
void decode_coefficients(const Frame& frame, const uint16_t quant[4][64], const std::vector<BandData>& bands,
                         Coefficients& coefficients, unsigned threads, int format);

}  // namespace tarnjpg
