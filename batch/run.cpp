#include "batch/run.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <variant>

#include "batch/command_line.h"
#include "batch/progress.h"
#include "batch/report.h"
#include "batch/scan.h"
#include "platform/program/cpus.h"
#include "core/overlay_colour.h"
#include "core/text.h"
#include "platform/decode/helper.h"
#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/leftovers.h"
#include "platform/graphics/picture.h"

namespace batch {

namespace {

// SIGINT or SIGTERM: no new pair starts; a second one ends the program at once.
// The other signals that end a program keep the common handlers, which
// remove named temporary files first.
std::atomic<bool> stopping{false};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free, "used by a signal handler");

void OnStop(int signal) {
  if (stopping.exchange(true)) return platform::EndAsSignalled(signal);
  stopSignal = signal;
}

void StopOnSignals() {
  platform::EndOnSignalsWithoutLeftovers();
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

// The pairs of this run, and the lines that belong to no pair.
struct Work {
  std::vector<Pair> pairs;
  std::vector<Note> notes;
  std::string where = "mirvane-batch";  // what a line about a pair starts with
  bool list = false;                    // lines are numbered in `where`

  std::string Line(const Note& note) const {
    const std::string place = list && note.line > 0 ? where + ":" + std::to_string(note.line) : where;
    return place + ": " + (note.file.empty() ? note.message : note.file + ": " + note.message) + "\n";
  }
};

// The list's text; nothing, having said why, when it cannot be read. A list
// file that is not text is refused at once, not read as hundreds of
// malformed lines; a byte-order mark, as some editors write, is passed over.
std::optional<std::string> ListText(const std::string& path, const std::string& where) {
  std::string text;
  if (path == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
  } else {
    try {
      const auto bytes = platform::InputFile(path).ReadAll();
      text.assign(bytes.begin(), bytes.end());
    } catch (const platform::EStreamError& e) {
      std::fprintf(stderr, "mirvane-batch: %s\n", e.WithReason().c_str());
      return std::nullopt;
    }
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const char* notText = text.find('\0') != std::string::npos ? "it is not a text file (it holds a NUL byte)"
                        : !core::ValidUtf8(text)              ? "it is not a text file (not UTF-8)"
                                                               : nullptr;
  if (notText == nullptr) return text;
  std::fprintf(stderr, "mirvane-batch: %s: %s\n", where.c_str(), notText);
  return std::nullopt;
}

// Step 1: the pairs the command line names, or the exit status when they cannot be read.
std::variant<Work, int> FindWork(const CommandLine& line) {
  Work work;
  if (const auto* one = std::get_if<OnePair>(&line.source)) {
    work.pairs.push_back(one->pair);
  } else if (const auto* folders = std::get_if<Folders>(&line.source)) {
    work.pairs = FindPairs(folders->transparentSuffix, folders->fluorescenceSuffix, folders->folders, work.notes);
  } else if (const auto* files = std::get_if<ChannelFiles>(&line.source)) {
    work.pairs = ChannelPairs(files->files, *line.channels);
  } else if (const auto* channelFolders = std::get_if<ChannelFolders>(&line.source)) {
    work.pairs = FindChannelFiles(channelFolders->suffix, channelFolders->folders, *line.channels, work.notes);
  } else {
    const std::string& path = std::get<ListFile>(line.source).path;
    const bool standardInput = path == "-";
    work.where = standardInput ? "standard input" : path;
    work.list = true;
    const auto text = ListText(path, work.where);
    if (!text) return 1;
    std::istringstream in(*text);
    work.pairs = ReadList(in, standardInput ? "" : std::string(core::FolderPart(path)), work.notes, line.channels);
  }
  RefuseSharedOutputs(work.pairs, line.compose.naming);  // over the whole run, so that every shard sees the same
  return work;
}

// Step 2: this shard's pairs; lines of no pair belong to the first shard alone.
Work TakeShard(Work all, const Shard& shard) {
  Work mine = std::move(all);
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < mine.pairs.size(); ++i)
    if (shard.Takes(i)) pairs.push_back(std::move(mine.pairs[i]));
  mine.pairs = std::move(pairs);
  if (!shard.First()) mine.notes.clear();
  return mine;
}

// Each pair and its output; a pair that shares its output with another is said, as a run would refuse it.
int DryRun(const Work& work, const Naming& naming) {
  bool shared = false;
  for (const auto& p : work.pairs) {
    const std::string output = OutputOf(p, naming);
    std::printf("%s\t%s\t%s\n", p.transparent.c_str(), p.fluorescence.c_str(), output.c_str());
    if (!p.sharesOutputWith.empty()) std::fputs(work.Line({p.line, output, SharedOutput(p, output, naming)}).c_str(), stderr);
    shared |= !p.sharesOutputWith.empty();
  }
  for (const auto& note : work.notes) std::fputs(work.Line(note).c_str(), stderr);
  return work.notes.empty() && !shared ? 0 : 1;
}

// Step 3: the report, if asked for; the exit status when it cannot be opened.
std::variant<std::unique_ptr<Report>, int> OpenReport(const CommandLine& line, unsigned workers) {
  if (!line.report) return nullptr;
  try {
    const auto range = [](const std::optional<core::RangeSpec>& spec) { return spec ? spec->Text() : "default"; };
    const Options& o = line.compose;
    const std::string header = "mirvane-batch " MIRVANE_VERSION " workers=" + std::to_string(workers) + " shard=" +
                               std::to_string(line.shard.k) + "/" + std::to_string(line.shard.n) +
                               " range-t=" + range(o.transparentRange) + " range-f=" + range(o.fluorescenceRange) +
                               " colour=" + core::OverlayColourText(o.overlay) + " options: " + ReportField(line.given);
    const ExistingReport existing = line.compose.overwrite       ? ExistingReport::kReplace
                                    : line.compose.skipExisting ? ExistingReport::kContinue
                                                                : ExistingReport::kRefuse;
    return std::make_unique<Report>(*line.report, existing, header);
  } catch (const platform::EStreamError& e) {
    std::fprintf(stderr, "mirvane-batch: --report: %s\n", e.WithReason().c_str());
    return 1;
  }
}

struct Tally {
  std::size_t pairs = 0, composed = 0, skipped = 0, failed = 0, notStarted = 0;
  std::size_t autoRanged = 0;     // pairs with a picture of 16-bit or signed samples mapped by the auto rule
  std::size_t outputExisted = 0;  // pairs that failed since their output exists
  std::size_t jpegByFolder = 0;   // pairs written as JPEG for a folder's name
  std::string firstJpegByFolder;
};

// `done`: what the workers did ("composed").
void SayFewerWorkers(const Composed& composed, unsigned workers, const char* done) {
  if (!composed.fewerWorkers.empty())
    std::fprintf(stderr, "mirvane-batch: %u of %u workers could not be started (%s); %s with %u\n",
                 workers - composed.workers, workers, composed.fewerWorkers.c_str(), done, composed.workers);
}

// Step 4: every pair, each one's lines as it ends, in the report too.
Tally Compose(const Work& work, const CommandLine& line, unsigned workers, Report* report) {
  const bool single = std::holds_alternative<OnePair>(line.source);
  Terminal terminal(!single);
  std::string first;
  for (const auto& note : work.notes) {
    first += work.Line(note);
    if (report) report->Add(note, work.where);
  }
  terminal.Lines(first);
  Tally tally;
  tally.pairs = work.pairs.size();
  tally.failed = work.notes.size();
  std::size_t done = 0;
  const Composed composed = ComposeAll(work.pairs, line.compose, workers, stopping, [&](std::size_t i, const Result& result) {
    tally.composed += result.outcome == Outcome::kComposed;
    tally.skipped += result.outcome == Outcome::kSkipped;
    tally.failed += result.outcome == Outcome::kFailed;
    tally.autoRanged += result.autoRanged;
    tally.outputExisted += result.outputExisted;
    if (result.jpegByFolder && tally.jpegByFolder++ == 0) tally.firstJpegByFolder = result.output;
    std::string lines;
    for (const auto& note : result.notes) lines += work.Line(note);
    terminal.Lines(lines);
    if (report) {
      report->Add(work.pairs[i], result);
      if (!report->WriteError().empty()) stopping = true;  // what is composed from here on would go unrecorded
    }
    terminal.Progress(++done, work.pairs.size());
    if (single && result.outcome == Outcome::kComposed) std::printf("%s\n", result.output.c_str());
    if (single && result.outcome == Outcome::kSkipped) std::printf("%s exists: skipped\n", result.output.c_str());
  });
  terminal.End();
  SayFewerWorkers(composed, workers, "composed");
  tally.notStarted = work.pairs.size() - composed.started;
  return tally;
}

// Step 5: the closing line, in the report too, and the exit status.
int SumUp(const Tally& tally, const CommandLine& line, Report* report) {
  const int signal = stopSignal;
  std::string closing = std::to_string(tally.composed) + " composed, " + std::to_string(tally.failed) + " failed, " +
                        std::to_string(tally.skipped) + " skipped";
  if (signal != 0) closing += "; interrupted: " + std::to_string(tally.notStarted) + " not started";
  if (!std::holds_alternative<OnePair>(line.source) || signal != 0) std::printf("%s\n", closing.c_str());
  std::fflush(stdout);
  const std::string autoNote = std::to_string(tally.autoRanged) +
                               " pairs were mapped by automatic ranges, which differ from pair to pair; "
                               "--range LO:HI keeps a plate comparable (--scan finds one)";
  if (tally.autoRanged > 1) std::fprintf(stderr, "mirvane-batch: note: %s\n", autoNote.c_str());
  // The window's rule, kept: "jpg" anywhere in the path. Said once, since a folder's name is easily missed.
  const std::string jpegNote = std::to_string(tally.jpegByFolder) + (tally.jpegByFolder == 1 ? " output was" : " outputs were") +
                               " written as JPEG because a folder in the path holds \"jpg\" (" + tally.firstJpegByFolder +
                               (tally.jpegByFolder > 1 ? " and others" : "") +
                               "); only a path without \"jpg\" gives BMP";
  if (tally.jpegByFolder > 0) std::fprintf(stderr, "mirvane-batch: note: %s\n", jpegNote.c_str());
  if (tally.pairs > 1 && 2 * tally.outputExisted > tally.pairs)  // a single pair's line says it
    std::fprintf(stderr, "mirvane-batch: %zu of %zu outputs exist: --skip-existing resumes a run, --overwrite replaces them\n",
                 tally.outputExisted, tally.pairs);
  if (report != nullptr) {
    if (tally.autoRanged > 1) report->Comment("note: " + autoNote);
    if (tally.jpegByFolder > 0) report->Comment("note: " + ReportField(jpegNote));
    report->Comment("mirvane-batch: " + closing);
  }
  const bool reportFailed = report != nullptr && !report->WriteError().empty();
  if (reportFailed)
    std::fprintf(stderr, "mirvane-batch: --report %s: %s; %zu pairs not started\n", line.report->c_str(),
                 report->WriteError().c_str(), tally.notStarted);
  if (signal != 0) return 128 + signal;
  return tally.failed == 0 && !reportFailed ? 0 : 1;
}

// --scan, in place of steps 3 to 5: the plate's ranges from its pictures'
// histograms, or from histograms files; the histograms written where asked.
int SaySummedScan(const PlateScan& scan, const CommandLine& line, bool failed) {
  const std::optional<core::RangeSpec>* specs[2] = {&line.compose.transparentRange, &line.compose.fluorescenceRange};
  std::string options, counted;
  for (int role = 0; role < 2; ++role) {
    const RoleScan& r = scan.roles[role];
    const std::uint32_t ppm = *specs[role] ? (*specs[role])->saturatedPpm : core::kAutoSaturated;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%g%%", ppm / 10000.0);
    counted += std::string(role ? "; " : "") + std::to_string(r.pictures) + " " + kRoleNames[role] + " pictures";
    if (r.Empty()) continue;
    const core::DisplayRange range = core::AutoRange(r.histogram, ppm);
    options += std::string(options.empty() ? "" : " ") + (role ? "--range-f " : "--range-t ") + std::to_string(range.lo) + ":" +
               std::to_string(range.hi);
    counted += ", " + std::to_string(r.histogram.Total()) + " " + r.Type().Text() + " samples, auto at " + percent;
  }
  std::fprintf(stderr, "mirvane-batch: scanned %s\n", counted.c_str());
  if (line.scanOut) {
    try {
      platform::AtomicOutputFile out(*line.scanOut, line.compose.overwrite ? platform::IfExists::kReplace : platform::IfExists::kKeep);
      const std::string text = ScanFileText(scan, "mirvane-batch " MIRVANE_VERSION " shard=" + std::to_string(line.shard.k) + "/" +
                                                      std::to_string(line.shard.n) + " options: " + line.given);
      out.Write(text.data(), text.size());
      out.Commit();
    } catch (const platform::EFileExists& e) {
      std::fprintf(stderr, "mirvane-batch: --scan-out: %s; --overwrite replaces it\n", e.Message().c_str());
      return 1;
    } catch (const platform::EStreamError& e) {
      std::fprintf(stderr, "mirvane-batch: --scan-out: %s\n", e.WithReason().c_str());
      return 1;
    }
  }
  if (options.empty()) {  // an empty shard too: its histograms merge as nothing
    std::fprintf(stderr, "mirvane-batch: no TIFF picture was scanned: no range to print\n");
    return failed ? 1 : 0;
  }
  std::printf("%s\n", options.c_str());
  return failed ? 1 : 0;
}

int Scan(const Work& work, const CommandLine& line, unsigned workers) {
  PlateScan scan;
  bool failed = !work.notes.empty();
  for (const auto& note : work.notes) std::fputs(work.Line(note).c_str(), stderr);
  std::mutex lock;
  // Runs of pairs whose pages one helper reads: as many as fill it, while each worker still gets several runs
  // and every worker's files (about four a pair while its run is read) take at most half of those allowed.
  const std::size_t pairs = work.pairs.size(), working = std::max(1u, workers);
  const std::size_t most = std::clamp<std::size_t>(platform::OpenFilesAllowed() / 2 / working / 4, 1, platform::decode::kMaxPagesAtOnce / 2);
  const std::size_t run = std::clamp<std::size_t>(pairs / (4 * working), 1, most);
  const Composed scanned = RunAll((pairs + run - 1) / run, workers, stopping, [&](std::size_t i) {
    const auto from = work.pairs.begin() + std::ptrdiff_t(i * run);
    const std::vector<Note> notes = ScanPairs({from, std::min(from + std::ptrdiff_t(run), work.pairs.end())}, line.compose, scan, lock);
    const std::lock_guard hold(lock);
    for (const auto& note : notes) {
      std::fputs(work.Line(note).c_str(), stderr);
      failed |= note.message.rfind("warning: ", 0) != 0;
    }
  });
  SayFewerWorkers(scanned, workers, "scanned");
  // Part of a plate would pass for the whole: an interrupted scan gives no range.
  if (const int signal = stopSignal) {
    std::fprintf(stderr, "mirvane-batch: interrupted: %zu of %zu pairs not scanned; no range printed\n",
                 pairs - std::min(pairs, scanned.started * run), pairs);
    return 128 + signal;
  }
  return SaySummedScan(scan, line, failed);
}

int MergeScans(const ScanFiles& files, const CommandLine& line) {
  PlateScan scan;
  for (const std::string& file : files.files) {
    std::string why;
    if (!MergeScanFile(file, scan, why)) {
      std::fprintf(stderr, "mirvane-batch: %s\n", why.c_str());
      return 1;
    }
  }
  return SaySummedScan(scan, line, false);
}

// A plate's TIFF pages cost a fork each of a helper kept started, not a
// start; a single pair's two are started at once, sooner than a server.
bool ForksPages(const Work& work) {
  return work.pairs.size() > 1 && std::any_of(work.pairs.begin(), work.pairs.end(), [](const Pair& p) {
           return platform::IsTiff(p.transparent) || platform::IsTiff(p.fluorescence);
         });
}

}  // namespace

int Main(int argc, char** argv) {
  StopOnSignals();
  const auto parsed = ParseCommandLine(argc, argv, [](const char* name) { return std::getenv(name); });
  if (const int* exit = std::get_if<int>(&parsed)) return *exit;
  CommandLine line = std::get<CommandLine>(parsed);
  if (const auto* histograms = std::get_if<ScanFiles>(&line.source)) return MergeScans(*histograms, line);
  auto found = FindWork(line);
  if (const int* exit = std::get_if<int>(&found)) return *exit;
  const Work work = TakeShard(std::move(std::get<Work>(found)), line.shard);
  if (line.dryRun) return DryRun(work, line.compose.naming);
  const unsigned workers = line.jobs ? line.jobs : platform::UsableCpus();
  std::optional<platform::decode::TiffHelpersForked> forked;
  if (ForksPages(work)) forked.emplace();
  if (line.scan) return Scan(work, line, workers);
  // Fewer pairs than workers: the CPUs left over go to each pair's pictures and bands.
  line.compose.threadsPerPair = unsigned(std::max<std::size_t>(1, workers / std::max<std::size_t>(1, work.pairs.size())));
  auto report = OpenReport(line, workers);
  if (const int* exit = std::get_if<int>(&report)) return *exit;
  const auto& recording = std::get<std::unique_ptr<Report>>(report);
  if (recording && !recording->WriteError().empty()) {  // its opening lines: nothing starts that would go unrecorded
    std::fprintf(stderr, "mirvane-batch: --report %s: %s; %zu pairs not started\n", line.report->c_str(),
                 recording->WriteError().c_str(), work.pairs.size());
    return 1;
  }
  const Tally tally = Compose(work, line, workers, recording.get());
  return SumUp(tally, line, recording.get());
}

}  // namespace batch
