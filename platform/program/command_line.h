#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A program's command line, taken byte for byte: names reach the system as
// they were given, whatever their encoding. No Qt, no locale.
namespace platform {

// One option: "--name" (also "--name=VALUE" or "--name VALUE" when it takes
// a value), and "-c" (also "-cVALUE" or "-c VALUE") where it has a short form.
struct OptionSpec {
  std::string_view name;
  char shortName = 0;
  bool takesValue = false;
};

// What a command line gave: each option as its long name with its value
// ("" for one without), in order, and the other arguments.
struct ParsedArguments {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> positional;

  bool Has(std::string_view name) const;
  // The value given last; nothing when the option was not given.
  std::optional<std::string> Value(std::string_view name) const;
};

// A command line that does not parse; `what` is the line to show.
struct UsageError {
  std::string what;
};

// Parses argv[1..argc). "--" ends the options; "-" is an argument. Options of
// `foreign` are another's (Qt's, written "-name" or "--name", with a value
// after a blank or "="): they are passed over and not returned. Throws
// UsageError for an option of neither list ("unknown option X (a file name
// starting with - needs -- before it)"), a value missing or given to an
// option that takes none.
ParsedArguments ParseArguments(int argc, const char* const* argv, std::span<const OptionSpec> options,
                               std::span<const OptionSpec> foreign = {});

// For --help: the usage, then the help; for --version: "NAME VERSION".
// Printed on standard output; true when either was asked for.
bool PrintedHelpOrVersion(const ParsedArguments& given, const char* usage, const char* help, const char* nameAndVersion);

}  // namespace platform
