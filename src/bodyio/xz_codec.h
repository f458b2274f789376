#pragma once
#include <lzma.h>

#include <cstdint>

#include "app/settings.h"

// Multi-threaded xz encoder on `stream` with the strongest preset (2..9)
// whose memory use fits `memory_limit`, and the configured filter chain.
// Fills the memory use and block size it ended up with. Set-up errors are
// printed on stderr; returns false on failure.
bool xz_init_mt_encoder(lzma_stream& stream, uint32_t threads, uint64_t memory_limit,
                        const LzmaFilterFlags& filters, uint64_t& memory_usage, uint64_t& block_size);

bool xz_init_decoder(lzma_stream& stream);

// True for LZMA_OK; otherwise prints the set-up error text on stderr.
bool report_xz_init_error(lzma_ret code);

// The preset the search picks for a limit; exposed for tests.
uint32_t choose_lzma_preset(uint32_t threads, uint64_t memory_limit);

// Builds the filter chain in its fixed order (delta, branch converters,
// LZMA2) into `chain`, which needs room for 9 entries. Returns the count
// of filters before the terminator.
int build_filter_chain(const LzmaFilterFlags& filters, lzma_options_lzma& lzma2,
                       lzma_options_delta& delta, lzma_filter* chain);
