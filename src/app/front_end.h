#pragma once
#include "app/run_state.h"

// Banner, argument checks, input, run-mode choice, INI file and output file.
// Returns the run mode with the depth-0 level's files open; every other
// outcome ends the process here.
RunMode run_front_end(int argc, char** argv);
