// Temporary files: runs in one directory never share them, none are left
// behind, and a directory full of stale ones ends the run with a clear error.
#include <gtest/gtest.h>

#include <cstdio>

#include "sandbox.h"

namespace {

TEST(TempFiles, RunsStartedTogetherInOneDirectoryStayApart) {
  Sandbox box;
  box.ini("Compression_Method=2\nLZMA_Thread_Count=2\n");
  constexpr int runs = 4;
  std::vector<Bytes> inputs;
  for (int i = 0; i < runs; ++i) {
    // Length and random part both depend on i, so each input is unique: run 2 gets 200002 text
    // bytes plus 100000 random ones. If two runs mixed up their temporary data, the restored files
    // compared at the end would differ.
    inputs.push_back(text_bytes(200000 + size_t(i)) + random_bytes(100000, unsigned(i)));
    box.write("in" + std::to_string(i) + ".bin", inputs.back());
  }
  std::vector<pid_t> started;
  // Every process is started before the first is waited for, so that they can overlap; waiting
  // inside this loop would run them one after another.
  for (int i = 0; i < runs; ++i) started.push_back(box.start({"in" + std::to_string(i) + ".bin"}));
  for (int i = 0; i < runs; ++i) EXPECT_EQ(box.finish(started[size_t(i)]).exit_code, 2) << i;
  EXPECT_TRUE(box.temp_files().empty());

  // With the originals gone, what is read back below can only come from the restore.
  for (int i = 0; i < runs; ++i) fs::remove(box.path("in" + std::to_string(i) + ".bin"));
  started.clear();
  for (int i = 0; i < runs; ++i) started.push_back(box.start({"in" + std::to_string(i) + ".trx"}));
  for (int i = 0; i < runs; ++i) EXPECT_EQ(box.finish(started[size_t(i)]).exit_code, 0) << i;
  for (int i = 0; i < runs; ++i) EXPECT_EQ(box.read("in" + std::to_string(i) + ".bin"), inputs[size_t(i)]) << i;
  EXPECT_TRUE(box.temp_files().empty());
}

TEST(TempFiles, StaleMarkerIsLeftAloneAndTheRunUsesAnotherInstance) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("~temp00000000.dat", "stale");
  box.write("in.bin", "data");
  EXPECT_EQ(box.run({"in.bin"}).exit_code, 2);
  EXPECT_EQ(box.read("~temp00000000.dat"), "stale");
  // The one file counted is the stale marker, so the run removed its own.
  EXPECT_EQ(box.temp_files().size(), 1u);
}

TEST(TempFiles, AllInstanceNumbersTakenIsAnError) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  for (int n = 0; n < 100; ++n) {
    char name[32];
    // Only the first two digits vary: n = 7 gives ~temp07000000.dat, and the loop occupies 00 to
    // 99.
    std::snprintf(name, sizeof name, "~temp%02d000000.dat", n);
    box.write(name, "");
  }
  box.write("in.bin", "data");
  const RunResult r = box.run({"in.bin"});
  EXPECT_TRUE(contains(r.out, "ERROR: All temporary file instance numbers are taken")) << r.out;
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
