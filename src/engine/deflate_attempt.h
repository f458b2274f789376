#pragma once
#include <cstddef>
#include <cstdint>

#include "app/counters.h"
#include "engine/deflate_trial.h"

// The fixed fields that identify a deflate record's stream in the container.
struct DeflateRecordKind {
  StreamKind kind;
  uint8_t type;
  const char* label;        // completes "Possible zLib-Stream ... found at position"
  bool plus_one;            // the last header byte is stored plus one
  bool zlib_header_before;  // two zLib header bytes precede the deflate data
  bool recurses = true;     // the unpacked data is scanned again
};

// The one deflate attempt behind GZIP, ZIP, SWF, single-chunk PNG, intense
// and brute mode:
// the scan position must stand on the first deflate byte. On success the
// record is written, the position left on the stream's last byte, and the
// answer is true.
bool deflate_attempt(const DeflateRecordKind& kind, const unsigned char* header, size_t header_length);

// Steps shared with the formats whose records carry extra fields (PDF, PNG).
//
// Counts and reports a trial that decoded something; false when it decoded
// nothing, which leaves no trace at all.
bool report_trial(const DeflateRecordKind& kind, const TrialResult& trial);
// A decoded but unreproducible stream: intense and brute mode must not try
// its start again.
void note_failed_trial(const DeflateRecordKind& kind);
// Counts the stream, closes the pending uncompressed run and sets the flags.
void claim_stream(const DeflateRecordKind& kind);
void write_trial_head(const DeflateRecordKind& kind, uint8_t extra_flag_bits, const unsigned char* header,
                      size_t header_length, const TrialResult& trial);
// The trial's unpacked data, from the decompression buffer or working file 1.
void write_trial_data(const TrialResult& trial);
// Leaves the position on the last of `covered` input bytes from here.
void move_to_last_byte(uint64_t covered);
