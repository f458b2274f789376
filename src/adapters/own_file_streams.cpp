/*
 * Hands the deflate kit's reads and writes to the body layer; a short read marks the end of input.
 */
#include "adapters/own_file_streams.h"

#include "bodyio/layer.h"

size_t OwnFileInputStream::read(unsigned char* buffer, size_t count) {
  const size_t got = layer_read(buffer, count, file_);
  if (got < count) end_ = true;
  return got;
}

size_t OwnFileOutputStream::write(const unsigned char* buffer, size_t count) {
  return layer_write(buffer, count, file_, false, false);
}
