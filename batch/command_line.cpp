#include "batch/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <stdexcept>

#include "platform/graphics/limits.h"

namespace batch {

namespace {

const char* const kShortUsage =
    "usage: mirvane-batch [OPTION]... TRANSPARENT FLUORESCENCE [OUTPUT]\n"
    "       mirvane-batch [OPTION]... --list FILE\n"
    "       mirvane-batch [OPTION]... --pair T_SUFFIX F_SUFFIX DIR...\n";

const char* const kHelp =
    "\n"
    "Adds the red of each fluorescence pixel to the red of the transparent pixel\n"
    "at the same place, saturating at 255, and writes the composition. Only BMP\n"
    "pictures compose.\n"
    "\n"
    "OUTPUT is JPEG when its path contains \"jpg\" in any letter case, otherwise BMP\n"
    "in the depth the transparent picture was read; without it, NAME-Add.bmp\n"
    "beside the transparent picture. A name starting with - needs -- before it.\n"
    "\n"
    "  --list FILE      one pair a line: TRANSPARENT<tab>FLUORESCENCE[<tab>OUTPUT];\n"
    "                   blank lines and lines starting with # are skipped; relative\n"
    "                   paths are taken from the list file's folder; - reads the list\n"
    "                   from standard input (relative paths from the current folder)\n"
    "  --pair T_SUFFIX F_SUFFIX DIR...\n"
    "                   every pair in the folders whose names differ only in these\n"
    "                   endings (cell12.ch0.bmp and cell12.ch1.bmp for .ch0.bmp .ch1.bmp),\n"
    "                   written beside the transparent picture; a transparent picture\n"
    "                   without its partner fails, other files are passed over\n"
    "  -j, --jobs N     pairs composed at once (default: one per CPU this process\n"
    "                   may use: its affinity, as nproc prints it, lowered by a\n"
    "                   cgroup CPU quota)\n"
    "  --shard K/N      compose only the pairs at positions K-1, K-1+N, ... of the run\n"
    "                   (list order, or sorted with --pair); lines that belong to no\n"
    "                   pair are reported by shard 1; --shard slurm takes K and N from\n"
    "                   a Slurm job array (SLURM_ARRAY_TASK_ID, _MIN, _COUNT)\n"
    "  --report FILE    one tab-separated line per pair as it ends: status, transparent,\n"
    "                   fluorescence, output, seconds, output bytes, messages; a new\n"
    "                   file (--overwrite replaces one); - for standard output\n"
    "  --overwrite      replace existing outputs (by default they are left alone)\n"
    "  --skip-existing  pass over pairs whose output exists, as done (resumes a run)\n"
    "  --strict         a warning fails its pair, which then writes nothing\n"
    "  --dry-run        print each pair and its output, tab-separated, and compose nothing\n"
    "  -h, --help, --version\n"
    "\n"
    "Warnings say what the window would show: a fluorescence picture that does not\n"
    "cover the transparent one, a colour table that cannot hold the added red.\n"
    "Each pair's lines come when it ends. An output is written to a new file that\n"
    "then takes the output's name: an existing output is never left half written.\n"
    "SIGINT or SIGTERM starts no new pair and ends with what was done; a second\n"
    "one ends at once, leaving nothing half written.\n"
    "\n"
    "Exit status: 0 when every pair was composed or skipped, 1 when any failed,\n"
    "2 for a usage error, 130 or 143 when interrupted.\n";

int UsageError(const std::string& what) {
  std::fprintf(stderr, "mirvane-batch: %s\n%sTry 'mirvane-batch --help' for more.\n", what.c_str(), kShortUsage);
  return 2;
}

// An argument that looks like an option but is none of ours, as it was
// written; Qt's parser would take "-t.bmp" for five short options.
std::optional<std::string> UnknownOption(const QStringList& arguments, const QStringList& longNames) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == "--") return std::nullopt;
    if (!a.startsWith('-') || a == "-") continue;
    if (a.startsWith("--")) {
      if (!longNames.contains(a.mid(2).section('=', 0, 0))) return a.toStdString();
    } else if (a != "-h" && !a.startsWith("-j")) {
      return a.toStdString();
    }
  }
  return std::nullopt;
}

std::string Given(int argc, char** argv) {
  std::string given;
  for (int i = 1; i < argc; ++i) given += (i > 1 ? " " : "") + std::string(argv[i]);
  return given;
}

}  // namespace

std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv,
                                                const std::function<const char*(const char*)>& environment) {
  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, ""), version("version", ""), list("list", "", "FILE"),
      pair("pair", "", "T_SUFFIX"), jobs({"j", "jobs"}, "", "N"), overwrite("overwrite", ""),
      skip("skip-existing", ""), strict("strict", ""), dryRun("dry-run", ""), shard("shard", "", "K/N"),
      report("report", "", "FILE");
  parser.addOptions({help, version, list, pair, jobs, overwrite, skip, strict, dryRun, shard, report});
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QStringList longNames;
  for (const auto* option : {&help, &version, &list, &pair, &jobs, &overwrite, &skip, &strict, &dryRun, &shard, &report})
    longNames << option->names().last();
  if (const auto unknown = UnknownOption(arguments, longNames))
    return UsageError("unknown option " + *unknown + " (a file name starting with - needs -- before it)");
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
  CommandLine o;
  o.given = Given(argc, argv);
  o.compose.overwrite = parser.isSet(overwrite);
  o.compose.skipExisting = parser.isSet(skip);
  o.compose.strict = parser.isSet(strict);
  o.dryRun = parser.isSet(dryRun);
  if (parser.isSet(list)) o.list = parser.value(list).toLocal8Bit().toStdString();
  if (parser.isSet(report)) o.report = parser.value(report).toLocal8Bit().toStdString();
  std::vector<std::string> positional;
  for (const QString& p : parser.positionalArguments()) positional.push_back(p.toLocal8Bit().toStdString());
  if (parser.isSet(jobs)) {
    bool number = false;
    const uint n = parser.value(jobs).toUInt(&number);
    if (!number || n == 0 || n > unsigned(platform::limits::kMaxSavesAtOnce))
      return UsageError("--jobs needs a number from 1 to " + std::to_string(platform::limits::kMaxSavesAtOnce));
    o.jobs = n;
  }
  if (parser.isSet(shard)) {
    try {
      o.shard = ParseShard(parser.value(shard).toStdString(), environment);
    } catch (const std::invalid_argument& e) {
      return UsageError(e.what());
    }
  }
  if (o.compose.overwrite && o.compose.skipExisting) return UsageError("--overwrite and --skip-existing exclude each other");
  if (o.list && parser.isSet(pair)) return UsageError("--list and --pair exclude each other");
  if (o.list && !positional.empty()) return UsageError("--list takes no pictures besides");
  if (parser.isSet(pair)) {
    if (positional.size() < 2) return UsageError("--pair needs T_SUFFIX F_SUFFIX and at least one DIR");
    o.transparentSuffix = parser.value(pair).toLocal8Bit().toStdString();
    o.fluorescenceSuffix = positional[0];
    o.folders.assign(positional.begin() + 1, positional.end());
    if (o.transparentSuffix->empty() || o.fluorescenceSuffix.empty() || *o.transparentSuffix == o.fluorescenceSuffix)
      return UsageError("--pair needs two different, non-empty suffixes");
    return o;
  }
  if (o.list) return o;
  if (positional.size() > 3) return UsageError("too many arguments: expected TRANSPARENT FLUORESCENCE [OUTPUT]");
  if (positional.size() < 2)
    return UsageError("expected TRANSPARENT FLUORESCENCE [OUTPUT], --list FILE or --pair T_SUFFIX F_SUFFIX DIR...");
  if (positional.size() == 3 && positional[2] == "-")
    return UsageError("an output named - is refused: pictures are not written to standard output");
  o.pictures = positional;
  return o;
}

}  // namespace batch
