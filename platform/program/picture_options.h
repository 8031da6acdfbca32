#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/colour.h"
#include "core/compose.h"
#include "core/display_range.h"
#include "core/overlay_colour.h"
#include "platform/program/command_line.h"

// How pictures are read and composed, as both programs take it on their
// command lines: the same options, values and refusals.
namespace platform {

// Both pictures from one file: these channels of it, from 0.
struct ChannelPair {
  std::uint32_t transparent = 0, fluorescence = 0;
  bool operator==(const ChannelPair&) const = default;
};

struct PictureOptions {
  // How TIFF samples become 8 bits, for each picture; nothing: the default.
  std::optional<core::RangeSpec> transparentRange, fluorescenceRange;
  core::Colour overlay = core::kRedOverlay;  // the colour the fluorescence is added in
  std::optional<ChannelPair> channels;
};

// --range SPEC (both pictures), --range-t SPEC and --range-f SPEC (each, over
// --range), --colour C, --channels T,F.
inline constexpr OptionSpec kPictureOptions[] = {
    {"range", 0, true}, {"range-t", 0, true}, {"range-f", 0, true}, {"colour", 0, true}, {"channels", 0, true},
};

// The options given into `into`; the usage error's line where one does not
// parse ("--colour pink: expected ...").
std::optional<std::string> TakePictureOptions(const ParsedArguments& given, PictureOptions& into);

}  // namespace platform
