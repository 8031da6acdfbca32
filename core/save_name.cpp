/*
 * Decides names and file kinds by looking at a path's bytes alone; no file is opened. OutputKindOf
 * picks the kind from a name, and ExtensionOf gives the extension for a kind.
 */
#include "core/save_name.h"

#include "core/text.h"

namespace core {

namespace {
constexpr std::size_t kCutLength = 255;  // the "." and the 254 characters after it
}  // namespace

std::string CutAtFirstDot(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::string(name);
  std::string result(name.substr(0, dot));
  // Where 255 bytes or fewer start at the dot nothing is left to append, and "a.tif" becomes "a".
  if (name.size() - dot > kCutLength) result += name.substr(dot + kCutLength);
  return result;
}

std::string SuggestSaveName(std::string_view path) { return CutAtFirstDot(path) + "-Add"; }

bool IsJpegFileName(std::string_view path) {
  // Written as i + 3 because size() - 3 would wrap around for a shorter path.
  for (std::size_t i = 0; i + 3 <= path.size(); ++i) {
    if (AsciiUpper(path[i]) == 'J' && AsciiUpper(path[i + 1]) == 'P' && AsciiUpper(path[i + 2]) == 'G')
      return true;
  }
  return false;
}

OutputKind OutputKindOf(std::string_view path) {
  // Comes before the endings, so "jpg/a.png" gives kJpeg.
  if (IsJpegFileName(path)) return OutputKind::kJpeg;
  const auto endsWith = [&](std::string_view extension) {
    if (path.size() < extension.size()) return false;
    for (std::size_t i = 0; i < extension.size(); ++i)
      if (AsciiUpper(path[path.size() - extension.size() + i]) != AsciiUpper(extension[i])) return false;
    return true;
  };
  if (endsWith(".tif") || endsWith(".tiff")) return OutputKind::kTiff;
  if (endsWith(".png")) return OutputKind::kPng;
  return OutputKind::kBmp;
}

std::string_view ExtensionOf(OutputKind kind) {
  switch (kind) {
    case OutputKind::kJpeg:
      return ".jpg";
    case OutputKind::kTiff:
      return ".tif";
    case OutputKind::kPng:
      return ".png";
    case OutputKind::kBmp:
      break;
  }
  return ".bmp";
}

}  // namespace core
