/*
 * Sets up liblzma streams: a multi-threaded xz encoder tuned to a memory limit, and a decoder. The
 * encoder path first searches for a preset, then builds the filter chain around that preset's
 * LZMA2 options and hands the result to the library. The structs only point at one another, so the
 * options and the chain must stay alive until the last library call that reads them.
 */
#include "bodyio/xz_codec.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t mt_timeout_ms = 110;
constexpr uint64_t one_mib = 1048576;

// Keeps the `chain` pointer, not a copy. The estimate and the real encoder both get their options
// here, so they agree on threads, block size and check.
lzma_mt mt_options(uint32_t threads, const lzma_filter* chain) {
  lzma_mt mt{};
  mt.flags = 0;
  mt.threads = threads;
  mt.block_size = 0;  // the library picks three times the dictionary
  mt.timeout = mt_timeout_ms;
  mt.filters = chain;
  mt.check = LZMA_CHECK_CRC32;
  return mt;
}

uint64_t memusage_for_preset(uint32_t threads, uint32_t preset) {
  lzma_options_lzma options{};
  // lzma_lzma_preset returns true on failure; the maximum then exceeds any lower limit and ends
  // the preset search.
  if (lzma_lzma_preset(&options, preset)) return UINT64_MAX;
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_mt mt = mt_options(threads, chain);
  return lzma_stream_encoder_mt_memusage(&mt);
}

const char* init_error_text(lzma_ret code) {
  switch (code) {
    case LZMA_UNSUPPORTED_CHECK: return "Specified integrity check is not supported";
    case LZMA_MEM_ERROR: return "Memory allocation failed";
    case LZMA_OPTIONS_ERROR: return "Specified filter chain is not supported";
    default: return "Unknown error, possibly a bug";
  }
}

}  // namespace

// Preset 1 is the floor and is never measured, so it is returned even when it does not fit. The
// search stops at the first preset over the limit: if 2 to 4 fit and 5 does not, the answer is 4.
// The estimate covers LZMA2 alone, without the configured extra filters.
uint32_t choose_lzma_preset(uint32_t threads, uint64_t memory_limit) {
  uint32_t chosen = 1;
  for (uint32_t preset = 2; preset <= 9; ++preset) {
    if (memusage_for_preset(threads, preset) > memory_limit) break;
    chosen = preset;
  }
  return chosen;
}

int build_filter_chain(const LzmaFilterFlags& filters, lzma_options_lzma& lzma2,
                       lzma_options_delta& delta, lzma_filter* chain) {
  int n = 0;
  if (filters.delta) {
    delta = lzma_options_delta{};
    delta.type = LZMA_DELTA_TYPE_BYTE;
    delta.dist = filters.delta_distance;
    chain[n++] = {LZMA_FILTER_DELTA, &delta};
  }
  const struct {
    bool on;
    lzma_vli id;
  } branch_converters[] = {{filters.x86, LZMA_FILTER_X86},         {filters.powerpc, LZMA_FILTER_POWERPC},
                           {filters.ia64, LZMA_FILTER_IA64},       {filters.arm, LZMA_FILTER_ARM},
                           {filters.armthumb, LZMA_FILTER_ARMTHUMB}, {filters.sparc, LZMA_FILTER_SPARC}};
  for (const auto& converter : branch_converters)
    if (converter.on) chain[n++] = {converter.id, nullptr};
  // LZMA2 has to be the last filter of the chain.
  chain[n++] = {LZMA_FILTER_LZMA2, &lzma2};
  // Not counted in `n`. Delta, six converters, LZMA2 and this terminator make the 9 entries at
  // most.
  chain[n] = {LZMA_VLI_UNKNOWN, nullptr};
  return n;
}

bool report_xz_init_error(lzma_ret code) {
  if (code == LZMA_OK) return true;
  std::fprintf(stderr, "Error initializing the encoder: %s (error code %u)\n", init_error_text(code),
               unsigned(code));
  return false;
}

bool xz_init_mt_encoder(lzma_stream& stream, uint32_t threads, uint64_t memory_limit,
                        const LzmaFilterFlags& filters, uint64_t& memory_usage, uint64_t& block_size) {
  // liblzma takes at most four filters in a chain, and LZMA2 uses one of them.
  if (filters.enabled_count() > 3) {
    std::fprintf(stderr, "Too many filters for LZMA\n");
    return false;
  }
  const uint32_t preset = choose_lzma_preset(threads, memory_limit);
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, preset)) {
    std::fprintf(stderr, "Unsupported preset, possibly a bug\n");
    return false;
  }
  lzma_options_delta delta{};
  lzma_filter chain[9];
  build_filter_chain(filters, lzma2, delta, chain);
  const lzma_mt mt = mt_options(threads, chain);
  const lzma_ret created = lzma_stream_encoder_mt(&stream, &mt);
  // Measured on the full chain, so it can differ from the figure the preset search compared. Both
  // results are filled even if creation failed.
  memory_usage = lzma_stream_encoder_mt_memusage(&mt);
  // Repeats the choice the library makes for block size 0, with a floor of 1 MiB: an 8 MiB
  // dictionary gives 24 MiB.
  block_size = std::max<uint64_t>(3ull * lzma2.dict_size, one_mib);
  return report_xz_init_error(created);
}

bool xz_init_decoder(lzma_stream& stream) {
  // UINT64_MAX means no memory limit; without flags the decoder stops after the first xz stream.
  return report_xz_init_error(lzma_stream_decoder(&stream, UINT64_MAX, 0));
}
