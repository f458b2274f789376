#pragma once
// What the JPG and MP3 handlers share: one call shape for both media kits, in memory
// and between files, and the moves of stream bytes between the input, temporary files,
// the container and the restore output.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/counters.h"

// Memory work stops here; larger streams travel through temporary files.
inline constexpr uint64_t kMediaMemoryLimit = 67108864;

struct KitConversion {
  bool ok = false;
  std::vector<uint8_t> output;  // memory mode only
  char message[256] = {};

  bool message_starts_with(const char* text) const { return std::strncmp(message, text, std::strlen(text)) == 0; }
};

// Both kits have the same interface; Converter and Kind are the kit's own types.
template <class Converter, class Kind>
KitConversion kit_convert_memory(const uint8_t* data, size_t size) {
  KitConversion result;
  Converter converter;
  converter.setup(data, Kind::Memory, size, nullptr, Kind::Memory);
  result.ok = converter.convert(&result.output, result.message);
  result.message[sizeof result.message - 1] = 0;
  return result;
}

template <class Converter, class Kind>
KitConversion kit_convert_files(const std::string& source, const std::string& destination) {
  KitConversion result;
  Converter converter;
  converter.setup(source.c_str(), Kind::File, 0, destination.c_str(), Kind::File);
  result.ok = converter.convert(nullptr, result.message);
  result.message[sizeof result.message - 1] = 0;
  return result;
}

// ---- Scan side ----

// Reads `length` input bytes from `start`; false when the input ends first.
bool read_input_range(int64_t start, uint64_t length, uint8_t* buffer);
// Copies `length` input bytes from `start` into a new file `name`.
bool copy_input_range_to_file(int64_t start, uint64_t length, const std::string& name);
// Removes `name` and leaves an empty file in its place.
void recreate_empty_file(const std::string& name);

// Ends a scan-side attempt after the kit has run: counts the stream as found and, when
// the kit packed it, as recompressed, and writes its record: flag, type, the stream's
// input length, the packed length and the packed bytes (from the conversion in memory
// mode, from working file 1 in file mode). Working file 0 goes in file mode. True when
// the record was written; the scan then stands on the stream's last byte.
struct MediaAttempt {
  StreamKind kind;
  const char* kit_name;
  uint8_t flag;
  uint8_t type;
  uint64_t stream_length;
  bool in_memory;
};
bool finish_media_attempt(const MediaAttempt& attempt, const KitConversion& result);

// ---- Restore side ----

// Ends a restore whose kit failed or returned too little: the kit's message in
// verbose mode (after `kit_name`), then the fixed failure text; exit code 1.
[[noreturn]] void media_restore_failed(const char* kit_name, const char* message);

// Reads a record's packed bytes; the vector grows with the data actually there.
std::vector<uint8_t> read_packed_bytes(uint64_t length);

// The restore's packed input (working file 1) and unpacked output (working file 2) in
// file mode; preparing copies the packed bytes from the container.
struct RestoreFiles {
  std::string packed;
  std::string unpacked;
};
RestoreFiles prepare_restore_files(uint64_t packed_length);
void remove_restore_files(const RestoreFiles& files);

// Unpacks a record's packed bytes: in memory, or between the restore files. A kit
// failure ends the restore.
template <class Converter, class Kind>
KitConversion unpack_record(uint64_t packed_length, bool in_memory, const char* kit_name, RestoreFiles& files) {
  KitConversion result;
  if (in_memory) {
    const std::vector<uint8_t> packed = read_packed_bytes(packed_length);
    result = kit_convert_memory<Converter, Kind>(packed.data(), packed.size());
  } else {
    files = prepare_restore_files(packed_length);
    result = kit_convert_files<Converter, Kind>(files.packed, files.unpacked);
  }
  if (!result.ok) media_restore_failed(kit_name, result.message);
  return result;
}

// Appends `length` bytes from `offset` of an open file to the restore output; false
// when the file ends first.
bool append_file_range(FILE* file, uint64_t offset, uint64_t length);
