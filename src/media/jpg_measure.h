#pragma once
// Measures a JPEG from its SOI through its EOI by walking the header segments and then
// the entropy-coded data, without decoding anything.

#include <cstdint>
#include <cstdio>

struct JpgMeasurement {
  bool found = false;
  bool progressive = false;
  int64_t length = 0;  // SOI through EOI
};

// What earlier measurements of the same input learnt about its entropy-coded data, so
// that starts whose data lies inside an already measured span are not read again.
// Belongs to one scan level; a nested scan starts with a fresh one.
struct JpgEntropyMemo {
  // The last measured span: data scanned from last_start, ended by the byte just
  // before last_end (terminator), under the given progressive flag.
  int64_t last_start = -1;
  int64_t last_end = -1;
  bool last_progressive = false;
  unsigned char last_terminator = 0;
  // The earliest start of a scan that reached the end of the input without meeting a
  // marker that ends entropy data; no scan from there on can find an EOI.
  int64_t open_start = -1;
};

// Measures the JPEG look-alike whose SOI is at start, reading the input directly.
JpgMeasurement measure_jpg(FILE* input, int64_t start, JpgEntropyMemo& memo);
