// On a terminal the program waits for a key before it ends, answers prompts
// with one key press, and leaves the terminal as it found it, CTRL-C included.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "sandbox.h"

namespace {

// Runs the program on a pseudo terminal: the child gets the terminal side, while the test reads
// output from master_ and writes keys to it. Call wait_for() before press(), so that the key meets
// the prompt it is meant for, and exit_code() last and once, since it reaps the child.
class TerminalRun {
 public:
  TerminalRun(const Sandbox& box, const std::string& input) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      // _exit() skips the exit handlers copied from the test process; 125 and 126 tell a failed
      // chdir or exec from the program's own codes.
      if (chdir(box.dir().c_str()) != 0) _exit(125);
      const std::string exe = box.path("tarnosk").string();
      execl(exe.c_str(), exe.c_str(), input.c_str(), static_cast<char*>(nullptr));
      _exit(126);
    }
  }
  ~TerminalRun() {
    // After exit_code() the pid is reaped and may belong to another process, so it must not be
    // killed.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads output until `text` appears or twenty seconds pass.
  bool wait_for(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!contains(out_, text) && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      // The 50 ms limit lets the loop recheck its deadline even while the child prints nothing.
      if (poll(&p, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        out_.append(buffer, size_t(n));
      }
    }
    return contains(out_, text);
  }
  bool still_running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  bool echo_on() {
    termios t{};
    tcgetattr(master_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  void press(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  int exit_code() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    // Death by signal gives 128 plus the number: SIGINT (2) would show as 130, so the 13 expected
    // after CTRL-C means an ordinary exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  // Never cleared, so wait_for() also finds text that arrived earlier.
  std::string out_;
};

TEST(Terminal, KeyWaitHoldsUntilAKeyIsPressed) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("a.txt", "hello");
  TerminalRun run(box, "a.txt");
  ASSERT_TRUE(run.wait_for("Press any key to continue"));
  // A program that prints the message without waiting gets time to end, which the next check would
  // notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(run.still_running());
  EXPECT_FALSE(run.echo_on());
  run.press("x");
  EXPECT_EQ(run.exit_code(), 2);
  EXPECT_TRUE(run.echo_on());
}

TEST(Terminal, OneKeyAnswersThePromptWithoutEnter) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("a.txt", "hello");
  box.write("a.trx", "old");
  TerminalRun run(box, "a.txt");
  ASSERT_TRUE(run.wait_for("Overwrite (y/n)? "));
  // No newline follows: with line buffering on, the key would stay in the terminal and the next
  // wait would fail.
  run.press("y");
  ASSERT_TRUE(run.wait_for("Press any key to continue"));
  run.press(" ");
  EXPECT_EQ(run.exit_code(), 2);
  EXPECT_NE(box.read("a.trx"), "old");
}

TEST(Terminal, CtrlCDuringTheKeyWaitRestoresTheTerminal) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("a.txt", "hello");
  TerminalRun run(box, "a.txt");
  ASSERT_TRUE(run.wait_for("Press any key to continue"));
  run.press("\x03");
  ASSERT_TRUE(run.wait_for("ERROR 13: CTRL-C detected"));
  EXPECT_EQ(run.exit_code(), 13);
  EXPECT_TRUE(run.echo_on());
}

}  // namespace
