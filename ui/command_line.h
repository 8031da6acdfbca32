#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/program/command_line.h"

namespace MirvaneUnit {

// mirvane [TRANSPARENT [FLUORESCENCE]] and Qt's own options: the pictures to
// load at start, each a clean absolute path (relative ones from the current
// folder), byte for byte as given; or the exit code of a run that ends before
// any window, 0 after --help or --version (printed on standard output); or a
// usage error, for standard error and a message box. Needs no display.
using StartUp = std::variant<std::vector<std::string>, int, platform::UsageError>;
StartUp ParseCommandLine(int argc, char** argv);

// The usage error's lines as standard error shows them.
std::string UsageErrorLines(const std::string& what);

}  // namespace MirvaneUnit
