// Streams made by zlib with every kind of setting rebuild exactly, and cheaply.
#include <gtest/gtest.h>
#include <zlib.h>

#include "test_streams.h"

using namespace tarnflate_test;

namespace {

struct Case {
    const char* data_kind;
    size_t size;
    ZlibSettings settings;
};

Bytes make_data(const Case& c) {
    std::string kind = c.data_kind;
    if (kind == "text") return sample_text(c.size, 7);
    if (kind == "binary") return sample_binary(c.size, 11);
    return sample_runs(c.size, 13);
}

std::vector<Case> zlib_cases() {
    std::vector<Case> cases;
    for (int level = 1; level <= 9; ++level) {
        cases.push_back({"text", 60000, {level, 8, 15, Z_DEFAULT_STRATEGY}});
        cases.push_back({"binary", 30000, {level, 8, 15, Z_DEFAULT_STRATEGY}});
    }
    for (int mem : {1, 2, 5, 9}) cases.push_back({"text", 50000, {6, mem, 15, Z_DEFAULT_STRATEGY}});
    for (int wbits : {9, 10, 12, 14}) {
        cases.push_back({"text", 50000, {6, 8, wbits, Z_DEFAULT_STRATEGY}});
        cases.push_back({"binary", 20000, {2, 8, wbits, Z_DEFAULT_STRATEGY}});
    }
    for (int level : {1, 4, 6, 9}) cases.push_back({"text", 40000, {level, 8, 15, Z_FILTERED}});
    cases.push_back({"text", 40000, {6, 8, 15, Z_HUFFMAN_ONLY}});
    cases.push_back({"runs", 40000, {6, 8, 15, Z_RLE}});
    cases.push_back({"text", 40000, {6, 8, 15, Z_RLE}});
    cases.push_back({"text", 40000, {6, 8, 15, Z_FIXED}});
    cases.push_back({"binary", 40000, {1, 8, 15, Z_FIXED}});
    cases.push_back({"runs", 40000, {9, 8, 15, Z_DEFAULT_STRATEGY}});
    // Flushes leave empty stored or fixed blocks mid-stream; a full flush also
    // empties the encoder's hash chains.
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK})
        cases.push_back({"text", 40000, {6, 8, 15, Z_DEFAULT_STRATEGY, 3000, flush}});
    cases.push_back({"text", 1, {6, 8, 15, Z_DEFAULT_STRATEGY}});
    cases.push_back({"text", 0, {6, 8, 15, Z_DEFAULT_STRATEGY}});
    return cases;
}

class ZlibRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(ZlibRoundTrip, RebuildsExactlyWithLittleData) {
    const Case& c = GetParam();
    Bytes data = make_data(c);
    Bytes stream = zlib_deflate(data, c.settings);
    ASSERT_FALSE(stream.empty());
    RoundTrip r = round_trip(stream);
    ASSERT_TRUE(r.decoded);
    EXPECT_TRUE(r.rebuilt);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.compressed_size, stream.size());
    // zlib's own choices are predicted: the data stays a small fixed cost
    // (flush points, where the input ran out, cost a few bytes each).
    size_t allowance = 16u + stream.size() / (c.settings.flush_every ? 100 : 1000);
    EXPECT_LE(r.recon.size(), allowance) << "recon " << r.recon.size() << " of " << stream.size();
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(c.data_kind) + "_L" + std::to_string(c.settings.level) + "_M" +
           std::to_string(c.settings.mem_level) + "_W" + std::to_string(c.settings.window_bits) + "_S" +
           std::to_string(c.settings.strategy) + "_N" + std::to_string(c.size) + "_F" + std::to_string(c.settings.flush);
}

INSTANTIATE_TEST_SUITE_P(Settings, ZlibRoundTrip, ::testing::ValuesIn(zlib_cases()), case_name);

}  // namespace
