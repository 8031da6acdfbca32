/*
 * Checks the text of the progress line over given counts, elapsed seconds and terminal widths,
 * from a full bar down to a cut line.
 */
#include <gtest/gtest.h>

#include "batch/progress.h"

namespace {

TEST(Progress, ALineNeverWiderThanTheTerminalWithCountRateAndTimeLeft) {
  // 30 done in 10 s is 3.0/s, so the other 90 need 0:30; 4999 left at 1.0/s need 1:23:19.
  const struct {
    std::size_t done, total;
    double seconds;
    int columns;
    std::string line;
  } cases[] = {
      {30, 120, 10, 60, "[########........................] 30/120  3.0/s  0:30 left"},
      {120, 120, 40, 40, "[######################] 120/120  3.0/s"},
      {30, 120, 10, 37, "30/120  3.0/s  0:30 left"},  // no room for a bar of 10 cells
      {30, 120, 10, 12, "30/120  3.0"},                // cut, never wrapped
      {0, 5000, 0, 40, "[..............................] 0/5000"},
      {1, 5000, 1, 80, "[.................................................] 1/5000  1.0/s  1:23:19 left"},
  };
  for (const auto& c : cases) {
    const std::string line = batch::ProgressLine(c.done, c.total, c.seconds, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    EXPECT_LT(int(line.size()), c.columns);
  }
}

}  // namespace
