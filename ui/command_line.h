#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/program/command_line.h"
#include "platform/program/picture_options.h"

namespace MirvaneUnit {

// What the window starts with: the pictures to load, each a clean absolute
// path (relative ones from the current folder), byte for byte as given (with
// --channels one file, both pictures its channels); how they are read and
// composed, with mirvane-batch's options and values.
struct Start {
  std::vector<std::string> pictures;
  platform::PictureOptions picture;
};

// mirvane [OPTION]... [TRANSPARENT [FLUORESCENCE]] or --channels T,F FILE,
// and Qt's own options: the start; or the exit code of a run that ends before
// any window, 0 after --help or --version (printed on standard output); or a
// usage error, for standard error and a message box. Needs no display.
using StartUp = std::variant<Start, int, platform::UsageError>;
StartUp ParseCommandLine(int argc, char** argv);

// The usage error's lines as standard error shows them.
std::string UsageErrorLines(const std::string& what);

}  // namespace MirvaneUnit
