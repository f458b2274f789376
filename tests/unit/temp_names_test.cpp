// Level names, the clean-up list and the interrupt handler that uses it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/ctrl_c.h"
#include "app/run_state.h"
#include "recursion/level_state.h"
#include "recursion/temp_file_list.h"
#include "recursion/temp_names.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty working directory. The temp names are relative, so the current
// directory decides where the files land and which names count as taken.
class InTempDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnosk-names-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it, so the process is not left in one that no longer
    // exists.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  fs::path dir_, previous_;
};

void touch(const std::string& name) { std::ofstream(name) << ""; }

// Runs `body` in a child so that the process-wide naming starts afresh.
int in_child(void (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // The child's failed expectations are invisible to the parent, so they travel as exit code 1.
    // _exit keeps the child from running the parent's exit handlers or the remaining tests.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal becomes 128 plus the signal number, for example 139 for signal 11, so a crash
  // cannot look like success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(InTempDirectory, NestedLevelsGetTheNextFreeLevelNumber) {
  EXPECT_EQ(in_child([] {
              new_temp_names();
              EXPECT_EQ(level().names.marker, "~temp00000000.dat");
              EXPECT_EQ(level().names.working[0], "~temp000000000.dat");
              EXPECT_EQ(level().names.working[3], "~temp000000003.dat");
              EXPECT_EQ(level().names.nested_output(), "~temp000000001.dat_");
              EXPECT_TRUE(fs::exists("~temp00000000.dat"));
              EXPECT_EQ(temp_list_slot_count(), 8u);
              // Another run took level 1 first: the search moves past it.
              touch("~temp00000001.dat");
              // Sets the outer level aside and installs an empty one, as nesting does. It must be
              // put back before the outer files are removed, since the clean-up works on the
              // current level.
              LevelState outer = exchange_level(LevelState{});
              run().depth = 1;
              new_temp_names();
              EXPECT_EQ(level().names.marker, "~temp00000002.dat");
              EXPECT_EQ(level().names.working[1], "~temp000000021.dat");
              // Each level occupies 8 slots, so two levels give 16, and the count drops by 8 as
              // each one is cleaned up.
              EXPECT_EQ(temp_list_slot_count(), 16u);
              remove_level_temp_files();
              EXPECT_FALSE(fs::exists("~temp00000002.dat"));
              EXPECT_EQ(temp_list_slot_count(), 8u);
              exchange_level(std::move(outer));
              run().depth = 0;
              remove_level_temp_files();
              EXPECT_EQ(temp_list_slot_count(), 0u);
              EXPECT_FALSE(fs::exists("~temp00000000.dat"));
              // This marker was created by the test and not by a level, so clean-up must leave it
              // alone.
              EXPECT_TRUE(fs::exists("~temp00000001.dat"));
            }),
            0);
}

TEST_F(InTempDirectory, StaleMarkerMovesTheRunToTheNextInstance) {
  // At depth 0 a taken marker changes the leading digits, from 00000000 to 01000000, whereas at
  // depth 1 the search advances the last digits.
  touch("~temp00000000.dat");
  EXPECT_EQ(in_child([] {
              new_temp_names();
              EXPECT_EQ(level().names.marker, "~temp01000000.dat");
            }),
            0);
}

TEST_F(InTempDirectory, InterruptRemovesEveryListedFileAndEndsWithThirteen) {
  const pid_t pid = fork();
  if (pid == 0) {
    install_ctrl_c_handler();
    new_temp_names();
    touch(level().names.working[1]);
    touch(level().names.nested_output());
    // The outer level now lives only in this local variable, so its files can be found only
    // through the clean-up list.
    LevelState outer = exchange_level(LevelState{});
    run().depth = 1;
    new_temp_names();
    touch(level().names.working[3]);
    raise(SIGINT);
    // Reached only if the handler returns; 99 then differs from the expected 13.
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 13);
  // Both markers and the three touched files must be gone, so any remaining entry is reported by
  // name.
  for (const auto& entry : fs::directory_iterator(dir_)) ADD_FAILURE() << "left behind: " << entry.path();
}

}  // namespace
