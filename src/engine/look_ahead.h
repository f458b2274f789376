#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The `length` input bytes from the scan position on. Format headers may
// reach a little past the window's guaranteed look-ahead; those are read from
// the input instead of running off the window's end. Bytes past the end of
// the input read as zero.
std::vector<unsigned char> look_ahead(size_t length);
