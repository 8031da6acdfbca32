/*
 * Turns parsed command-line arguments into picture settings and stops at the first value that does
 * not parse, returning the line to print; nothing returned means success. Fields whose option is
 * not given keep what `into` held, and fields set before a refusal stay set, so `into` is complete
 * only when nothing comes back.
 */
#include "platform/program/picture_options.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/text.h"

namespace platform {

namespace {

// Cuts at the first comma: "1,0" gives transparent 1 and fluorescence 0, while "3" and "2,2" give
// nothing.
std::optional<ChannelPair> ChannelsOf(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto transparent = core::ParseWhole<std::uint32_t>(text.substr(0, comma));
  const auto fluorescence = core::ParseWhole<std::uint32_t>(text.substr(comma + 1));
  if (!transparent || !fluorescence || *transparent == *fluorescence) return std::nullopt;
  return ChannelPair{*transparent, *fluorescence};
}

}  // namespace

std::optional<std::string> TakePictureOptions(const ParsedArguments& given, PictureOptions& into) {
  // --range for both pictures; --range-t and --range-f each for one, over it.
  for (const auto& [option, targets] : {std::pair{"range", std::array{&into.transparentRange, &into.fluorescenceRange}},
                                        std::pair{"range-t", std::array{&into.transparentRange, &into.transparentRange}},
                                        std::pair{"range-f", std::array{&into.fluorescenceRange, &into.fluorescenceRange}}}) {
    const auto text = given.Value(option);
    if (!text) continue;
    std::string allowed;
    const auto spec = core::RangeSpec::Parse(*text, allowed);
    if (!spec) return "--" + std::string(option) + " " + *text + ": expected " + allowed;
    // A row for one picture lists its target twice, so that the three rows have one type;
    // assigning the same spec twice changes nothing.
    for (auto* target : targets) *target = spec;
  }
  if (const auto colour = given.Value("colour")) {
    std::string allowed;
    const auto parsed = core::ParseOverlayColour(*colour, allowed);
    if (!parsed) return "--colour " + *colour + ": expected " + allowed;
    into.overlay = *parsed;
  }
  if (const auto channels = given.Value("channels")) {
    into.channels = ChannelsOf(*channels);
    if (!into.channels) return "--channels " + *channels + ": expected T,F, two different channel numbers from 0";
  }
  return std::nullopt;
}

}  // namespace platform
