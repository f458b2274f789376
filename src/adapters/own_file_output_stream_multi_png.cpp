/*
 * Splits the deflate data at the recorded chunk lengths and writes the PNG framing between the
 * pieces. missing_ counts the bytes the current chunk still takes; the returned count leaves out
 * the framing.
 */
#include "adapters/own_file_output_stream_multi_png.h"

#include "bodyio/layer.h"

void OwnFileOutputStreamMultiPNG::write_be32(uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  layer_write(bytes, 4, file_, false, false);
}

size_t OwnFileOutputStreamMultiPNG::write(const unsigned char* buffer, size_t count) {
  if (chunk_ >= chunk_count_) return 0;
  size_t written = 0;
  // A chunk that is exactly full stays open until more data comes, so the last chunk's CRC is not
  // written here.
  while (count > missing_) {
    const size_t piece = static_cast<size_t>(missing_);
    layer_write(buffer, piece, file_, false, false);
    buffer += piece;
    count -= piece;
    written += piece;
    ++chunk_;
    if (chunk_ >= chunk_count_) return written;
    // chunk_ has already advanced: entry k holds the CRC closing chunk k - 1, but the length of
    // chunk k.
    write_be32(crcs_[chunk_]);
    missing_ = lengths_[chunk_];
    write_be32(lengths_[chunk_]);
    static const unsigned char idat[4] = {'I', 'D', 'A', 'T'};
    layer_write(idat, 4, file_, false, false);
  }
  layer_write(buffer, count, file_, false, false);
  missing_ -= count;
  return written + count;
}
