#pragma once

// Installs the SIGINT handler: it removes the temporary files of every active
// level and ends the process with code 13. The partly written output stays.
void install_ctrl_c_handler();

// The handler itself (only async-signal-safe calls inside).
extern "C" void on_ctrl_c(int signal_number);
