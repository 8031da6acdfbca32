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
  if (name.size() - dot > kCutLength) result += name.substr(dot + kCutLength);
  return result;
}

std::string SuggestSaveName(std::string_view path) { return CutAtFirstDot(path) + "-Add"; }

bool IsJpegFileName(std::string_view path) {
  for (std::size_t i = 0; i + 3 <= path.size(); ++i) {
    if (AsciiUpper(path[i]) == 'J' && AsciiUpper(path[i + 1]) == 'P' && AsciiUpper(path[i + 2]) == 'G')
      return true;
  }
  return false;
}

}  // namespace core
