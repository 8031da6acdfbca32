#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/colour.h"

namespace core {

// The colour the fluorescence is added in, as a command line names it: one
// of red, green, blue, magenta, cyan, yellow, white, or #RRGGBB (hex digits
// in either case). Nothing, with `why` saying what is allowed, for anything else.
std::optional<Colour> ParseOverlayColour(std::string_view text, std::string& why);

// Its name where it has one, else #RRGGBB.
std::string OverlayColourText(Colour colour);

}  // namespace core
