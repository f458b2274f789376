/*
 * Turns a possible deflate stream at the scan position into a container record. A trial decodes
 * the stream and tests whether it can be rebuilt; failures are noted and leave the position alone.
 * After a success the pending data is closed, the unpacked bytes may be scanned by a nested run,
 * and then head, lengths and body are written in that order. The unpacked bytes live either in the
 * level's decompression buffer or in working file 1, and `in_memory` tells which.
 */
#include "engine/deflate_attempt.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/files.h"
#include "app/progress.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "bodyio/block_copy.h"
#include "bodyio/layer.h"
#include "container/deflate_record.h"
#include "container/record_io.h"
#include "engine/format_attempt.h"
#include "recursion/level_state.h"
#include "recursion/recurse.h"

bool report_trial(const DeflateRecordKind& kind, const TrialResult& trial) {
  // Leaves before the counter, so bytes that decoded to nothing are not counted as a detected
  // stream.
  if (trial.decompressed_length == 0) return false;
  counters().count_detected(kind.kind);
  if (settings().Verbose) {
    const ScanState& s = scan();
    printf("(%.2f%%) Possible zLib-Stream %s found at position %lli\n", verbose_percentage(s.position),
           kind.label, static_cast<long long>(s.saved_position));
    printf("Compressed size: %llu\n", static_cast<unsigned long long>(trial.compressed_length));
    printf("Can be decompressed to %llu bytes\n", static_cast<unsigned long long>(trial.decompressed_length));
    if (trial.success) printf("Non-ZLIB reconstruction data size: %zu bytes\n", trial.reconstruction.size());
  }
  return true;
}

void note_failed_trial(const DeflateRecordKind& kind) {
  ScanState& s = scan();
  // The position is on the first deflate byte, so the zLib header starts two bytes earlier, and
  // that start is what gets skipped.
  if (kind.zlib_header_before && settings().Intense_Mode) s.intense_skip.insert(s.position - 2);
  if (kind.type != 254 && settings().Brute_Mode) s.brute_skip.insert(s.position);
  if (settings().Verbose) printf("No matches\n");
}

// Must run before the record's first byte is written, or the record would land ahead of the
// uncompressed run still pending.
void claim_stream(const DeflateRecordKind& kind) {
  counters().count_recompressed(kind.kind);
  begin_stream_record();
}

void write_trial_head(const DeflateRecordKind& kind, uint8_t extra_flag_bits, const unsigned char* header,
                      size_t header_length, const TrialResult& trial) {
  write_deflate_record_head(kind.type, extra_flag_bits, header, header_length, kind.plus_one);
  write_reconstruction_and_lengths(trial.reconstruction, trial.compressed_length, trial.decompressed_length);
}

void write_trial_data(const TrialResult& trial) {
  LevelState& lvl = level();
  if (trial.in_memory) {
    write_bytes(lvl.decompression_buffer.get(), trial.decompressed_length);
  } else if (!copy_temp_file_to(lvl.names.working[1], lvl.output, trial.decompressed_length)) {
    error_exit(4);
  }
}

// Counts from the current position, which is itself the first covered byte: at 100 with 50 bytes
// covered, it moves 49 to 149.
void move_to_last_byte(uint64_t covered) { advance_scan(static_cast<int64_t>(covered) - 1); }

namespace {

// Recursion reads the unpacked data from working file 1.
void put_data_in_working_file(const TrialResult& trial) {
  // Data that did not fit in memory is already in working file 1, where `write_trial_data` also
  // looks for it.
  if (!trial.in_memory) return;
  FILE* f = open_with_retry(level().names.working[1], "wb");
  write_from_memory(f, level().decompression_buffer.get(), trial.decompressed_length);
  fclose(f);
}

// Tests the depth the nested run would have: with a maximum of 3, a run at depth 2 may still start
// one and a run at depth 3 may not.
bool recursion_allowed() { return run().depth + 1 <= settings().Maximal_Recursion_Depth; }

NestedScan scan_unpacked_data(const DeflateRecordKind& kind, const TrialResult& trial) {
  if (!kind.recurses) return {};
  // Without a nested run ahead, the data need not go through the disk.
  if (recursion_allowed()) put_data_in_working_file(trial);
  return recurse_scan(trial.compressed_length, trial.decompressed_length);
}

}  // namespace

bool deflate_attempt(const DeflateRecordKind& kind, const unsigned char* header, size_t header_length) {
  // The header may point into the scan window, which a nested run replaces.
  const std::vector<unsigned char> head(header, header + header_length);
  const TrialResult trial = stream_trial(level().input);
  if (!report_trial(kind, trial)) return false;
  if (!trial.success) {
    note_failed_trial(kind);
    return false;
  }
  claim_stream(kind);
  // Has to come before the head is written, because the flag byte already says whether a nested
  // body follows.
  const NestedScan nested = scan_unpacked_data(kind, trial);
  write_trial_head(kind, nested.found ? record_flag_recursion : 0, head.data(), head.size(), trial);
  if (nested.found) {
    // The head holds the length of the unpacked data; the nested body has its own size, so the
    // reader needs this second length.
    write_vli(nested.size);
    if (!copy_temp_file_to(nested.path, level().output, nested.size)) error_exit(4);
    // The nested result is removed only after it has been copied in full; a failed copy exits
    // before this.
    remove(nested.path.c_str());
  } else {
    write_trial_data(trial);
  }
  // Only the deflate bytes count here, since the header bytes lie before the scan position.
  move_to_last_byte(trial.compressed_length);
  return true;
}
