/*
 * Sorts a command line into options and positional arguments in one pass from left to right. An
 * argument with two dashes is looked up in the program's own list, then the foreign one; with a
 * single dash, in the foreign list, then by its short letter. The option found decides whether the
 * next argument is consumed as its value. Own options are stored under their long name, so Has and
 * Value need not know which form was given.
 */
#include "platform/program/command_line.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

const OptionSpec* Find(std::span<const OptionSpec> options, std::string_view name) {
  const auto it = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.name == name; });
  return it == options.end() ? nullptr : &*it;
}

// An option without a short form holds 0, which no character inside an argument equals.
const OptionSpec* FindShort(std::span<const OptionSpec> options, char c) {
  const auto it = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.shortName == c; });
  return it == options.end() ? nullptr : &*it;
}

UsageError Unknown(std::string_view argument) {
  return {"unknown option " + std::string(argument) + " (a file name starting with - needs -- before it)"};
}

}  // namespace

bool ParsedArguments::Has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
}

std::optional<std::string> ParsedArguments::Value(std::string_view name) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

ParsedArguments ParseArguments(int argc, const char* const* argv, std::span<const OptionSpec> options,
                               std::span<const OptionSpec> foreign) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // An empty argument is positional too.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      parsed.positional.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // The option's name and a value joined to it, if any.
    const OptionSpec* spec = nullptr;
    std::optional<std::string_view> joined;
    bool ours = true;
    const std::string_view body = argument.substr(argument[1] == '-' ? 2 : 1);
    const std::string_view name = body.substr(0, body.find('='));
    // "--name=" joins an empty value, which differs from none: the next argument is then left
    // alone.
    if (body.size() > name.size()) joined = body.substr(name.size() + 1);
    if (argument[1] == '-') spec = Find(options, name);
    // Looked up before the short options, so a foreign "-style" is not read as "-s" with the value
    // "tyle".
    if (spec == nullptr && (spec = Find(foreign, name)) != nullptr) ours = false;
    if (spec == nullptr && argument[1] != '-') {  // a short option, its value joined without "="
      spec = FindShort(options, argument[1]);
      // Everything after the letter is the value, "=" included: "-o=x" gives "=x".
      joined = argument.size() > 2 ? std::optional(argument.substr(2)) : std::nullopt;
      // Letters cannot be bundled: "-ab" is unknown when "a" takes no value.
      if (spec != nullptr && !spec->takesValue && joined) spec = nullptr;
    }
    if (spec == nullptr) throw Unknown(argument);
    const std::string shown = "--" + std::string(spec->name);
    std::string value;
    if (spec->takesValue) {
      if (joined) {
        value = *joined;
      } else if (i + 1 < argc) {
        // Taken even if it starts with "-", "--" included.
        value = argv[++i];
      } else {
        throw UsageError{(ours ? shown : "-" + std::string(spec->name)) + " needs a value"};
      }
    } else if (joined) {
      throw UsageError{shown + " takes no value"};
    }
    // A foreign option's value was consumed above as well, so it does not end up among the
    // positional arguments.
    if (ours) parsed.options.emplace_back(spec->name, std::move(value));
  }
  return parsed;
}

bool PrintedHelpOrVersion(const ParsedArguments& given, const char* usage, const char* help, const char* nameAndVersion) {
  if (given.Has("help")) {
    std::fputs(usage, stdout);
    std::fputs(help, stdout);
    return true;
  }
  if (!given.Has("version")) return false;
  std::puts(nameAndVersion);
  return true;
}

}  // namespace platform
