/*
 * Sorts a failed conversion by its message: lost synchronisation shortens the run and converts
 * again, a known refusal is remembered by the run's end.
 */
#include "media/mp3_kit_failure.h"

#include <cstdio>

#include "app/settings.h"

void mp3_after_kit_failure(int64_t start, Mp3PackedRun& run, Mp3Memory& memory, const Mp3Retry& retry) {
  const bool verbose = settings().Verbose;
  const KitConversion& first = run.conversion;
  if (first.message_starts_with("synching failure")) {
    const int64_t retry_length = mp3_retry_length(first.message, run.length);
    if (retry_length < 0) return;
    if (verbose) std::printf("Too much garbage data at the end, retry with new length %i\n", int(retry_length));
    run.length = uint64_t(retry_length);
    // Replaces the conversion that `first` refers to, so its message must be used before this.
    run.conversion = retry(run.length);
    return;
  }
  Mp3Refusal refusal{};
  if (!mp3_refusal_from_message(first.message, refusal)) return;
  const int64_t end = start + int64_t(run.length);
  // Starts 1000 and 1417 in a run ending at 6000 share this sum.
  memory.refused_end[int(refusal)] = end;
  if (verbose)
    std::printf("Ignoring following streams with position/length sum %lld to avoid slowdown\n",
                static_cast<long long>(end));
}
