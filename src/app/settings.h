#pragma once
#include <array>
#include <cstdint>
#include <vector>

// Every knob a user can turn. The INI file is the only writer (before a driver
// starts); everything else only reads. Field names match the INI keys so a
// reader can go from a key in a user's INI straight to the code it affects.
struct LzmaFilterFlags {
  bool x86 = false, powerpc = false, ia64 = false, arm = false, armthumb = false, sparc = false,
       delta = false;
  uint32_t delta_distance = 0;
  int enabled_count() const;
};

// One switch per stream kind letter of Compression_Types_Enable/Disable.
struct CompressionTypes {
  bool pdf = true, zip = true, gzip = true, png = true, gif = true, jpg = true, mp3 = true,
       swf = true, base64 = true, bzip2 = true;
};

struct Settings {
  int Compression_Method = 2;
  uint64_t LZMA_Maximal_Memory = 0;  // MiB; 0 lets the encoder use 1 GiB
  uint32_t LZMA_Thread_Count = 0;    // 0 = one per hardware thread
  LzmaFilterFlags LZMA_Filters;
  bool Fast_Mode = false;
  bool Intense_Mode = false;
  bool Brute_Mode = false;
  bool Preserve_Extension = false;
  bool PDF_BMP_Mode = false;
  bool JPG_progressive_only = false;
  bool MJPEG_recompression = true;
  uint32_t Minimal_Size = 4;
  bool Verbose = false;
  CompressionTypes types;
  // 0 = pair selected, -1 = not selected; index (first-1) + 9*(second-1).
  std::array<int32_t, 81> zLib_Levels{};
  uint32_t Maximal_Recursion_Depth = 10;
  std::vector<int64_t> Ignore_Positions;  // in the order the INI gave them
  std::vector<int64_t> ignore_index;      // the same, sorted for look-ups

  // Facts about how the INI set the values, used by the report at the end.
  bool minimal_size_given = false;
  bool zlib_levels_given = false;
};

namespace settings_detail {
extern Settings current;
}
inline Settings& settings() { return settings_detail::current; }
void reset_settings();
bool is_ignored_position(int64_t position);
void index_ignore_positions();
// The LZMA statistics on the progress line belong to the LZMA2 body only.
bool lzma_statistics_on();
