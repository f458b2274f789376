#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

// A run of consecutive IDAT chunks as found in the input. Entry k of `crcs`
// (k >= 1) is the CRC stored just before chunk k's length, i.e. the one that
// closes chunk k - 1; entry 0 is unused.
struct IdatRun {
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> crcs;
  unsigned char cmf = 0;
  unsigned char flg = 0;
  size_t count() const { return lengths.size(); }
};

constexpr size_t idat_run_max_chunks = 65535;

// Collects the IDAT run whose first type field sits at `type_position` of
// `input`. An empty run means the candidate is dropped. Moves the file position.
IdatRun collect_idat_run(FILE* input, uint64_t type_position);

// Index of the chunk in which `compressed_length` bytes of deflate data end,
// counting from the first deflate byte (two bytes into chunk 0).
size_t idat_last_chunk_index(const IdatRun& run, uint64_t compressed_length);

uint32_t read_be32(const unsigned char* p);
