/*
 * Tries raw deflate at the current scan position, running the precheck first so that a refused
 * position skips the full attempt, and restores records through the shared deflate rebuild.
 */
#include "formats/brute.h"

#include "app/progress.h"
#include "engine/deflate_attempt.h"
#include "engine/deflate_precheck.h"
#include "engine/deflate_rebuild.h"
#include "engine/format_attempt.h"

namespace {
const DeflateRecordKind brute_record{StreamKind::brute, 254, "(brute mode)", false, false};
}

bool try_brute() {
  if (!raw_deflate_precheck(window_here(), -15, PrecheckVariant::brute, spinner_step)) return false;
  return deflate_attempt(brute_record, nullptr, 0);
}

bool restore_brute(uint8_t flag_byte) { return deflate_rebuild(flag_byte, false, "brute mode"); }
