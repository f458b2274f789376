#pragma once
// Restores one container with the program's own front-end steps and restore
// driver in a forked child, in a private working directory. The parent
// aborts (so libFuzzer keeps the input) when the child crashed, tripped a
// sanitizer, ended with an undocumented exit code or left temporary files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

void restore_in_child(const std::vector<uint8_t>& container);

// A container with an uncompressed body whose first record is a stream
// record of `type`: the flag byte comes from the data (bit 0 forced), the
// rest of the data follows the type byte.
std::vector<uint8_t> container_with_record(uint8_t type, const uint8_t* data, size_t size);

// The fixed-type targets all look alike.
#define TARNOSK_RECORD_FUZZER(type)                                        \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    restore_in_child(container_with_record(type, data, size));             \
    return 0;                                                              \
  }
