// Walks the marker segments of a JPEG and interprets those that shape the
// entropy-coded data. The same walk runs over the original file when packing
// and over the stored pieces when unpacking, so both sides agree on every scan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg_structure.h"

namespace tarnjpg {

struct HeaderState {
    Frame frame;
    bool have_frame = false;
    HuffmanTable dc[4], ac[4];
    uint16_t quant[4][64] = {};
    bool quant_fixed = false;  // taken at the first scan: the tables coefficients were quantised with
    int restart_interval = 0;
};

enum class WalkStop { Scan, EndOfImage, EndOfData };

// From `pos`, interprets segments until an SOS header (pos is left at its
// end, `scan` filled), an EOI marker (pos after it) or the end of the data.
// Bytes that are no marker are skipped, as decoders do.
WalkStop walk_segments(const uint8_t* data, size_t size, size_t& pos, HeaderState& state,
                       ScanInfo& scan);

}  // namespace tarnjpg
