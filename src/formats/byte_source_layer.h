#pragma once
// Byte sources and sinks over files, through the body layer, so container
// bytes are (de)compressed on the way and other files pass unchanged.
#include <cstdio>

#include "formats/byte_source.h"

ByteReadFn layer_reader(FILE* file);
ByteWriteFn layer_writer(FILE* file);
