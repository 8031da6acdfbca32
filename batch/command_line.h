#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "batch/batch.h"
#include "batch/shard.h"

// mirvane-batch's command line.
namespace batch {

// Where the pairs come from: one of these.
struct OnePair {
  Pair pair;
};
struct ListFile {
  std::string path;  // "-": standard input
};
struct Folders {
  std::string transparentSuffix, fluorescenceSuffix;
  std::vector<std::string> folders;
};
// --channels T,F: a pair of each file, or of each file in the folders whose name ends in the suffix.
struct ChannelFiles {
  std::vector<std::string> files;
};
struct ChannelFolders {
  std::string suffix;
  std::vector<std::string> folders;
};
// --scan FILE...: histograms files to merge.
struct ScanFiles {
  std::vector<std::string> files;
};
using Source = std::variant<OnePair, ListFile, Folders, ChannelFiles, ChannelFolders, ScanFiles>;

struct CommandLine {
  Source source;
  Options compose;
  std::optional<Channels> channels;  // --channels: each file (a list's line) gives both pictures
  bool scan = false;                 // --scan: count the samples, compose nothing
  std::optional<std::string> scanOut;  // --scan-out FILE: the histograms, for a later merge
  bool dryRun = false;
  unsigned jobs = 0;  // 0: one per CPU the process may use
  std::optional<std::string> report;  // --report FILE, "-" for standard output
  Shard shard;
  std::string given;  // the arguments as given, for the report's first line
};

// What was asked, or the exit code of a run that ends here: 0 after --help or
// --version (printed on standard output), 2 after a usage error (printed on
// standard error). Arguments are taken byte for byte. `environment` gives
// --shard slurm its variables.
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv,
                                                const std::function<const char*(const char*)>& environment);

}  // namespace batch
