#pragma once

// mirvane-decode-tiff fork-server: kept started by a program that reads
// many TIFF pages, it forks a child for each (kinds.h says how it is asked),
// so that a page costs a fork of a process whose libraries are loaded, not
// a start; each child confines itself and reads its page as a helper
// started for it does.
namespace platform::decode {

int RunForkServer();

}  // namespace platform::decode
