#include "formats/byte_source_layer.h"

#include "bodyio/layer.h"

ByteReadFn layer_reader(FILE* file) {
  return [file](uint8_t* buf, size_t n) { return layer_read(buf, n, file); };
}

// Write failures end the process inside the layer, so the sink always succeeds.
ByteWriteFn layer_writer(FILE* file) {
  return [file](const uint8_t* buf, size_t n) {
    layer_write(buf, n, file);
    return true;
  };
}

ByteWriteFn lazy_layer_writer(LazyFile& file) {
  return [&file](const uint8_t* buf, size_t n) {
    layer_write(buf, n, file.open());
    return true;
  };
}
