/*
 * Keeps one RunState for the whole process and hands out a mutable reference to it.
 */
#include "app/run_state.h"

namespace {
RunState the_run;
}

RunState& run() { return the_run; }
