#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "batch/batch.h"
#include "batch/shard.h"

// mirvane-batch's command line.
namespace batch {

struct CommandLine {
  Options compose;
  bool dryRun = false;
  unsigned jobs = 0;  // 0: one per CPU the process may use
  std::optional<std::string> list;
  std::optional<std::string> transparentSuffix;  // with --pair; fluorescenceSuffix and the folders follow
  std::string fluorescenceSuffix;
  std::vector<std::string> folders;
  std::vector<std::string> pictures;  // TRANSPARENT FLUORESCENCE [OUTPUT]
  std::optional<std::string> report;  // --report FILE, "-" for standard output
  Shard shard;
  std::string given;  // the options as given, for the report's first line
};

// What was asked, or the exit code of a run that ends here: 0 after --help or
// --version (printed on standard output), 2 after a usage error (printed on
// standard error). `environment` gives --shard slurm its variables.
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv,
                                                const std::function<const char*(const char*)>& environment);

}  // namespace batch
