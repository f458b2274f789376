#pragma once
#include <signal.h>

// Installs the SIGINT handler: it removes the temporary files of every active
// level and ends the process with code 13. The partly written output stays.
void install_ctrl_c_handler();

// The handler itself (only async-signal-safe calls inside).
extern "C" void on_ctrl_c(int signal_number);

// Keeps SIGINT away from the calling thread while it lives: for steps the
// handler must not cut in two, and for helper threads (which inherit the
// mask when started under it), so that the handler always runs on the
// main thread.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &saved_);
  }
  ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t saved_{};
};
