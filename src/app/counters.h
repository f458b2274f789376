#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Kinds as the run summary lists them.
enum class StreamKind {
  pdf, pdf_image_8bit, pdf_image_24bit, zip, gzip, png, png_multi, gif, jpg, jpg_progressive,
  mp3, swf, base64, bzip2, zlib_intense, brute, count
};

struct StreamCount {
  uint32_t recompressed = 0;
  uint32_t detected = 0;
};

// Shared by all recursion levels, so the totals include nested streams.
struct StreamCounters {
  std::array<StreamCount, size_t(StreamKind::count)> kinds{};
  StreamCount total;

  // A candidate that decoded to something: counts towards "detected".
  void count_detected(StreamKind kind);
  // A candidate whose rebuild was verified and whose record was written.
  void count_recompressed(StreamKind kind);
  const StreamCount& of(StreamKind kind) const { return kinds[size_t(kind)]; }
};

StreamCounters& counters();
