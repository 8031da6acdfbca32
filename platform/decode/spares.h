#pragma once

#include <optional>

#include "platform/decode/helper_run.h"

// The spare helper kept started while a HelperReady lives (helper.h).
namespace platform::decode {

// A live spare for the next icon or metafile, if there is one; the next
// starts at once. One that has ended or been stopped is passed over.
std::optional<Started> TakeSpare();

}  // namespace platform::decode
