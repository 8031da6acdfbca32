#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace batch {

// One line of progress that never takes more than `columns` characters, so
// that a narrow terminal does not wrap and scroll it: the count, the rate and
// the time left, and a bar in front where there is room.
std::string ProgressLine(std::size_t done, std::size_t total, double seconds, int columns);

// Standard error: whole lines, and on a terminal a progress line under them,
// redrawn at most ten times a second, without escape codes for a terminal
// that takes none (TERM=dumb, NO_COLOR).
class Terminal {
 public:
  explicit Terminal(bool progress);

  void Lines(const std::string& lines);
  void Progress(std::size_t done, std::size_t total);
  // The progress line stays as it was last drawn, on a line of its own.
  void End();

 private:
  using Clock = std::chrono::steady_clock;
  std::string Clear() const;
  std::string Drawn();

  bool progress_, plain_;
  std::size_t shown_ = 0, done_ = 0, total_ = 0;
  Clock::time_point start_ = Clock::now(), drawn_{};
};

}  // namespace batch
