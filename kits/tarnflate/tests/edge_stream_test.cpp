// Hand-made streams that no common encoder writes but inflate accepts, and
// streams inflate refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "test_streams.h"

using namespace tarnflate_test;

namespace {

// Fixed-code literal/length symbol, written most significant bit first.
void fixed_symbol(Bits& b, int sym) {
    if (sym < 144) b.code(0x30 + sym, 8);
    else if (sym < 256) b.code(0x190 + sym - 144, 9);
    else if (sym < 280) b.code(sym - 256, 7);
    else b.code(0xC0 + sym - 280, 8);
}

// One symbol of a fixed block: a literal/length symbol with its extra bits,
// and for lengths the distance symbol with its extra bits.
struct Sym {
    int symbol;
    int extra = 0, extra_bits = 0;
    int dist = -1, dist_extra = 0, dist_extra_bits = 0;
};

Bytes final_fixed_block(std::initializer_list<Sym> symbols, uint32_t trailing = 0, int trailing_bits = 0) {
    Bits b;
    b.put(1, 1).put(1, 2);
    for (const Sym& s : symbols) {
        fixed_symbol(b, s.symbol);
        b.put(uint32_t(s.extra), s.extra_bits);
        if (s.dist >= 0) b.code(uint32_t(s.dist), 5).put(uint32_t(s.dist_extra), s.dist_extra_bits);
    }
    fixed_symbol(b, 256);
    b.put(trailing, trailing_bits);
    return b.bytes;
}

Bytes empty_stored() { return Bits().put(1, 1).put(0, 2).put(0, 5).put(0, 16).put(0xFFFF, 16).bytes; }

Bytes stored_with_padding() {
    Bits b;
    b.put(0, 1).put(0, 2).put(0x15, 5).put(3, 16).put(0xFFFC, 16);
    for (char c : std::string("abc")) b.put(uint8_t(c), 8);
    b.put(1, 1).put(0, 2).put(0x1F, 5).put(0, 16).put(0xFFFF, 16);
    return b.bytes;
}

Bytes one_literal_with_trailing_bits() { return final_fixed_block({{'A'}}, 0x3F, 6); }

// Literal 'x', then 258 copies written as symbol 284 with extra bits 31.
Bytes length_258_alternative() { return final_fixed_block({{'x'}, {284, 31, 5, 0}}); }

// A dynamic block whose distance tree has one code of length one (an
// incomplete set inflate allows), with zero runs coded by symbol 18 only.
Bytes single_distance_code() {
    Bits b;
    b.put(1, 1).put(2, 2).put(1, 5).put(0, 5).put(15, 4);  // HLIT 258, HDIST 1, HCLEN 19
    // Code-length code: symbols 0..14 and 18, four bits each (complete).
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; ++i) {
        int sym = order[i];
        b.put((sym <= 14 || sym == 18) ? 4 : 0, 3);
    }
    auto clen = [&](int sym) { b.code(sym == 18 ? 15 : sym, 4); };
    clen(18), b.put(97 - 11, 7);
    clen(2), clen(2);           // 'a', 'b'
    clen(18), b.put(127, 7);     // 99..236
    clen(18), b.put(19 - 11, 7); // 237..255
    clen(2), clen(2);            // end of block, length 3
    clen(1);                     // distance 1
    b.code(0, 2).code(1, 2);     // "ab"
    b.code(3, 2).code(0, 1);     // length 3, distance 1
    b.code(2, 2);                // end of block
    return b.bytes;
}

// Fixed block: 32768 literals, then a match reaching back exactly 32768 bytes.
Bytes longest_distance() {
    std::mt19937 rng(5);
    Bits b;
    b.put(1, 1).put(1, 2);
    for (int i = 0; i < 32768; ++i) fixed_symbol(b, int(rng() % 256));
    fixed_symbol(b, 257);
    b.code(29, 5).put(8191, 13);
    fixed_symbol(b, 256);
    return b.bytes;
}

struct EdgeCase {
    const char* name;
    Bytes (*make)();
};

const EdgeCase kEdgeCases[] = {
    {"empty_stored", empty_stored},
    {"stored_with_padding", stored_with_padding},
    {"one_literal_with_trailing_bits", one_literal_with_trailing_bits},
    {"length_258_alternative", length_258_alternative},
    {"single_distance_code", single_distance_code},
    {"longest_distance", longest_distance},
};

class EdgeStream : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeStream, InflateAgreesAndRebuildIsExact) {
    Bytes stream = GetParam().make();
    Bytes expected;
    ASSERT_TRUE(zlib_inflate(stream, expected)) << "hand-made stream is not valid";
    RoundTrip r = round_trip(stream);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.data, expected);
    EXPECT_EQ(r.compressed_size, stream.size());
    EXPECT_TRUE(r.rebuilt);
    // The cost-parse model has its own coding of blocks and tokens.
    for (uint8_t parse : {uint8_t(tarnflate::kDefault), tarnflate::kTableGreedy}) {
        tarnflate::ModelParams cost_parse;
        cost_parse.family = tarnflate::kCostParse;
        cost_parse.strategy = parse;
        EXPECT_TRUE(piece_round_trip(stream, cost_parse));
    }
}

INSTANTIATE_TEST_SUITE_P(HandMade, EdgeStream, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EdgeStream, ReportedLengthStopsAtTheStreamEnd) {
    Bytes data = sample_text(5000, 3);
    Bytes stream = zlib_deflate(data, {});
    Bytes followed = stream;
    for (int i = 0; i < 300; ++i) followed.push_back(uint8_t(i * 7));
    RoundTrip r = round_trip(followed);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.compressed_size, stream.size());
    EXPECT_TRUE(r.rebuilt);
}

TEST(EdgeStream, UnprofitableStreamIsRefusedByDefault) {
    Bytes stream = empty_stored();
    MemoryIn in(stream);
    MemoryOut out;
    Bytes recon;
    uint64_t size = 0;
    EXPECT_FALSE(tarnflate::decode(out, recon, size, in, 0, 2097152, nullptr));
    // The same call with the refusal off succeeds: it is only the cost that decides.
    MemoryIn again(stream);
    EXPECT_TRUE(tarnflate::decode(out, recon, size, again, 0, 2097152, nullptr, {.refuse_unprofitable = false}));
}

TEST(EdgeStream, MinimumSizeIsHonoured) {
    Bytes stream = zlib_deflate(sample_text(20000, 1), {});
    MemoryIn in(stream);
    MemoryOut out;
    Bytes recon;
    uint64_t size = 0;
    EXPECT_FALSE(tarnflate::decode(out, recon, size, in, stream.size() + 1, 2097152, nullptr));
}

// Streams inflate refuses.
Bytes invalid_block_type() { return Bits().put(1, 1).put(3, 2).put(0, 13).bytes; }
Bytes stored_length_mismatch() { return Bits().put(1, 1).put(0, 2).put(0, 5).put(3, 16).put(0x1234, 16).put(0, 24).bytes; }
Bytes distance_too_far() { return final_fixed_block({{'a'}, {257, 0, 0, 1}}); }  // distance 2 after one byte
Bytes fixed_symbol_286() { return final_fixed_block({{286}}); }
Bytes fixed_distance_30() { return final_fixed_block({{'a'}, {257, 0, 0, 30}}); }
Bytes too_many_lengths() { return Bits().put(1, 1).put(2, 2).put(30, 5).put(0, 5).put(0, 4).put(0, 32).bytes; }
Bytes repeat_without_previous() {
    Bits b;
    b.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4);
    b.put(1, 3).put(0, 3).put(0, 3).put(1, 3);  // code lengths for 16 and 0: one bit each
    b.code(1, 1).put(0, 2);                     // 16 first
    b.put(0, 32);
    return b.bytes;
}
Bytes missing_end_of_block() {
    Bits b;
    b.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4);
    b.put(0, 3).put(0, 3).put(1, 3).put(1, 3);  // symbols 18 and 0: one bit each
    b.code(1, 1).put(127, 7).code(1, 1).put(109, 7);  // all 258 lengths zero
    b.put(0, 32);
    return b.bytes;
}

struct InvalidCase {
    const char* name;
    Bytes (*make)();
};

const InvalidCase kInvalidCases[] = {
    {"invalid_block_type", invalid_block_type},   {"stored_length_mismatch", stored_length_mismatch},
    {"distance_too_far", distance_too_far},       {"fixed_symbol_286", fixed_symbol_286},
    {"fixed_distance_30", fixed_distance_30},     {"too_many_lengths", too_many_lengths},
    {"repeat_without_previous", repeat_without_previous}, {"missing_end_of_block", missing_end_of_block},
};

class InvalidStream : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidStream, FailsLikeInflate) {
    Bytes stream = GetParam().make();
    Bytes ignored;
    ASSERT_FALSE(zlib_inflate(stream, ignored));
    EXPECT_FALSE(round_trip(stream).decoded);
}

INSTANTIATE_TEST_SUITE_P(HandMade, InvalidStream, ::testing::ValuesIn(kInvalidCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(InvalidStream, EveryTruncationFails) {
    Bytes stream = zlib_deflate(sample_text(3000, 9), {});
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        Bytes part(stream.begin(), stream.begin() + long(cut));
        EXPECT_FALSE(round_trip(part).decoded) << "cut at " << cut;
    }
}

// The program tells a stream that breaks off from data that is no deflate at
// all by whether decode produced anything, so a failure keeps what inflate
// would have produced before the fault, also inside the first piece.
TEST(InvalidStream, CutStreamHandsOverWhatItDecoded) {
    Bytes text = sample_text(400000, 4);
    Bytes stream = zlib_deflate(text, {});
    Bytes half(stream.begin(), stream.begin() + long(stream.size() / 2));
    RoundTrip r = round_trip(half);
    EXPECT_FALSE(r.decoded);
    ASSERT_GT(r.data.size(), text.size() / 4);
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), text.begin()));
}

}  // namespace
