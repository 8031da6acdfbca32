// mirvane-batch: composes transparent and fluorescence pairs from the command line.
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"

namespace {

const char* const kShortUsage =
    "usage: mirvane-batch [--overwrite] TRANSPARENT FLUORESCENCE [OUTPUT]\n"
    "       mirvane-batch [--overwrite] [--jobs N] --list FILE\n";

const char* const kHelp =
    "\n"
    "Adds the red of each fluorescence pixel to the red of the transparent pixel\n"
    "at the same place, saturating at 255, and writes the composition.\n"
    "\n"
    "  OUTPUT       JPEG when the path contains \"jpg\" in any letter case, otherwise\n"
    "               BMP in the depth the transparent picture was read; without it,\n"
    "               NAME-Add.bmp beside the transparent picture\n"
    "  --list FILE  one pair a line: TRANSPARENT<tab>FLUORESCENCE[<tab>OUTPUT];\n"
    "               blank lines and lines starting with # are skipped\n"
    "  --jobs N     pairs composed at once (default: one per core)\n"
    "  --overwrite  replace existing outputs (by default they are left alone)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every pair was composed, 1 when any failed, 2 for a usage error.\n";

struct Options {
  bool overwrite = false;
  unsigned jobs = 0;
  std::string list;
  std::vector<std::string> paths;
};

int UsageError(const std::string& what) {
  std::fprintf(stderr, "mirvane-batch: %s\n%sTry 'mirvane-batch --help' for more.\n", what.c_str(), kShortUsage);
  return 2;
}

// Parses the command line; a usage error or --help/--version ends with the exit code.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kShortUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--version") {
      std::puts("mirvane-batch " MIRVANE_VERSION);
      return 0;
    }
    if (a == "--overwrite") {
      o.overwrite = true;
    } else if (a == "--list" || a == "--jobs") {
      if (i + 1 >= argc) return UsageError(a + " needs a value");
      const std::string value = argv[++i];
      if (a == "--list") {
        o.list = value;
      } else {
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n == 0 || n > 1024) return UsageError("--jobs needs a number from 1 to 1024");
        o.jobs = unsigned(n);
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return UsageError("unknown option " + a);
    } else {
      if (a == "--") {
        for (++i; i < argc; ++i) o.paths.push_back(argv[i]);
        break;
      }
      o.paths.push_back(a);
    }
  }
  if (!o.list.empty() && !o.paths.empty()) return UsageError("--list takes no pictures besides");
  if (o.list.empty() && (o.paths.size() < 2 || o.paths.size() > 3))
    return UsageError("expected TRANSPARENT FLUORESCENCE [OUTPUT] or --list FILE");
  return std::nullopt;
}

// A progress bar on standard error, redrawn in place.
void ShowProgress(std::size_t done, std::size_t total) {
  constexpr int kWidth = 40;
  const int filled = int(done * kWidth / std::max<std::size_t>(total, 1));
  std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), done,
               total);
  if (done == total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto exit = Parse(argc, argv, options)) return *exit;

  std::vector<batch::Failure> failures;
  std::vector<batch::Pair> pairs;
  if (options.list.empty()) {
    pairs.push_back({options.paths[0], options.paths[1], options.paths.size() == 3 ? options.paths[2] : "", 0});
  } else {
    try {
      pairs = batch::ReadList(options.list, failures);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mirvane-batch: %s\n", e.what());
      return 1;
    }
  }

  // Icons and metafiles are drawn with Qt's painter, which needs the GUI application.
  std::optional<QGuiApplication> gui;
  if (batch::NeedsGuiApplication(pairs)) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    gui.emplace(argc, argv);
  }

  if (options.list.empty()) {
    try {
      std::puts(batch::ComposePair(pairs[0], options.overwrite).c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mirvane-batch: %s\n", e.what());
      return 1;
    }
  }

  const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  auto more = batch::ComposeAll(pairs, options.overwrite, jobs, terminal ? ShowProgress : nullptr);
  failures.insert(failures.end(), more.begin(), more.end());
  std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
  for (const auto& f : failures) std::fprintf(stderr, "%s:%d: %s\n", options.list.c_str(), f.line, f.message.c_str());
  const std::size_t failedPairs = failures.size();
  std::printf("%zu composed, %zu failed\n", pairs.size() - more.size(), failedPairs);
  return failures.empty() ? 0 : 1;
}
