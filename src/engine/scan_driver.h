#pragma once

// Tarnelizes the current level's input into its output: at depth 0 with the
// container header and the compressed body, in recursion as a bare body.
// The percentages are the part of the progress line this level covers.
// Returns whether any stream was recompressed.
bool run_scan(float progress_start, float progress_end);
