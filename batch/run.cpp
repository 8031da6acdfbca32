#include "batch/run.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "batch/command_line.h"
#include "batch/progress.h"
#include "batch/report.h"
#include "batch/workers.h"
#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"

namespace batch {

namespace {

// SIGINT or SIGTERM: no new pair starts; a second one ends the program at once.
std::atomic<bool> stopping{false};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free, "used by a signal handler");

void OnStop(int signal) {
  if (stopping.exchange(true)) {
    platform::RemoveTemporaryFiles();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    return;
  }
  stopSignal = signal;
}

void StopOnSignals() {
  platform::EndOnSignalsWithoutLeftovers();  // SIGHUP, and SIGXFSZ ignored
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

// Standard error: whole lines, and on a terminal a progress line under them,
// redrawn at most ten times a second, without escape codes for a terminal
// that takes none.
class Terminal {
 public:
  explicit Terminal(bool progress)
      : progress_(progress && ::isatty(STDERR_FILENO) == 1),
        plain_(std::getenv("NO_COLOR") != nullptr || std::string(std::getenv("TERM") ? std::getenv("TERM") : "") == "dumb") {}

  void Lines(const std::string& lines) {
    if (lines.empty()) return;
    Write(Clear() + lines + Drawn());
  }

  void Progress(std::size_t done, std::size_t total) {
    done_ = done, total_ = total;
    const auto now = Clock::now();
    if (!progress_ || (done < total && now - drawn_ < std::chrono::milliseconds(100))) return;
    drawn_ = now;
    Write(Clear() + Drawn());
  }

  // The progress line stays as it was last drawn, on a line of its own.
  void End() {
    if (progress_ && shown_ > 0) Write("\n");
    shown_ = 0;
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::string Clear() const {
    if (shown_ == 0) return "";
    return plain_ ? "\r" + std::string(shown_, ' ') + "\r" : "\r\033[K";
  }

  std::string Drawn() {
    shown_ = 0;
    if (!progress_ || total_ == 0) return "";
    winsize size{};
    const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::string line = ProgressLine(done_, total_, seconds, columns);
    shown_ = line.size();
    return line;
  }

  static void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  bool progress_, plain_;
  std::size_t shown_ = 0, done_ = 0, total_ = 0;
  Clock::time_point start_ = Clock::now(), drawn_{};
};

// A list file that is not text is refused at once, not read as hundreds of
// malformed lines. `start` is its beginning: a character cut at its end is
// no fault of the file's.
std::optional<std::string> NotText(const std::string& start) {
  if (start.find('\0') != std::string::npos) return "it is not a text file (it holds a NUL byte)";
  for (std::size_t i = 0; i < start.size();) {
    const auto lead = std::uint8_t(start[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0) return "it is not a text file (not UTF-8)";
    for (std::size_t k = 1; k < length && i + k < start.size(); ++k)
      if ((std::uint8_t(start[i + k]) >> 6) != 0x2) return "it is not a text file (not UTF-8)";
    i += length;
  }
  return std::nullopt;
}

struct Work {
  std::vector<Pair> pairs;
  std::vector<Note> notes;  // lines that belong to no pair
  std::string where = "mirvane-batch";  // what a line about a pair starts with
};

// The pairs the command line names, or the exit status when they cannot be read.
std::variant<Work, int> PairsOf(const CommandLine& line) {
  Work work;
  if (line.list) {
    const bool standardInput = *line.list == "-";
    std::string text;
    if (standardInput) {
      std::ostringstream all;
      all << std::cin.rdbuf();
      text = all.str();
    } else {
      try {
        platform::InputFile file(*line.list);
        const auto bytes = file.ReadAll();
        text.assign(bytes.begin(), bytes.end());
      } catch (const platform::EStreamError& e) {
        std::fprintf(stderr, "mirvane-batch: %s (%s)\n", e.Message().c_str(), e.Reason().c_str());
        return 1;
      }
    }
    work.where = standardInput ? "standard input" : *line.list;
    if (const auto why = NotText(text.substr(0, 4096))) {
      std::fprintf(stderr, "mirvane-batch: %s: %s\n", work.where.c_str(), why->c_str());
      return 1;
    }
    std::istringstream in(text);
    const std::string folder = standardInput ? "" : std::string(core::FolderPart(*line.list));
    work.pairs = ReadList(in, folder, work.notes);
  } else if (line.transparentSuffix) {
    work.pairs = FindPairs(*line.transparentSuffix, line.fluorescenceSuffix, line.folders, work.notes);
  } else {
    work.pairs.push_back({line.pictures[0], line.pictures[1], line.pictures.size() == 3 ? line.pictures[2] : "", 0});
  }
  return work;
}

}  // namespace

int Main(int argc, char** argv) {
  StopOnSignals();
  // Nothing but our own lines may reach standard error.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  const auto parsed = ParseCommandLine(argc, argv, [](const char* name) { return std::getenv(name); });
  if (const int* exit = std::get_if<int>(&parsed)) return *exit;
  const CommandLine& line = std::get<CommandLine>(parsed);
  auto found = PairsOf(line);
  if (const int* exit = std::get_if<int>(&found)) return *exit;
  Work& work = std::get<Work>(found);

  // This shard's pairs; lines of no pair belong to the first shard alone.
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < work.pairs.size(); ++i)
    if (line.shard.Takes(i)) pairs.push_back(std::move(work.pairs[i]));
  if (!line.shard.First()) work.notes.clear();
  const auto at = [&](const Note& note) {
    const std::string place = line.list && note.line > 0 ? work.where + ":" + std::to_string(note.line) : work.where;
    return place + ": " + (note.file.empty() ? note.message : note.file + ": " + note.message) + "\n";
  };

  if (line.dryRun) {
    for (const auto& p : pairs) std::printf("%s\t%s\t%s\n", p.transparent.c_str(), p.fluorescence.c_str(), OutputOf(p).c_str());
    for (const auto& note : work.notes) std::fputs(at(note).c_str(), stderr);
    return work.notes.empty() ? 0 : 1;
  }

  const unsigned workers = line.jobs ? line.jobs : UsableCpus();
  std::unique_ptr<Report> report;
  if (line.report) {
    try {
      const std::string header = "# mirvane-batch " MIRVANE_VERSION " workers=" + std::to_string(workers) + " shard=" +
                                 std::to_string(line.shard.k) + "/" + std::to_string(line.shard.n) +
                                 " options: " + ReportField(line.given);
      report = std::make_unique<Report>(*line.report, line.compose.overwrite, header);
    } catch (const platform::EStreamError& e) {
      std::fprintf(stderr, "mirvane-batch: --report: %s (%s)\n", e.Message().c_str(), e.Reason().c_str());
      return 1;
    }
  }

  const bool single = line.pictures.size() >= 2;
  Terminal terminal(!single);
  std::string first;
  for (const auto& note : work.notes) {
    first += at(note);
    if (report) report->Add(note, work.where);
  }
  terminal.Lines(first);

  std::size_t composed = 0, skipped = 0, failed = work.notes.size(), done = 0;
  const std::size_t started = ComposeAll(pairs, line.compose, workers, stopping, [&](std::size_t i, const Result& result) {
    composed += result.outcome == Outcome::kComposed;
    skipped += result.outcome == Outcome::kSkipped;
    failed += result.outcome == Outcome::kFailed;
    std::string lines;
    for (const auto& note : result.notes) lines += at(note);
    terminal.Lines(lines);
    if (report) report->Add(pairs[i], result);
    terminal.Progress(++done, pairs.size());
    if (single && result.outcome == Outcome::kComposed) std::printf("%s\n", result.output.c_str());
    if (single && result.outcome == Outcome::kSkipped) std::printf("%s exists: skipped\n", result.output.c_str());
  });
  terminal.End();
  const int signal = stopSignal;
  if (!single || signal != 0) {
    std::printf("%zu composed, %zu failed, %zu skipped", composed, failed, skipped);
    if (signal != 0) std::printf("; interrupted: %zu not started", pairs.size() - started);
    std::printf("\n");
  }
  std::fflush(stdout);
  if (signal != 0) return 128 + signal;
  return failed == 0 ? 0 : 1;
}

}  // namespace batch
