#include "batch/progress.h"

#include <algorithm>
#include <cstdio>

namespace batch {

namespace {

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
    if (done < total) figures += "  " + Clock(double(total - done) / rate) + " left";
  }
  // The last column stays free: a line that fills it makes some terminals wrap.
  const int room = columns - 1;
  // A bar of at least 10 cells between brackets and a blank, where it fits.
  const int barCells = room - int(figures.size()) - 3;
  if (barCells >= 10) {
    const int filled = int(double(barCells) * double(done) / double(std::max<std::size_t>(total, 1)));
    figures = "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(barCells - filled), '.') + "] " + figures;
  }
  return figures.substr(0, std::size_t(std::max(room, 0)));
}

}  // namespace batch
