/*
 * Prints name, version, platform, word size and release stage to standard output; the word size
 * follows from the build's pointer size.
 */
#include "app/banner.h"

#include <cstdio>

const char* platform_name() { return "Linux"; }

const char* word_size_name() { return sizeof(void*) == 8 ? "64-bit" : "32-bit"; }

void print_banner() {
  std::printf("\n");
  std::printf("Tarnel Oskin v%i.%i.%i %s %s - %s version", version_major, version_minor, version_patch,
              platform_name(), word_size_name(), release_stage);
  std::printf(" - %s\n", "USE FOR TESTING ONLY");
}
