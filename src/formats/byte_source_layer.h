#pragma once
// Byte sources and sinks over files, through the body layer, so container
// bytes are (de)compressed on the way and other files pass unchanged.
#include <cstdio>

#include "app/lazy_file.h"
#include "formats/byte_source.h"

ByteReadFn layer_reader(FILE* file);
ByteWriteFn layer_writer(FILE* file);

// A sink into a working file that creates the file on its first byte.
ByteWriteFn lazy_layer_writer(LazyFile& file);
