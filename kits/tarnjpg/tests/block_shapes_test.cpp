// The coefficient model on blocks of chosen shapes: every way the current
// format splits a block's coefficients into decisions (whether it holds any
// AC, the interior count below and beyond its expected range, where each
// line ends) must come back as coded, among quiet and among busy neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "coefficient_model.h"
#include "jpeg_error.h"
#include "packed_format.h"

namespace {

using tarnjpg::Coefficients;
using tarnjpg::Frame;

// The zig-zag indices of the interior (row and column >= 1), the first row's
// and the first column's AC coefficients.
struct Positions {
    std::vector<int> interior, row, column;
    Positions() {
        static const int natural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
        int at[64];
        for (int k = 0; k < 64; ++k) at[natural[k]] = k;
        for (int k = 0; k < 64; ++k)
            if (natural[k] >> 3 && natural[k] & 7) interior.push_back(k);
        for (int j = 1; j < 8; ++j) {
            row.push_back(at[j]);
            column.push_back(at[j * 8]);
        }
    }
};
const Positions kPositions;

// Interior non-zeros (the first `interior` in zig-zag order), and the last
// non-zero of the first row and column (0: the line is empty); every other
// line position holds a non-zero too where `full_lines`.
struct Shape {
    int interior, row_last, column_last;
    bool full_lines;
};

const Shape kShapes[] = {
    {0, 0, 0, false},  {0, 1, 0, false},  {0, 0, 1, false},  {0, 7, 0, false},  {0, 0, 7, false},
    {0, 2, 6, false},  {0, 6, 3, true},   {0, 7, 7, true},   {1, 0, 0, false},  {3, 7, 0, false},
    {4, 0, 0, false},  {5, 1, 1, false},  {15, 0, 0, false}, {16, 4, 4, false}, {17, 7, 7, true},
    {31, 0, 2, false}, {32, 3, 0, false}, {33, 0, 0, false}, {48, 7, 7, false}, {49, 7, 7, true},
};
constexpr int kShapeCount = int(sizeof(kShapes) / sizeof(kShapes[0]));

class Filler {
public:
    void fill(int16_t* block, const Shape& shape) {
        for (int k = 0; k < 64; ++k) block[k] = 0;
        block[0] = int16_t(value(300));
        for (int i = 0; i < shape.interior; ++i) block[kPositions.interior[size_t(i)]] = int16_t(nonzero(40));
        fill_line(block, kPositions.row, shape.row_last, shape.full_lines);
        fill_line(block, kPositions.column, shape.column_last, shape.full_lines);
    }
    uint32_t next() { return state_ = state_ * 1103515245u + 12345u; }

private:
    void fill_line(int16_t* block, const std::vector<int>& line, int last, bool full) {
        for (int j = 1; j < last; ++j)
            if (full || next() % 3 == 0) block[line[size_t(j - 1)]] = int16_t(nonzero(60));
        if (last) block[line[size_t(last - 1)]] = int16_t(nonzero(60));
    }
    int value(int range) { return int((next() >> 8) % uint32_t(2 * range + 1)) - range; }
    int nonzero(int range) {
        int v = value(range);
        return v ? v : 1;
    }
    uint32_t state_ = 1;
};

Frame make_frame(int blocks_w, int blocks_h, bool color) {
    Frame frame;
    frame.marker = 0xC0;
    frame.component_count = color ? 3 : 1;
    frame.hmax = frame.vmax = color ? 2 : 1;
    frame.mcus_x = blocks_w / frame.hmax;
    frame.mcus_y = blocks_h / frame.vmax;
    frame.width = blocks_w * 8;
    frame.height = blocks_h * 8;
    for (int c = 0; c < frame.component_count; ++c) {
        tarnjpg::FrameComponent& fc = frame.components[c];
        fc.id = c + 1;
        fc.h = fc.v = c == 0 ? frame.hmax : 1;
        fc.quant_table = c == 0 ? 0 : 1;
        fc.blocks_w = fc.coded_w = frame.mcus_x * fc.h;
        fc.blocks_h = fc.coded_h = frame.mcus_y * fc.v;
    }
    return frame;
}

// Every component's blocks, all zero.
Coefficients zeroed(const Frame& frame) {
    Coefficients coefficients;
    for (int c = 0; c < frame.component_count; ++c)
        coefficients.component[c] = tarnjpg::ZeroedArray<int16_t>(
            size_t(frame.components[c].blocks_w) * size_t(frame.components[c].blocks_h) * 64);
    return coefficients;
}

bool same(const Frame& frame, Coefficients& a, Coefficients& b, int c) {
    size_t count = size_t(frame.components[c].blocks_w) * size_t(frame.components[c].blocks_h) * 64;
    return std::equal(a.component[c].data(), a.component[c].data() + count, b.component[c].data());
}

// The left half of the image lies among empty blocks, the right half among
// busy ones, and every shape turns up in both, next to itself and others.
Coefficients shaped(const Frame& frame) {
    Coefficients coefficients = zeroed(frame);
    Filler filler;
    const Shape quiet = kShapes[0], busy = kShapes[kShapeCount - 1];
    for (int c = 0; c < frame.component_count; ++c) {
        const tarnjpg::FrameComponent& fc = frame.components[c];
        for (int by = 0; by < fc.blocks_h; ++by)
            for (int bx = 0; bx < fc.blocks_w; ++bx) {
                uint32_t pick = filler.next() >> 16;
                const Shape& shape = pick % 3 == 0 ? kShapes[pick / 3 % kShapeCount]
                                     : 2 * bx < fc.blocks_w ? quiet
                                                            : busy;
                filler.fill(coefficients.block(frame, c, bx, by), shape);
            }
    }
    return coefficients;
}

struct Coded {
    Coefficients decoded;
    std::vector<std::vector<uint8_t>> bands;
};

Coded code(const Frame& frame, Coefficients& original) {
    uint16_t quant[4][64];
    for (auto& table : quant)
        for (int k = 0; k < 64; ++k) table[k] = uint16_t(1 + k / 4);
    Coded coded;
    coded.decoded = zeroed(frame);
    coded.bands = tarnjpg::encode_coefficients(frame, quant, original, coded.decoded, 1);
    return coded;
}

Coefficients decode(const Frame& frame, const std::vector<std::vector<uint8_t>>& bands) {
    uint16_t quant[4][64];
    for (auto& table : quant)
        for (int k = 0; k < 64; ++k) table[k] = uint16_t(1 + k / 4);
    std::vector<tarnjpg::BandData> data;
    for (const auto& band : bands) data.push_back({band.data(), band.size()});
    Coefficients coefficients = zeroed(frame);
    tarnjpg::decode_coefficients(frame, quant, data, coefficients, 1, tarnjpg::kPackedVersion);
    return coefficients;
}

struct Layout {
    const char* name;
    int blocks_w, blocks_h;
    bool color;
};

class BlockShapes : public ::testing::TestWithParam<Layout> {};

TEST_P(BlockShapes, UnpackToTheCoefficientsPacked) {
    Frame frame = make_frame(GetParam().blocks_w, GetParam().blocks_h, GetParam().color);
    Coefficients original = shaped(frame);
    Coded coded = code(frame, original);
    Coefficients unpacked = decode(frame, coded.bands);
    for (int c = 0; c < frame.component_count; ++c) {
        EXPECT_TRUE(same(frame, coded.decoded, original, c)) << "component " << c;
        EXPECT_TRUE(same(frame, unpacked, original, c)) << "component " << c;
    }
}

// Changed band bytes end in an error or in other coefficients, never in a
// crash or an over-read (the sanitizer build watches).
TEST_P(BlockShapes, DamagedBandsFailCleanly) {
    Frame frame = make_frame(GetParam().blocks_w, GetParam().blocks_h, GetParam().color);
    Coefficients original = shaped(frame);
    Coded coded = code(frame, original);
    for (size_t at = 0; at < coded.bands[0].size(); at += 1 + at / 8) {
        std::vector<std::vector<uint8_t>> damaged = coded.bands;
        damaged[0][at] ^= 0xA5;
        try {
            decode(frame, damaged);
        } catch (const tarnjpg::JpegError&) {
        }
    }
}

// Magnitudes of every length a coefficient can take, at every position and
// at the DC, beside blocks of ones and beside each other: each length step,
// each mantissa bit and each edge prediction far off or close.
Coefficients of_every_length(const Frame& frame) {
    Coefficients coefficients = zeroed(frame);
    Filler filler;
    for (int c = 0; c < frame.component_count; ++c) {
        const tarnjpg::FrameComponent& fc = frame.components[c];
        for (int by = 0; by < fc.blocks_h; ++by)
            for (int bx = 0; bx < fc.blocks_w; ++bx) {
                int16_t* block = coefficients.block(frame, c, bx, by);
                const bool large = (bx + by) % 2 || bx % 5 == 0;
                for (int k = 0; k < 64; ++k) {
                    int length = 1 + int(filler.next() >> 12) % (large ? 15 : 1);
                    int magnitude = (1 << (length - 1)) | int(filler.next() >> 8) % (1 << (length - 1));
                    block[k] = int16_t(filler.next() & 1 << 20 ? -magnitude : magnitude);
                }
                block[0] = int16_t((bx % 3 - 1) * 12000 + int(filler.next() >> 8) % 4001 - 2000);
            }
    }
    return coefficients;
}

TEST_P(BlockShapes, MagnitudesOfEveryLengthUnpack) {
    Frame frame = make_frame(GetParam().blocks_w, GetParam().blocks_h, GetParam().color);
    Coefficients original = of_every_length(frame);
    Coded coded = code(frame, original);
    Coefficients unpacked = decode(frame, coded.bands);
    for (int c = 0; c < frame.component_count; ++c)
        EXPECT_TRUE(same(frame, unpacked, original, c)) << "component " << c;
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlockShapes,
                         ::testing::Values(Layout{"gray", 40, 24, false}, Layout{"color420", 40, 24, true}),
                         [](const ::testing::TestParamInfo<Layout>& layout) { return std::string(layout.param.name); });

}  // namespace
