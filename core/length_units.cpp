/*
 * Reads a pixel size from text by consuming it from the front: a number, perhaps "x" and a second
 * number, perhaps one space. MicronsPer then has to match the whole remainder, so text after the
 * unit is refused.
 */
#include "core/length_units.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace core {

std::optional<double> MicronsPer(std::string_view unit) {
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"\xC2\xB5m", 1},   {"\xCE\xBCm", 1}, {"um", 1},   {"micron", 1}, {"microns", 1}, {"nm", 1e-3},
      {"mm", 1e3}, {"cm", 1e4},         {"m", 1e6},  {"inch", 25400}, {"in", 25400},
  };
  for (const auto& [name, microns] : kUnits)
    if (unit == name) return microns;
  return std::nullopt;
}

std::optional<MicronSize> ParsePixelSize(std::string_view text) {
  const auto number = [&](double& to) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), to);
    // from_chars also reads "inf", "nan" and negative numbers, so these are turned away here.
    if (error != std::errc() || end == text.data() || !std::isfinite(to) || !(to > 0)) return false;
    text.remove_prefix(std::size_t(end - text.data()));
    return true;
  };
  MicronSize size;
  if (!number(size.x)) return std::nullopt;
  size.y = size.x;
  if (!text.empty() && text[0] == 'x') {
    text.remove_prefix(1);
    if (!number(size.y)) return std::nullopt;
  }
  if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  const auto microns = MicronsPer(text);
  if (!microns) return std::nullopt;
  size.x *= *microns, size.y *= *microns;
  // A finite number can still overflow when scaled: "1e308mm" would become infinite.
  if (!std::isfinite(size.x) || !std::isfinite(size.y)) return std::nullopt;
  return size;
}

}  // namespace core
