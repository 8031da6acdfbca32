#pragma once

#include <string>
#include <variant>
#include <vector>

namespace MirvaneUnit {

// mirvane [TRANSPARENT [FLUORESCENCE]]: the pictures to load at start, each
// a clean absolute path (relative ones from the current folder), or the exit
// code of a run that ends before any window: 0 after --help or --version
// (printed on standard output), 2 after a usage error (on standard error).
// Needs no display.
std::variant<std::vector<std::string>, int> ParseCommandLine(int argc, char** argv);

}  // namespace MirvaneUnit
