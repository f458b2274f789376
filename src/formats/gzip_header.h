#pragma once
#include <cstdint>

// The headers we accept are bounded so that they are parsed from the 4096
// look-ahead bytes the scan guarantees after the current position.
constexpr int gzip_look_ahead = 4096;
// A full-length extra field ends two bytes past the look-ahead.
constexpr int gzip_max_header_length = gzip_look_ahead + 2;

// True when the four bytes at `b` start a GZIP member header we try.
bool gzip_signature_matches(const unsigned char* b);

// Length H of the member header at `b` (from ID1 to the first deflate byte),
// or -1 when the header is rejected. Reads at most `gzip_look_ahead` bytes.
int gzip_header_length(const unsigned char* b);
