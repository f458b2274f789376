// What the parser learns about a JPEG: its frame, its scans with the tables
// in force for each, and the byte pieces between the entropy-coded segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "huffman_table.h"
#include "zeroed_array.h"

namespace tarnjpg {

struct FrameComponent {
    int id = 0;
    int h = 1, v = 1;
    int quant_table = 0;
    int blocks_w = 0, blocks_h = 0;  // padded to whole MCUs
    int coded_w = 0, coded_h = 0;    // blocks a single-component scan visits
};

struct Frame {
    int marker = 0;
    bool progressive = false;
    int width = 0, height = 0;
    int component_count = 0;
    FrameComponent components[4];
    int hmax = 1, vmax = 1;
    int mcus_x = 0, mcus_y = 0;

    size_t total_blocks() const {
        size_t total = 0;
        for (int c = 0; c < component_count; ++c)
            total += size_t(components[c].blocks_w) * size_t(components[c].blocks_h);
        return total;
    }
};

struct ScanInfo {
    int component_count = 0;
    int component_index[4] = {};
    HuffmanTable dc[4];  // the table each scan component uses, copied at SOS
    HuffmanTable ac[4];
    int ss = 0, se = 63, ah = 0, al = 0;
    int restart_interval = 0;
};

// Quantised DCT coefficients, 64 per block in zig-zag order, blocks row by row.
struct Coefficients {
    ZeroedArray<int16_t> component[4];
    int16_t* block(const Frame& frame, int c, int bx, int by) {
        return component[c].data() + (size_t(by) * frame.components[c].blocks_w + bx) * 64;
    }
};

// How the file's encoder left each entropy-coded segment where our encoder
// would act otherwise.
struct ScanQuirks {
    std::vector<std::pair<uint32_t, uint8_t>> padding;  // (interval, padding bits) unless all ones
};

struct JpegLayout {
    Frame frame;
    uint16_t quant[4][64] = {};  // zig-zag order, as the file's DQT gives them
    std::vector<std::vector<uint8_t>> pieces;  // bytes before scan 0, between scans, after the last
    std::vector<ScanInfo> scans;
    std::vector<ScanQuirks> quirks;
};

}  // namespace tarnjpg
