// Streams worked in many pieces: exact rebuilds, and the same reconstruction
// data whatever the number of threads.
#include <gtest/gtest.h>

#include "test_streams.h"

using namespace tarnflate_test;

namespace {

struct PieceCase {
    int level;
    int strategy;
    uint64_t block_size;
};

class Pieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(Pieces, ExactAndIndependentOfThreads) {
    const PieceCase& c = GetParam();
    Bytes data = sample_text(150000, 31);
    Bytes binary = sample_binary(60000, 3);
    data.insert(data.end(), binary.begin(), binary.end());
    Bytes stream = zlib_deflate(data, {.level = c.level, .mem_level = 1, .strategy = c.strategy});
    RoundTrip one = round_trip(stream, {.refuse_unprofitable = false, .threads = 1}, c.block_size);
    RoundTrip four = round_trip(stream, {.refuse_unprofitable = false, .threads = 4}, c.block_size);
    ASSERT_TRUE(one.decoded);
    EXPECT_TRUE(one.rebuilt);
    EXPECT_TRUE(four.rebuilt);
    EXPECT_EQ(one.recon, four.recon);
    EXPECT_EQ(one.data, data);
    // Pieces cost a little at their edges, never a large share.
    EXPECT_LT(one.recon.size(), stream.size() / 50);
}

INSTANTIATE_TEST_SUITE_P(Settings, Pieces,
                         ::testing::Values(PieceCase{1, 0, 4096}, PieceCase{6, 0, 10000}, PieceCase{9, 0, 65536},
                                           PieceCase{6, 1, 3000}, PieceCase{6, 3, 5000}, PieceCase{6, 2, 7000}),
                         [](const auto& param_info) {
                             const PieceCase& c = param_info.param;
                             std::string name = "L";
                             name += std::to_string(c.level);
                             name += "_S";
                             name += std::to_string(c.strategy);
                             name += "_B";
                             name += std::to_string(c.block_size);
                             return name;
                         });

}  // namespace
