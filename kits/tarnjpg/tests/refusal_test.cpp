/*
 * Feeds incomplete, unsupported and damaged JPEGs to the in-memory converter and checks how it
 * answers. Most inputs start as a good cjpeg file that the byte helpers locate markers in and
 * patch, and `refusal` reduces a conversion to its error text. The last test also allows
 * acceptance, but then a second converter must restore the damaged bytes exactly. Each test skips
 * when the JPEG tools are absent.
 */
#include <gtest/gtest.h>

#include <string>

#include "jpeg_fixtures.h"
#include "tarnjpg/tarnjpg.h"

namespace {

using fixtures::Bytes;

std::string refusal(const Bytes& input) {
    tarnjpg::Converter converter;
    converter.setup(input.data(), tarnjpg::Kind::Memory, input.size(), nullptr, tarnjpg::Kind::Memory);
    std::vector<unsigned char> output;
    char message[256];
    if (converter.convert(&output, message)) return "";
    return message;
}

// Takes the JPEG by value, so one baseline can serve several cases. `at` must be below the size,
// as the index is unchecked.
Bytes with_byte(Bytes jpeg, size_t at, unsigned char value) {
    jpeg[at] = value;
    return jpeg;
}

// Searches raw bytes, not segments, and returns the first hit. 0 means not found, since offset 0
// of a JPEG holds SOI.
size_t find_marker(const Bytes& jpeg, int marker) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
    return 0;
}

TEST(Refusal, HuffmanTablesLeftOutAsInMotionJpeg) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    Bytes frame = fixtures::without_huffman_tables(fixtures::cjpeg("-quality 75"));
    ASSERT_EQ(find_marker(frame, 0xC4), 0u);
    // `rfind` from position 0 can match only at the start, so this is a prefix test. Accepted
    // input gives "" and fails it.
    EXPECT_EQ(refusal(frame).rfind("huffman table missing", 0), 0u) << refusal(frame);
}

TEST(Refusal, KindsThatCannotBeReproduced) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    Bytes baseline = fixtures::cjpeg("-quality 75");
    size_t sof = find_marker(baseline, 0xC0);
    size_t dht = find_marker(baseline, 0xC4);
    ASSERT_GT(sof, 0u);
    ASSERT_GT(dht, 0u);
    // After the two marker bytes and two length bytes, sof + 4 is the sample precision. In the DHT
    // a table id follows, so dht + 5 counts the 1-bit codes: 3 cannot fit, as one bit gives only
    // two.
    struct Case {
        const char* name;
        Bytes input;
        const char* message_start;
    } cases[] = {
        {"arithmetic", fixtures::cjpeg("-arithmetic"), "arithmetic coding"},
        {"arithmetic progressive", fixtures::cjpeg("-arithmetic -progressive"), "arithmetic coding"},
        {"12-bit", with_byte(baseline, sof + 4, 12), "only 8-bit"},
        {"lossless", with_byte(baseline, sof + 1, 0xC3), "lossless"},
        {"hierarchical", with_byte(baseline, sof + 1, 0xC5), "hierarchical"},
        {"more codes than lengths allow", with_byte(baseline, dht + 5, 3), "corrupt huffman table"},
        {"truncated", Bytes(baseline.begin(), baseline.begin() + long(baseline.size() / 2)), "corrupt entropy"},
        {"not a jpeg", Bytes{'h', 'e', 'l', 'l', 'o'}, "neither"},
        {"empty", Bytes{}, "neither"},
        {"only SOI", Bytes{0xFF, 0xD8}, "not a JPEG"},
        {"no scan", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, "no scan"},
    };
    for (const Case& c : cases) {
        // Catches a fixture that was not made, which would otherwise be tested as empty input.
        ASSERT_FALSE(c.input.empty() && std::string(c.name) != "empty") << c.name;
        std::string message = refusal(c.input);
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.name << ": " << message;
    }
}

TEST(Refusal, CorruptEntropyDataNeverCrashes) {
    if (!fixtures::tools_available()) GTEST_SKIP();
    for (const char* options : {"-quality 75", "-progressive", "-restart 1 -progressive"}) {
        Bytes jpeg = fixtures::cjpeg(options, 64, 48);
        size_t sos = find_marker(jpeg, 0xDA);
        // An SOS header for three components takes 2 + 2 + 1 + 6 + 3 = 14 bytes, so damage starts
        // at the entropy data.
        for (size_t at = sos + 14; at < jpeg.size(); at += 7) {
            // XOR with a nonzero value changes the byte wherever it lands.
            Bytes damaged = with_byte(jpeg, at, uint8_t(jpeg[at] ^ 0x5A));
            tarnjpg::Converter converter;
            converter.setup(damaged.data(), tarnjpg::Kind::Memory, damaged.size(), nullptr, tarnjpg::Kind::Memory);
            std::vector<unsigned char> packed;
            char message[256];
            if (!converter.convert(&packed, message)) {
                EXPECT_NE(message[0], '\0');
                continue;
            }
            // Accepted after all: it must come back exactly.
            tarnjpg::Converter back;
            back.setup(packed.data(), tarnjpg::Kind::Memory, packed.size(), nullptr, tarnjpg::Kind::Memory);
            std::vector<unsigned char> restored;
            ASSERT_TRUE(back.convert(&restored, message)) << message;
            EXPECT_TRUE(restored == damaged) << options << " at " << at;
        }
    }
}

}  // namespace
