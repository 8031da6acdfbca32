#pragma once

#include <string>
#include <string_view>

// Byte-string rules shared by the layers: paths split at "/", letter case of
// A to Z only (no locale; every other byte stays as it is).
namespace core {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The file's own name: what follows the last "/" (the whole path without one).
constexpr std::string_view FileNamePart(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folder with its final "/" ("" for a path without one).
constexpr std::string_view FolderPart(std::string_view path) {
  return path.substr(0, path.size() - FileNamePart(path).size());
}

}  // namespace core
