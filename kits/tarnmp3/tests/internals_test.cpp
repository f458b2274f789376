// The kit's building blocks against the standard's facts.
#include <gtest/gtest.h>

#include <cstring>

#include "huffman.h"
#include "lame_fixture.h"
#include "packed_format.h"
#include "frame.h"

namespace {

// Every code word of every table decodes to its own pair: the decoder's
// lookup tables and the code word tables agree.
TEST(Huffman, EveryPairCodeWordDecodesToItsPair) {
    for (int index = 1; index < 32; ++index) {
        const tarnmp3::PairTable& table = tarnmp3::pair_table(index);
        if (index == 4 || index == 14) {
            EXPECT_FALSE(table.usable) << index;
            continue;
        }
        ASSERT_TRUE(table.usable && table.decoder) << index;
        int top = std::min(table.max_value, 15);
        for (int x = 0; x <= top; ++x) {
            for (int y = 0; y <= top; ++y) {
                const tarnmp3::tables::CodeWord& word = table.words[x * table.width + y];
                ASSERT_GT(word.length, 0);
                tarnmp3::BitWriter writer;
                writer.put(word.code, word.length);
                writer.put(0x5A5A, 16);  // whatever follows must not matter
                const std::vector<uint8_t>& bytes = writer.finish();
                tarnmp3::BitReader reader(bytes.data(), bytes.size());
                EXPECT_EQ(table.decoder->decode(reader), x * 16 + y) << "table " << index;
                EXPECT_EQ(reader.position(), word.length);
            }
        }
    }
}

TEST(Huffman, EveryQuadCodeWordDecodesToItsQuad) {
    for (int b = 0; b < 2; ++b) {
        for (int symbol = 0; symbol < 16; ++symbol) {
            const tarnmp3::tables::CodeWord& word = tarnmp3::quad_words(b)[symbol];
            tarnmp3::BitWriter writer;
            writer.put(word.code, word.length);
            writer.put(0xFFFF, 16);
            const std::vector<uint8_t>& bytes = writer.finish();
            tarnmp3::BitReader reader(bytes.data(), bytes.size());
            EXPECT_EQ(tarnmp3::quad_decoder(b).decode(reader), symbol);
        }
    }
}

std::vector<uint8_t> lame_run(const char* options) {
    std::vector<uint8_t> file = tarnmp3_test::make_mp3(options, 1.0);
    size_t offset, length;
    tarnmp3_test::frame_run(file, offset, length);
    return std::vector<uint8_t>(file.begin() + long(offset), file.begin() + long(offset + length));
}

// lame's CRCs are the ones the kit computes, so CRCs cost nothing to store.
TEST(FrameCrc, MatchesTheEncoders) {
    if (!tarnmp3_test::lame_available()) GTEST_SKIP() << "lame not installed";
    std::vector<uint8_t> run = lame_run("-b 128 -p");
    std::vector<tarnmp3::FrameSpan> frames;
    std::string error;
    ASSERT_TRUE(tarnmp3::split_frames(run.data(), run.size(), frames, error)) << error;
    for (const tarnmp3::FrameSpan& f : frames) {
        const uint8_t* p = run.data() + f.offset;
        ASSERT_EQ(p[1] & 1, 0);
        uint16_t stored = uint16_t((p[4] << 8) | p[5]);
        EXPECT_EQ(tarnmp3::frame_crc(p, p + 6, 32), stored);
    }
}

// The careful pass (used when a packed form fails its check) re-encodes
// every granule; on a clean stream it stores the same as the quick pass.
TEST(CarefulPack, SameResultAsTheQuickPass) {
    if (!tarnmp3_test::lame_available()) GTEST_SKIP() << "lame not installed";
    std::vector<uint8_t> run = lame_run("-V 3");
    std::vector<uint8_t> quick, careful, back;
    std::string error;
    ASSERT_TRUE(tarnmp3::pack(run.data(), run.size(), false, quick, error)) << error;
    ASSERT_TRUE(tarnmp3::pack(run.data(), run.size(), true, careful, error)) << error;
    EXPECT_EQ(quick, careful);
    ASSERT_TRUE(tarnmp3::unpack(careful.data(), careful.size(), true, back, error)) << error;
    EXPECT_EQ(back, run);
}

}  // namespace
