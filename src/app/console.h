#pragma once
#include <cstdint>

// Milliseconds from a monotonic clock; only differences are meaningful.
int64_t tick_ms();

// Keeps a console window opened by drag and drop readable before the process
// ends. Returns at once when standard input is not a terminal, so scripted
// runs never hang.
void wait_for_key();

// One-key answer to a yes/no prompt, echoed. Off a terminal the first
// character of the next input line is the answer; end of input answers 0.
int read_key_with_echo();

// Puts the terminal back into its normal mode if a key wait or prompt left
// it raw; safe inside a signal handler.
void restore_terminal_mode();

inline bool is_yes(int key) { return key == 'y' || key == 'Y'; }
