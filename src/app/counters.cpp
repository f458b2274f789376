/*
 * Adds each event both to its kind's slot and to the total of one shared object.
 */
#include "app/counters.h"

namespace {
StreamCounters the_counters;
}

void StreamCounters::count_detected(StreamKind kind) {
  ++kinds[size_t(kind)].detected;
  ++total.detected;
}

void StreamCounters::count_recompressed(StreamKind kind) {
  ++kinds[size_t(kind)].recompressed;
  ++total.recompressed;
}

StreamCounters& counters() { return the_counters; }
