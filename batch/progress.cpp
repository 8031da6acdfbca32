/*
 * Builds a line of progress text and keeps it beneath other output on standard error. Lines() and
 * Progress() each send a single string: what erases the old progress line, then any finished
 * lines, then the new progress line. `shown_` is the length on screen, which Clear() goes by,
 * Drawn() replaces and End() resets.
 */
#include "batch/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace batch {

namespace {

// Rounds before splitting, so that 59.7 s reads 1:00, not 0:60.
std::string Clock(double seconds) {
  const long s = long(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(std::size_t done, std::size_t total, double seconds, int columns) {
  const double rate = seconds > 0 ? double(done) / seconds : 0;
  std::string figures = std::to_string(done) + "/" + std::to_string(total);
  if (rate > 0) {
    char text[32];
    std::snprintf(text, sizeof text, "  %.1f/s", rate);
    figures += text;
    // 30 of 90 done in 60 s is 0.5/s, so the other 60 take 120 s: "2:00 left".
    if (done < total) figures += "  " + Clock(double(total - done) / rate) + " left";
  }
  // The last column stays free: a line that fills it makes some terminals wrap.
  const int room = columns - 1;
  // A bar of at least 10 cells between brackets and a blank, where it fits.
  const int barCells = room - int(figures.size()) - 3;
  if (barCells >= 10) {
    // Figures of 23 characters in 80 columns leave 79 - 23 - 3 = 53 cells; at 30 of 90, 17 are
    // filled. `done` must not exceed `total`, or the count of dots turns negative.
    const int filled = int(double(barCells) * double(done) / double(std::max<std::size_t>(total, 1)));
    figures = "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(barCells - filled), '.') + "] " + figures;
  }
  return figures.substr(0, std::size_t(std::max(room, 0)));
}

Terminal::Terminal(bool progress)
    : progress_(progress && ::isatty(STDERR_FILENO) == 1),
      plain_(std::getenv("NO_COLOR") != nullptr || std::string(std::getenv("TERM") ? std::getenv("TERM") : "") == "dumb") {}

void Terminal::Lines(const std::string& lines) {
  if (lines.empty()) return;
  const std::string text = Clear() + lines + Drawn();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Terminal::Progress(std::size_t done, std::size_t total) {
  // Stored even when the redraw is put off, so that Lines() draws the latest counts.
  done_ = done, total_ = total;
  const auto now = Clock::now();
  if (!progress_ || (done < total && now - drawn_ < std::chrono::milliseconds(100))) return;
  drawn_ = now;
  const std::string text = Clear() + Drawn();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Terminal::End() {
  if (progress_ && shown_ > 0) std::fputs("\n", stderr);
  shown_ = 0;
}

std::string Terminal::Clear() const {
  if (shown_ == 0) return "";
  return plain_ ? "\r" + std::string(shown_, ' ') + "\r" : "\r\033[K";
}

std::string Terminal::Drawn() {
  // Reset ahead of the early return: with nothing drawn, Clear() has nothing to erase.
  shown_ = 0;
  if (!progress_ || total_ == 0) return "";
  winsize size{};
  const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const std::string line = ProgressLine(done_, total_, seconds, columns);
  shown_ = line.size();
  return line;
}

}  // namespace batch
