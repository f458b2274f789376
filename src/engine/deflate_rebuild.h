#pragma once
#include <cstdint>

#include "container/deflate_record.h"

void print_rebuild_report(const char* label, uint64_t header_length, const DeflateRecordTail& tail,
                          bool recursion, uint64_t recursion_length);

// Restore of a GZIP, ZIP, SWF, intense or brute record after its type byte;
// false when the stream could not be rebuilt.
bool deflate_rebuild(uint8_t flag_byte, bool plus_one, const char* label);
