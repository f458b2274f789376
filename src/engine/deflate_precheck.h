#pragma once
#include <cstdint>
#include <functional>

// Cheap guess whether raw deflate data starts at `data` before paying for a
// full trial. `data` must offer at least 2048 readable bytes. The brute
// variant is stricter because it fires at nearly every position.
enum class PrecheckVariant { intense, brute };

bool raw_deflate_precheck(const unsigned char* data, int window_bits, PrecheckVariant variant,
                          const std::function<void()>& spinner_step);

// The byte distribution test of the brute variant on the first 256 bytes.
bool brute_entropy_test(const unsigned char* data);
