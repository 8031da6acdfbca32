/*
 * Converts the overlay colour between text and Colour. Both directions go through the one table of
 * names, so a name survives a round trip, while a hex form that equals a named colour, such as
 * #ff0000, comes back as "red".
 */
#include "core/overlay_colour.h"

#include <array>
#include <cstdio>
#include <utility>

namespace core {

namespace {

constexpr std::array<std::pair<std::string_view, Colour>, 7> kNamed = {{
    {"red", MakeColour(255, 0, 0)},
    {"green", MakeColour(0, 255, 0)},
    {"blue", MakeColour(0, 0, 255)},
    {"magenta", MakeColour(255, 0, 255)},
    {"cyan", MakeColour(0, 255, 255)},
    {"yellow", MakeColour(255, 255, 0)},
    {"white", MakeColour(255, 255, 255)},
}};

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

std::optional<Colour> ParseOverlayColour(std::string_view text, std::string& why) {
  // Set before any test, so it holds the list after a success too; the returned optional alone
  // tells failure.
  why = "red, green, blue, magenta, cyan, yellow, white or #RRGGBB";
  for (const auto& [name, colour] : kNamed)
    if (text == name) return colour;
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t channel[3];
  for (int c = 0; c < 3; ++c) {
    // Two digits a channel, the high one first: "1F" gives 1 * 16 + 15 = 31.
    const auto high = HexDigit(text[std::size_t(1 + 2 * c)]), low = HexDigit(text[std::size_t(2 + 2 * c)]);
    if (!high || !low) return std::nullopt;
    channel[c] = std::uint8_t(*high * 16 + *low);
  }
  return MakeColour(channel[0], channel[1], channel[2]);
}

std::string OverlayColourText(Colour colour) {
  for (const auto& [name, named] : kNamed)
    if (colour == named) return std::string(name);
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", RedOf(colour), GreenOf(colour), BlueOf(colour));
  return text;
}

}  // namespace core
