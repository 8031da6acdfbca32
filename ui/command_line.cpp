/*
 * Turns the program's arguments into a StartUp value, whose alternative tells the caller whether
 * to open a window or end the run. The argument list is first split by the option tables, then
 * help and version are answered, the picture options are read, and last the number of file names
 * is checked. The first step that objects decides the outcome, so at most one usage error comes
 * back. UsageErrorLines gives such an error its printed form.
 */
#include "ui/command_line.h"

#include <cstdio>
#include <filesystem>

namespace MirvaneUnit {

namespace {

// Ends with a line break because UsageErrorLines puts its closing hint straight after it.
const char* const kUsage =
    "usage: mirvane [OPTION]... [TRANSPARENT [FLUORESCENCE]]\n"
    "       mirvane [OPTION]... --channels T,F FILE\n";
const char* const kHelp =
    "\n"
    "Adds the red of each pixel of a fluorescence picture to the red of the\n"
    "transmitted-light (transparent) picture at the same place, and shows the\n"
    "composition. Each is a BMP file or a TIFF file as microscope cameras\n"
    "write it (16-bit samples mapped to 8 bits as mirvane-batch maps them).\n"
    "\n"
    "With two pictures, both are loaded as \"load files\" loads them and composed;\n"
    "with one, it is loaded as the transparent picture and the fluorescence\n"
    "picture is asked for. A name starting with - needs -- before it. Qt's own\n"
    "options (-style, -platform, -display, ...) are taken as every Qt program\n"
    "takes them.\n"
    "\n"
    "The options of mirvane-batch that say how pictures are read and composed,\n"
    "with its values, hold for every load of the run:\n"
    "  --range SPEC     how TIFF samples become 8 bits, for both pictures: auto,\n"
    "                   auto:PERCENT, LO:HI, bits:N or full (default: auto, and\n"
    "                   unsigned 8-bit samples as they are)\n"
    "  --range-t SPEC   the same for the transparent picture alone (over --range)\n"
    "  --range-f SPEC   the same for the fluorescence picture alone (over --range)\n"
    "  --colour C       the colour the fluorescence is added in: red (the default),\n"
    "                   green, blue, magenta, cyan, yellow, white or #RRGGBB\n"
    "  --channels T,F   both pictures from FILE: channel T the transparent and\n"
    "                   channel F the fluorescence picture (from 0)\n"
    "  -h, --help       print this and exit\n"
    "  --version        print the version and exit\n";

constexpr platform::OptionSpec kOwnOptions[] = {{"help", 'h'}, {"version"}};

// The options every Qt program takes, passed to Qt as they are.
constexpr platform::OptionSpec kQtOptions[] = {
    {"style", 0, true},       {"stylesheet", 0, true},  {"widgetcount"},           {"reverse"},
    {"testability"},          {"qmljsdebugger", 0, true}, {"platform", 0, true},   {"platformpluginpath", 0, true},
    {"platformtheme", 0, true}, {"plugin", 0, true},    {"qwindowgeometry", 0, true}, {"geometry", 0, true},
    {"qwindowicon", 0, true}, {"icon", 0, true},        {"qwindowtitle", 0, true}, {"title", 0, true},
    {"session", 0, true},     {"display", 0, true},     {"name", 0, true},         {"visual", 0, true},
    {"nograb"},               {"dograb"},
};

// The path as an absolute one without "." or ".." segments, byte for byte;
// symbolic links stay as given.
std::string CleanAbsolute(const std::string& path) {
  // With an error code, absolute() reports a failure here instead of throwing, and the path is
  // then normalised as it was given.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  // Works on the text alone, without looking at the disk: from /home/u, ../pics/./a.bmp is first
  // /home/u/../pics/./a.bmp and then /home/pics/a.bmp.
  std::string clean = absolute.lexically_normal().string();
  // Normalising keeps a trailing slash, so /data/ becomes /data here. The size test leaves the
  // root / whole and keeps back() off an empty string.
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

}  // namespace

std::string UsageErrorLines(const std::string& what) {
  return "mirvane: " + what + "\n" + kUsage + "Try 'mirvane --help' for more.\n";
}

StartUp ParseCommandLine(int argc, char** argv) {
  std::vector<platform::OptionSpec> options(std::begin(kOwnOptions), std::end(kOwnOptions));
  options.insert(options.end(), std::begin(platform::kPictureOptions), std::end(platform::kPictureOptions));
  platform::ParsedArguments given;
  try {
    given = platform::ParseArguments(argc, argv, options, kQtOptions);
  } catch (const platform::UsageError& e) {
    // UsageError is thrown by the parser but is also an alternative of StartUp, so from here on it
    // travels as a value.
    return e;
  }
  // Comes before the picture options and the file count are checked, so --help with three file
  // names still ends with 0.
  if (platform::PrintedHelpOrVersion(given, kUsage, kHelp, "mirvane " MIRVANE_VERSION)) return 0;
  Start start;
  if (const auto why = platform::TakePictureOptions(given, start.picture)) return platform::UsageError{*why};
  // Exactly one, not at most one: TAddForm::LoadAtStart reads pictures[0] when channels are set.
  if (start.picture.channels && given.positional.size() != 1)
    return platform::UsageError{"--channels T,F takes one FILE, whose channels both pictures are"};
  if (given.positional.size() > 2) return platform::UsageError{"too many arguments: expected [TRANSPARENT [FLUORESCENCE]]"};
  for (const std::string& picture : given.positional) start.pictures.push_back(CleanAbsolute(picture));
  return start;
}

}  // namespace MirvaneUnit
