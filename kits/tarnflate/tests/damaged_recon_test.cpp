// Reconstruction data that was damaged or made up fails cleanly: no crash,
// no hang, and never a wrong stream reported as rebuilt.
#include <gtest/gtest.h>

#include <random>

#include "test_streams.h"

using namespace tarnflate_test;

namespace {

struct Fixture {
    Bytes stream, data, recon;
};

Fixture make_fixture(uint64_t block_size) {
    Fixture f;
    f.stream = zlib_deflate(sample_text(40000, 21), {.level = 5, .mem_level = 2});
    RoundTrip r = round_trip(f.stream, {.refuse_unprofitable = false, .threads = 2}, block_size);
    EXPECT_TRUE(r.rebuilt);
    f.data = r.data;
    f.recon = r.recon;
    return f;
}

// False, or exactly the original stream.
void expect_clean(const Fixture& f, const Bytes& recon) {
    MemoryOut out;
    bool ok = tarnflate::reencode(out, recon, f.data, nullptr);
    if (ok) {
        EXPECT_EQ(out.data, f.stream);
    }
}

TEST(DamagedRecon, EveryTruncationAndByteFlip) {
    for (uint64_t block_size : {uint64_t(2097152), uint64_t(8192)}) {
        Fixture f = make_fixture(block_size);
        for (size_t cut = 0; cut < f.recon.size(); ++cut) {
            Bytes part(f.recon.begin(), f.recon.begin() + long(cut));
            expect_clean(f, part);
        }
        for (size_t i = 0; i < f.recon.size(); ++i) {
            for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
                Bytes bad = f.recon;
                bad[i] ^= mask;
                expect_clean(f, bad);
            }
        }
    }
}

TEST(DamagedRecon, RandomBytesAfterAValidHeader) {
    Fixture f = make_fixture(8192);
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        Bytes bad(f.recon.begin(), f.recon.begin() + 8);
        size_t n = rng() % 200;
        for (size_t i = 0; i < n; ++i) bad.push_back(uint8_t(rng()));
        expect_clean(f, bad);
    }
}

TEST(DamagedRecon, WrongLengthOfUnpackedData) {
    Fixture f = make_fixture(2097152);
    Bytes shorter(f.data.begin(), f.data.end() - 1);
    MemoryOut out;
    EXPECT_FALSE(tarnflate::reencode(out, f.recon, shorter, nullptr));
    Bytes longer = f.data;
    longer.push_back('x');
    MemoryIn in(longer);
    MemoryOut out2;
    EXPECT_FALSE(tarnflate::reencode(out2, f.recon, in, f.data.size() - 1, nullptr));
}

// Made-up reconstruction data that once read past the unpacked data: each
// names the unpacked length in its first two bytes, and the unpacked data
// is a slowly changing pattern that matches can be found in. Whatever
// reencode accepts must inflate to that data.
TEST(DamagedRecon, MadeUpDataFoundByFuzzing) {
    const Bytes cases[] = {
        // A zopfli piece whose data is empty, with a parse range inside it.
        {0x02, 0xea, 0x02, 0x01, 0x60, 0x61, 0x1e, 0xf1, 0x21, 0x05, 0x19,
         0x01, 0x00, 0x00, 0x7f, 0x00, 0x00, 0x00, 0x01, 0xe7},
        // A near-optimal piece that starts a few bytes before the end: the
        // window before it met a match running to the end.
        {0x0b, 0xb9, 0x02, 0x3a, 0x00, 0x7a, 0x0b, 0xb9, 0x24, 0x21, 0xe1, 0x02,
         0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7e, 0x12, 0x01, 0x3f},
    };
    for (const Bytes& input : cases) {
        size_t length = size_t(input[0]) << 8 | input[1];
        Bytes unpacked(length);
        for (size_t i = 0; i < length; ++i) unpacked[i] = uint8_t("abcabdabe"[i % 9] + i / 300);
        Bytes recon(input.begin() + 2, input.end());
        MemoryIn in(unpacked);
        MemoryOut out;
        tarnflate::Options options;
        options.threads = 2;
        if (tarnflate::reencode(out, recon, in, length, nullptr, options)) {
            Bytes inflated;
            EXPECT_TRUE(zlib_inflate(out.data, inflated));
            EXPECT_EQ(inflated, unpacked);
        }
    }
}

TEST(DamagedRecon, UnknownVersionIsRefused) {
    Fixture f = make_fixture(2097152);
    Bytes bad = f.recon;
    bad[0] = 99;
    MemoryOut out;
    EXPECT_FALSE(tarnflate::reencode(out, bad, f.data, nullptr));
}

}  // namespace
