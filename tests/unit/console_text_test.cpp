// Console texts computed from numbers: the elapsed time and the output name.
#include <gtest/gtest.h>

#include "app/output_name.h"
#include "app/progress.h"

namespace {

// print_time writes straight to stdout, so the capture has to start before the call. Fetching the
// text also ends the capture, which lets the next case start a new one.
std::string time_line(int64_t ms) {
  testing::internal::CaptureStdout();
  print_time(ms);
  return testing::internal::GetCapturedStdout();
}

// The cases sit on both sides of 1000, 60000 and 3600000 ms. Larger ranges drop the small units:
// 90061000 is one day, one hour, one minute and one second, and the second isn't printed.
TEST(PrintTime, EachRangeAndItsBoundary) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "Time: -5 millisecond(s)\n"},
      {0, "Time: 0 millisecond(s)\n"},
      {999, "Time: 999 millisecond(s)\n"},
      {1000, "Time: 1 second(s), 0 millisecond(s)\n"},
      {59999, "Time: 59 second(s), 999 millisecond(s)\n"},
      {60000, "Time: 1 minute(s), 0 second(s)\n"},
      {3599999, "Time: 59 minute(s), 59 second(s)\n"},
      {3600000, "Time: 1 hour(s), 0 minute(s), 0 second(s)\n"},
      {86399999, "Time: 23 hour(s), 59 minute(s), 59 second(s)\n"},
      {90061000, "Time: 1 day(s), 1 hour(s), 1 minute(s)\n"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(time_line(ms), text) << ms;
}

// Only the last extension is replaced, and a dot in a directory name doesn't count as one. A
// lower-case .trx input becomes _trx.trx so that the output name differs from the input.
TEST(OutputName, RulesForDotsSlashesAndTrx) {
  const struct {
    const char* input;
    bool preserve;
    const char* output;
  } cases[] = {
      {"photo.jpg", false, "photo.trx"},   {"a.trx", false, "a_trx.trx"},     {"dir.d/file", false, "dir.d/file.trx"},
      {"file", false, "file.trx"},         {"a.b.c", false, "a.b.trx"},       {"a.pdf", true, "a.pdf.trx"},
      {"a.TRX", false, "a.trx"},           {"dir/a.trx", false, "dir/a_trx.trx"}, {"a.trx", true, "a.trx.trx"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnelize_output_path(c.input, c.preserve), c.output) << c.input;
}

}  // namespace
