#pragma once
// The closing part of a Base64 or bZip2 record: the nested body's length and
// bytes when recursion found something, else the unpacked data itself.
#include <cstdint>

#include "recursion/recurse.h"

void write_record_data(const NestedScan& nested, uint64_t data_length);
