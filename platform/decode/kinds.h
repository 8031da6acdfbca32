#pragma once

#include <optional>
#include <string_view>

// The kinds of file the decoding helper reads, and the argument that names
// each to it: one table for both ends.
namespace platform::decode {

enum class Kind { kIcon, kWindowsMetafile, kEnhancedMetafile, kTiff };

inline constexpr struct {
  Kind kind;
  std::string_view argument;
} kKindArguments[] = {{Kind::kIcon, "ico"}, {Kind::kWindowsMetafile, "wmf"}, {Kind::kEnhancedMetafile, "emf"}, {Kind::kTiff, "tif"}};

constexpr std::string_view ArgumentOf(Kind kind) {
  for (const auto& k : kKindArguments)
    if (k.kind == kind) return k.argument;
  return {};
}

constexpr std::optional<Kind> KindOf(std::string_view argument) {
  for (const auto& k : kKindArguments)
    if (k.argument == argument) return k.kind;
  return std::nullopt;
}

}  // namespace platform::decode
