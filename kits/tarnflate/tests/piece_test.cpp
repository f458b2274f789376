// Streams worked in many pieces: exact rebuilds, the same reconstruction data
// whatever the number of threads, and the check decode makes of each piece.
#include <gtest/gtest.h>

#include "block_parser.h"
#include "piece_coder.h"
#include "tarnflate/memory_streams.h"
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

// Decode's check runs the description against the recorded answers of the
// replay that made it; it must fail the moment the decoded tokens or the
// model's answers part from that record, or it would prove nothing about
// reencode's replay.
namespace {

struct DescribedPiece {
    tarnflate::Piece piece;
    tarnflate::ReplayRecord record;
    std::vector<uint8_t> coded;
};

DescribedPiece describe_whole_stream(const Bytes& stream, const tarnflate::ModelParams& params) {
    DescribedPiece d;
    tarnflate::MemoryInputStream in(stream);
    tarnflate::BitReader reader(in);
    tarnflate::BlockParser parser(reader);
    do {
        uint64_t at = reader.position();
        EXPECT_TRUE(parser.parse_block(d.piece));
        d.piece.blocks.back().bit_begin = at;
    } while (!d.piece.blocks.back().header.final);
    d.piece.last = true;
    d.piece.end_bit = reader.position();
    EXPECT_TRUE(parser.parse_trailer(d.piece));
    tarnflate::encode_piece(params, {}, d.piece, d.coded, &d.record);
    return d;
}

bool verify(const DescribedPiece& d, const tarnflate::ReplayRecord& record, const tarnflate::ModelParams& params,
            std::vector<uint8_t>& bits) {
    tarnflate::Piece check;
    check.buffer = d.piece.buffer;
    check.last = true;
    bits.clear();
    return tarnflate::verify_piece(params, {}, d.coded.data(), d.coded.size(), record, check, bits);
}

TEST(RecordedReplay, MatchesTheRealReplayAndRefusesAnyDeparture) {
    Bytes data = sample_text(60000, 7);
    Bytes stream = zlib_deflate(data, {.level = 9});
    tarnflate::ModelParams params;  // level 6: a level 9 stream departs often
    DescribedPiece d = describe_whole_stream(stream, params);
    ASSERT_FALSE(d.record.answers.empty());

    std::vector<uint8_t> recorded, replayed;
    ASSERT_TRUE(verify(d, d.record, params, recorded));
    tarnflate::Piece real;
    real.buffer = d.piece.buffer;
    real.last = true;
    ASSERT_TRUE(tarnflate::decode_piece(params, {}, d.coded.data(), d.coded.size(), real, replayed));
    EXPECT_EQ(recorded, replayed);
    EXPECT_EQ(real.tokens, d.record.actual);

    // A prediction that is not the replay's, where the stream kept to it.
    size_t kept = 0;
    while (kept < d.record.actual.size() &&
           !(d.record.actual[kept].len == d.record.predicted[kept].len && d.record.actual[kept].len))
        ++kept;
    ASSERT_LT(kept, d.record.actual.size());
    tarnflate::ReplayRecord wrong_prediction = d.record;
    wrong_prediction.predicted[kept] = tarnflate::Token{0, 0};
    EXPECT_FALSE(verify(d, wrong_prediction, params, recorded));

    // Chain answers that are not the replay's.
    for (auto tamper : {+[](tarnflate::ReplayRecord::ChainAnswer& a) { a.longest += 1; },
                        +[](tarnflate::ReplayRecord::ChainAnswer& a) { a.dist += 1; }}) {
        tarnflate::ReplayRecord wrong = d.record;
        for (auto& a : wrong.answers) tamper(a);
        EXPECT_FALSE(verify(d, wrong, params, recorded));
    }

    // A record shorter than the piece.
    tarnflate::ReplayRecord short_record = d.record;
    short_record.predicted.pop_back();
    short_record.actual.pop_back();
    EXPECT_FALSE(verify(d, short_record, params, recorded));
}

}  // namespace
