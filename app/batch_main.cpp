// mirvane-batch: composes transparent and fluorescence pairs from the command
// line, a list or folders of pairs.
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"
#include "batch/progress.h"
#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/limits.h"

namespace {

const char* const kShortUsage =
    "usage: mirvane-batch [OPTION]... TRANSPARENT FLUORESCENCE [OUTPUT]\n"
    "       mirvane-batch [OPTION]... --list FILE\n"
    "       mirvane-batch [OPTION]... --pair T_SUFFIX F_SUFFIX DIR...\n";

const char* const kHelp =
    "\n"
    "Adds the red of each fluorescence pixel to the red of the transparent pixel\n"
    "at the same place, saturating at 255, and writes the composition.\n"
    "\n"
    "  OUTPUT           JPEG when the path contains \"jpg\" in any letter case, otherwise\n"
    "                   BMP in the depth the transparent picture was read; without it,\n"
    "                   NAME-Add.bmp beside the transparent picture\n"
    "  --list FILE      one pair a line: TRANSPARENT<tab>FLUORESCENCE[<tab>OUTPUT];\n"
    "                   blank lines and lines starting with # are skipped; relative\n"
    "                   paths are taken from the list file's folder; - reads the list\n"
    "                   from standard input (relative paths from the current folder)\n"
    "  --pair T_SUFFIX F_SUFFIX DIR...\n"
    "                   every pair in the folders whose names differ only in these\n"
    "                   endings (cell12.ch0.bmp and cell12.ch1.bmp for .ch0.bmp .ch1.bmp),\n"
    "                   written beside the transparent picture; a transparent picture\n"
    "                   without its partner fails, other files are passed over\n"
    "  -j, --jobs N     pairs composed at once (default: one per core)\n"
    "  --overwrite      replace existing outputs (by default they are left alone)\n"
    "  --skip-existing  pass over pairs whose output exists, as done (resumes a run)\n"
    "  --strict         a warning fails its pair, which then writes nothing\n"
    "  --dry-run        print each pair and its output, tab-separated, and compose nothing\n"
    "  -h, --help, --version\n"
    "\n"
    "Warnings say what the window would show: a fluorescence picture that does not\n"
    "cover the transparent one, a colour table that cannot hold the added red.\n"
    "An output is written to a new file that then takes the output's name: an\n"
    "existing output is never left half written, and other hard links to it keep\n"
    "the old picture.\n"
    "\n"
    "Exit status: 0 when every pair was composed or skipped, 1 when any failed,\n"
    "2 for a usage error.\n";

struct Options {
  batch::Options compose;
  bool dryRun = false;
  unsigned jobs = 0;
  std::optional<std::string> list;
  std::optional<std::string> pairSuffix;
  std::vector<std::string> positional;
};

int UsageError(const std::string& what) {
  std::fprintf(stderr, "mirvane-batch: %s\n%sTry 'mirvane-batch --help' for more.\n", what.c_str(), kShortUsage);
  return 2;
}

// Parses the command line; a usage error or --help/--version ends with the exit code.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, ""), version("version", ""), list("list", "", "FILE"),
      pair("pair", "", "T_SUFFIX"), jobs({"j", "jobs"}, "", "N"), overwrite("overwrite", ""),
      skip("skip-existing", ""), strict("strict", ""), dryRun("dry-run", "");
  parser.addOptions({help, version, list, pair, jobs, overwrite, skip, strict, dryRun});
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (!parser.parse(arguments)) return UsageError(parser.errorText().toStdString());
  if (parser.isSet(help)) {
    std::fputs(kShortUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::puts("mirvane-batch " MIRVANE_VERSION);
    return 0;
  }
  o.compose.overwrite = parser.isSet(overwrite);
  o.compose.skipExisting = parser.isSet(skip);
  o.compose.strict = parser.isSet(strict);
  o.dryRun = parser.isSet(dryRun);
  if (parser.isSet(list)) o.list = parser.value(list).toStdString();
  if (parser.isSet(pair)) o.pairSuffix = parser.value(pair).toStdString();
  for (const QString& p : parser.positionalArguments()) o.positional.push_back(p.toLocal8Bit().toStdString());
  if (parser.isSet(jobs)) {
    bool number = false;
    const uint n = parser.value(jobs).toUInt(&number);
    if (!number || n == 0 || n > platform::limits::kMaxSavesAtOnce)
      return UsageError("--jobs needs a number from 1 to " + std::to_string(platform::limits::kMaxSavesAtOnce));
    o.jobs = n;
  }
  if (o.compose.overwrite && o.compose.skipExisting) return UsageError("--overwrite and --skip-existing exclude each other");
  if (o.list && o.pairSuffix) return UsageError("--list and --pair exclude each other");
  if (o.list && !o.positional.empty()) return UsageError("--list takes no pictures besides");
  if (o.pairSuffix && o.positional.size() < 2) return UsageError("--pair needs T_SUFFIX F_SUFFIX and at least one DIR");
  if (o.pairSuffix && (o.pairSuffix->empty() || *o.pairSuffix == o.positional[0]))
    return UsageError("--pair needs two different, non-empty suffixes");
  if (!o.list && !o.pairSuffix && (o.positional.size() < 2 || o.positional.size() > 3))
    return UsageError("expected TRANSPARENT FLUORESCENCE [OUTPUT], --list FILE or --pair T_SUFFIX F_SUFFIX DIR...");
  if (!o.list && !o.pairSuffix && o.positional.size() == 3 && o.positional[2] == "-")
    return UsageError("an output named - is refused: pictures are not written to standard output");
  return std::nullopt;
}

// A progress line on standard error, redrawn in place at most ten times a second.
class Progress {
 public:
  void operator()(std::size_t done, std::size_t total) {
    const auto now = Clock::now();
    if (done < total && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    winsize size{};
    const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r\033[K%s%s", batch::ProgressLine(done, total, seconds, columns).c_str(), done == total ? "\n" : "");
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
};

// "FILE: message": every line names the file it is about.
std::string Line(const batch::Note& note) { return note.file.empty() ? note.message : note.file + ": " + note.message; }

}  // namespace

int main(int argc, char** argv) {
  platform::EndOnSignalsWithoutLeftovers();
  Options options;
  if (const auto exit = Parse(argc, argv, options)) return *exit;

  std::vector<batch::Note> notes;  // lines that belong to no pair: malformed lines, missing partners
  std::vector<batch::Pair> pairs;
  std::string where = "mirvane-batch";  // what each report line starts with
  if (options.list) {
    std::ifstream file;
    const bool standardInput = *options.list == "-";
    if (!standardInput) {
      file.open(*options.list);
      if (!file || std::filesystem::is_directory(*options.list)) {
        std::fprintf(stderr, "mirvane-batch: Cannot open file %s\n", options.list->c_str());
        return 1;
      }
    }
    const std::string folder = standardInput ? "" : std::string(core::FolderPart(*options.list));
    pairs = batch::ReadList(standardInput ? std::cin : file, folder, notes);
    where = standardInput ? "standard input" : *options.list;
  } else if (options.pairSuffix) {
    const std::vector<std::string> folders(options.positional.begin() + 1, options.positional.end());
    pairs = batch::FindPairs(*options.pairSuffix, options.positional[0], folders, notes);
  } else {
    pairs.push_back({options.positional[0], options.positional[1], options.positional.size() == 3 ? options.positional[2] : "", 0});
  }
  const auto report = [&](const batch::Note& note) {
    const std::string at = options.list && note.line > 0 ? where + ":" + std::to_string(note.line) : where;
    std::fprintf(stderr, "%s: %s\n", at.c_str(), Line(note).c_str());
  };

  if (options.dryRun) {
    for (const auto& p : pairs) std::printf("%s\t%s\t%s\n", p.transparent.c_str(), p.fluorescence.c_str(), batch::OutputOf(p).c_str());
    for (const auto& note : notes) report(note);
    return notes.empty() ? 0 : 1;
  }

  // Nothing but our own lines may reach standard error.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

  const bool single = !options.list && !options.pairSuffix;
  const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  Progress progress;
  const bool terminal = !single && ::isatty(STDERR_FILENO) == 1;
  const auto results = batch::ComposeAll(pairs, options.compose, jobs,
                                         terminal ? std::function<void(std::size_t, std::size_t)>(std::ref(progress)) : nullptr);

  std::size_t composed = 0, skipped = 0, failed = notes.size();
  for (const auto& result : results) {
    composed += result.outcome == batch::Outcome::kComposed;
    skipped += result.outcome == batch::Outcome::kSkipped;
    failed += result.outcome == batch::Outcome::kFailed;
    notes.insert(notes.end(), result.notes.begin(), result.notes.end());
  }
  std::stable_sort(notes.begin(), notes.end(), [](const batch::Note& a, const batch::Note& b) { return a.line < b.line; });
  for (const auto& note : notes) report(note);
  if (single) {
    const auto& result = results.front();
    if (result.outcome == batch::Outcome::kComposed) std::puts(result.output.c_str());
    if (result.outcome == batch::Outcome::kSkipped) std::printf("%s exists: skipped\n", result.output.c_str());
  } else {
    std::printf("%zu composed, %zu failed, %zu skipped\n", composed, failed, skipped);
  }
  return failed == 0 ? 0 : 1;
}
