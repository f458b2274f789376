#pragma once

// Rebuilds the current level's output from its input: at depth 0 from a
// container (header included), in recursion from a bare nested body.
void run_restore();
