#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/decode/helper_run.h"

// The program's side of the TIFF helper's fork server (kinds.h says how it
// is asked): one kept started while a TiffHelpersForked lives, its children
// forked for the pages read on any thread at once.
namespace platform::decode {

// Whether a TiffHelpersForked lives.
bool ForkServerKept();

// The server `server` (a pid) did not say how its child ended: it is killed,
// and the next page is read by a child of a new one.
void ForkServerStoppedAnswering(pid_t server);

// The TIFF helper for `tiff`, as a child of the fork server (started anew
// where it has ended); throws as Start does. The child's pidfd and the
// socket its wait status comes on come with it.
Started StartForked(std::string_view argument, const std::string& path, const TiffRequest& tiff);

// Waits at most `wait` for one int on `socket`, and a descriptor with it
// where `fd` (ours then, -1 for none); false where none came.
bool ReceiveInt(int socket, std::chrono::milliseconds wait, int& value, int* fd = nullptr);

}  // namespace platform::decode
