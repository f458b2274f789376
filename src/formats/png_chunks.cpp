/*
 * Walks consecutive IDAT chunks by seeking over their data and reading only the framing between
 * them, then maps a deflate length back to the chunk where it ends. Lengths are kept as stored, so
 * entry 0 includes the two zLib bytes.
 */
#include "formats/png_chunks.h"

#include <cstring>

#include "formats/zlib_header.h"

uint32_t read_be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

IdatRun collect_idat_run(FILE* input, uint64_t type_position) {
  IdatRun run;
  // The chunk length sits in the 4 bytes before the type, so there must be room for it.
  if (type_position < 4) return run;
  unsigned char first[10];
  if (fseeko(input, static_cast<off_t>(type_position - 4), SEEK_SET) != 0) return run;
  if (fread(first, 1, sizeof first, input) != sizeof first) return run;
  const uint32_t first_length = read_be32(first);
  run.cmf = first[8];
  run.flg = first[9];
  if (first_length <= 2 || !is_zlib_header(run.cmf, run.flg)) return run;
  // Position the file at the first data byte of chunk 0.
  if (fseeko(input, -2, SEEK_CUR) != 0) return run;
  run.lengths.push_back(first_length);
  run.crcs.push_back(0);
  for (;;) {
    unsigned char framing[12];
    // Needs 12 bytes even after the last chunk; a file that ends sooner drops the whole run.
    if (fseeko(input, static_cast<off_t>(run.lengths.back()), SEEK_CUR) != 0 ||
        fread(framing, 1, sizeof framing, input) != sizeof framing) {
      return IdatRun{};
    }
    if (std::memcmp(framing + 8, "IDAT", 4) != 0) break;
    run.crcs.push_back(read_be32(framing));
    run.lengths.push_back(read_be32(framing + 4));
    if (run.count() > idat_run_max_chunks) return IdatRun{};
  }
  return run;
}

size_t idat_last_chunk_index(const IdatRun& run, uint64_t compressed_length) {
  uint64_t covered = run.lengths[0] - 2;
  size_t index = 0;
  // With lengths 10 and 5, chunk 0 covers 8 deflate bytes: 8 end in chunk 0, 9 in chunk 1.
  while (covered < compressed_length && index + 1 < run.count()) {
    ++index;
    covered += run.lengths[index];
  }
  return index;
}
