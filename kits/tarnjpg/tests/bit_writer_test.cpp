#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bit_writer.h"

namespace {

using tarnjpg::BitWriter;

// What the writer is asked to do, one step at a time.
struct Step {
    enum Kind { Put, Pad, Marker } kind;
    uint32_t value;
    int bits;  // Put: how many; Pad: unused; Marker: unused
};

// The same bytes, one bit at a time: each 0xFF is followed by a zero, a pad
// completes the last byte with the low bits of its value.
std::vector<uint8_t> bit_by_bit(const std::vector<uint8_t>& before, const std::vector<Step>& steps) {
    std::vector<uint8_t> out = before;
    int byte = 0, filled = 0;
    auto bit = [&](int b) {
        byte = byte << 1 | b;
        if (++filled == 8) {
            out.push_back(uint8_t(byte));
            if (byte == 0xFF) out.push_back(0);
            byte = filled = 0;
        }
    };
    for (const Step& s : steps) {
        if (s.kind == Step::Put)
            for (int i = s.bits - 1; i >= 0; --i) bit(int(s.value >> i) & 1);
        else if (s.kind == Step::Pad)
            for (int i = 8 - filled - 1; filled != 0 && i >= 0; --i) bit(int(s.value >> i) & 1);
        else {
            out.push_back(0xFF);
            out.push_back(uint8_t(s.value));
        }
    }
    return out;
}

// Puts of every width (their values carrying bits above the width, which
// must not show), runs of ones that stuff many bytes at once, and pads and
// markers between intervals.
std::vector<Step> steps(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Step> list;
    for (size_t i = 0; i < count; ++i) {
        uint32_t pick = random() % 64;
        if (pick == 0) {
            list.push_back({Step::Pad, uint32_t(random()), 0});
            list.push_back({Step::Marker, uint32_t(0xD0 + random() % 8), 0});
        } else if (pick < 8) {
            list.push_back({Step::Put, ~uint32_t(0), int(1 + random() % 32)});
        } else {
            list.push_back({Step::Put, uint32_t(random()), int(1 + random() % 32)});
        }
    }
    list.push_back({Step::Pad, 0xFF, 0});
    return list;
}

std::vector<uint8_t> written(const std::vector<uint8_t>& before, size_t reserve, const std::vector<Step>& list) {
    std::vector<uint8_t> out;
    out.reserve(reserve);
    out = before;
    BitWriter writer(out);
    for (const Step& s : list) {
        if (s.kind == Step::Put) writer.put(s.value, s.bits);
        else if (s.kind == Step::Pad) writer.pad(uint8_t(s.value));
        else writer.marker(uint8_t(s.value));
    }
    writer.finish();
    return out;
}

// Short and long streams, the long ones outgrowing the writer's first room
// and the vector's reserve, after bytes already in the vector.
TEST(BitWriter, WritesTheBitsWithStuffingPadsAndMarkers) {
    struct Case {
        size_t steps;
        size_t before;
        size_t reserve;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{10, 3, 0}, Case{5000, 0, 0}, Case{200000, 17, 0},
                          Case{200000, 17, 1 << 20}, Case{200000, 17, 300000}}) {
        std::vector<Step> list = steps(c.steps, unsigned(c.steps + c.before));
        std::vector<uint8_t> before(c.before, 0x5A);
        EXPECT_EQ(written(before, c.reserve, list), bit_by_bit(before, list)) << c.steps << " steps, reserve " << c.reserve;
    }
}

}  // namespace
