#pragma once
#include <cstdint>

// Fields of a ZIP local file header that decide whether and how we try it.
struct ZipLocalHeader {
  int32_t compressed_size = 0;
  int32_t uncompressed_size = 0;
  unsigned name_length = 0;
  unsigned extra_length = 0;
  bool deflated = false;
  // Header length H from the signature to the first byte of file data.
  unsigned header_length() const { return 30 + name_length + extra_length; }
  // Name and extra field together may not exceed the look-ahead we parse from.
  bool tryable() const { return deflated && name_length + extra_length <= 4096; }
};

bool zip_signature_matches(const unsigned char* b);
// Reads the 30 fixed bytes at `b` (the signature must already match).
ZipLocalHeader read_zip_local_header(const unsigned char* b);
