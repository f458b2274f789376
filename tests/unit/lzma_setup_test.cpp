// Body encoder set-up: preset search against the memory limit and the fixed
// order of the filter chain.
#include <gtest/gtest.h>

#include "bodyio/xz_codec.h"

namespace {

TEST(LzmaSetup, PresetIsTheStrongestThatFits) {
  EXPECT_EQ(choose_lzma_preset(1, UINT64_MAX), 9u);
  // A limit of one byte cannot hold any preset, so 1 is the floor that is returned, not 0 or an
  // error.
  EXPECT_EQ(choose_lzma_preset(4, 1), 1u);  // not even preset 2 fits
  for (uint32_t threads : {1u, 2u, 8u}) {
    // 1073741824 bytes is 1 GiB. Memory use of the multithreaded encoder grows with the thread
    // count, so the preset that fits differs between rounds and only its range can be checked
    // here.
    const uint32_t chosen = choose_lzma_preset(threads, 1073741824);
    EXPECT_GE(chosen, 1u);
    EXPECT_LE(chosen, 9u);
    // A limit just below the chosen preset's use must pick a weaker one.
    if (chosen >= 2) {
      lzma_options_lzma options{};
      lzma_lzma_preset(&options, chosen);
      // liblzma finds the end of a filter array by its LZMA_VLI_UNKNOWN entry; without it the
      // usage estimate would read past the array.
      lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      lzma_mt mt{};
      mt.threads = threads;
      mt.filters = chain;
      mt.check = LZMA_CHECK_CRC32;
      const uint64_t usage = lzma_stream_encoder_mt_memusage(&mt);
      // The limit is inclusive: one equal to the usage keeps the preset, one byte less gives it
      // up.
      EXPECT_LT(choose_lzma_preset(threads, usage - 1), chosen);
      EXPECT_EQ(choose_lzma_preset(threads, usage), chosen);
    }
  }
}

TEST(LzmaSetup, FilterChainOrderIgnoresLetterOrder) {
  LzmaFilterFlags flags;
  flags.sparc = true;
  flags.delta = true;
  flags.delta_distance = 4;
  flags.x86 = true;
  lzma_options_lzma lzma2{};
  lzma_options_delta delta{};
  lzma_filter chain[9];
  // The count of 4 leaves out the terminator, which sits in chain[4]. The flags were set as SPARC,
  // delta, x86, yet delta must come first and LZMA2 last.
  ASSERT_EQ(build_filter_chain(flags, lzma2, delta, chain), 4);
  EXPECT_EQ(chain[0].id, LZMA_FILTER_DELTA);
  EXPECT_EQ(delta.dist, 4u);
  EXPECT_EQ(chain[1].id, LZMA_FILTER_X86);
  EXPECT_EQ(chain[2].id, LZMA_FILTER_SPARC);
  EXPECT_EQ(chain[3].id, LZMA_FILTER_LZMA2);
  EXPECT_EQ(chain[4].id, LZMA_VLI_UNKNOWN);
}

TEST(LzmaSetup, EncoderWithFiltersRoundTrips) {
  LzmaFilterFlags flags;
  flags.delta = true;
  flags.delta_distance = 2;
  flags.arm = true;
  lzma_stream enc = LZMA_STREAM_INIT;
  uint64_t usage = 0, block = 0;
  ASSERT_TRUE(xz_init_mt_encoder(enc, 2, 256u << 20, flags, usage, block));
  EXPECT_GT(usage, 0u);
  EXPECT_GE(block, 1u << 20);
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * i >> 3);
  std::vector<uint8_t> packed(200000);
  enc.next_in = data.data();
  enc.avail_in = data.size();
  enc.next_out = packed.data();
  enc.avail_out = packed.size();
  lzma_ret ret;
  // One call need not finish the stream. LZMA_OK means there is more to do; the end of the stream
  // or an error leaves the loop, and the assertion below tells them apart.
  while ((ret = lzma_code(&enc, LZMA_FINISH)) == LZMA_OK) {
  }
  ASSERT_EQ(ret, LZMA_STREAM_END);
  packed.resize(packed.size() - enc.avail_out);
  lzma_end(&enc);

  lzma_stream dec = LZMA_STREAM_INIT;
  ASSERT_TRUE(xz_init_decoder(dec));
  // Ten spare bytes let surplus decoded output show up as a size mismatch instead of being cut off
  // at the expected length.
  std::vector<uint8_t> back(data.size() + 10);
  dec.next_in = packed.data();
  dec.avail_in = packed.size();
  dec.next_out = back.data();
  dec.avail_out = back.size();
  EXPECT_EQ(lzma_code(&dec, LZMA_FINISH), LZMA_STREAM_END);
  back.resize(back.size() - dec.avail_out);
  EXPECT_EQ(back, data);
  lzma_end(&dec);
}

}  // namespace
