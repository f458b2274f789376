// Runs that must not depend on anything but their input: the same file always
// gives the same container, and runs sharing a directory stay apart.
#include <gtest/gtest.h>

#include "reliability_fixtures.h"

namespace {

using reliability::Sample;

// Every kind in one file, with a nested stream, so that the container holds
// records of all types and recursion data.
Bytes everything(const Sandbox& box) {
  Bytes all = text_bytes(3000);
  for (const Sample& sample : reliability::intact_samples(box)) all += sample.bytes + text_bytes(700);
  return all + gzip_member(zip_archive({{"n.txt", text_bytes(20000)}}));
}

TEST(Determinism, TheSameFileGivesTheSameContainer) {
  Sandbox box;
  const Bytes input = everything(box);
  for (const std::string ini : {"Compression_Method=0\n", "Compression_Method=1\n", "Compression_Method=2\nLZMA_Thread_Count=4\n"}) {
    SCOPED_TRACE(ini);
    box.ini(ini);
    Bytes containers[2];
    for (Bytes& container : containers) {
      box.write("in.bin", input);
      const RunResult r = box.run({"in.bin"});
      ASSERT_EQ(r.exit_code, 0) << r.out;
      container = box.read("in.trx");
      fs::remove(box.path("in.trx"));
    }
    EXPECT_GT(containers[0].size(), 100u);
    EXPECT_TRUE(containers[0] == containers[1]) << "containers differ";
  }
}

class ConcurrentRuns : public ::testing::TestWithParam<int> {};

// Nested streams make every run use working files and nested outputs at
// several levels at once, the files most likely to be shared by mistake.
TEST_P(ConcurrentRuns, KeepTheirTemporaryFilesApartAndAllRoundTrip) {
  Sandbox box;
  box.ini("Compression_Method=2\nLZMA_Thread_Count=2\n");
  const int runs = GetParam();
  std::vector<Bytes> inputs;
  for (int i = 0; i < runs; ++i) {
    const Bytes inner = zip_archive({{"x.txt", text_bytes(600000 + size_t(i) * 100)}, {"y.bin", random_bytes(3000, unsigned(i))}});
    inputs.push_back(gzip_member(inner) + text_bytes(2000) + b64bz2::bz2(text_bytes(20000 + size_t(i))) +
                     reliability::mime_mail(gzip_member(text_bytes(9000 + size_t(i)))));
    box.write("in" + std::to_string(i) + ".bin", inputs.back());
  }
  const auto run_all = [&](const std::string& extension, int expected_exit) {
    std::vector<pid_t> started;
    for (int i = 0; i < runs; ++i) started.push_back(box.start({"in" + std::to_string(i) + extension}));
    for (int i = 0; i < runs; ++i) {
      const RunResult r = box.finish(started[size_t(i)]);
      EXPECT_EQ(r.exit_code, expected_exit) << i << "\n" << r.out;
    }
    EXPECT_TRUE(box.temp_files().empty());
  };
  run_all(".bin", 0);
  for (int i = 0; i < runs; ++i) fs::remove(box.path("in" + std::to_string(i) + ".bin"));
  run_all(".trx", 0);
  for (int i = 0; i < runs; ++i) EXPECT_TRUE(box.read("in" + std::to_string(i) + ".bin") == inputs[size_t(i)]) << i;
}

INSTANTIATE_TEST_SUITE_P(TwoAndFour, ConcurrentRuns, ::testing::Values(2, 4));

}  // namespace
