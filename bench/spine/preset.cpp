// Prints the LZMA2 preset the program picks for a thread count and a memory
// limit in MiB, so the benchmark can give xz the very same settings.
#include <cstdio>
#include <cstdlib>

#include "bodyio/xz_codec.h"

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  const uint32_t threads = uint32_t(std::strtoul(argv[1], nullptr, 10));
  const uint64_t limit = std::strtoull(argv[2], nullptr, 10) * 1048576ull;
  std::printf("%u\n", choose_lzma_preset(threads, limit));
  return 0;
}
