#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// What both decoding helpers do alike: answer on standard output, report a
// crash on standard error, read a number of their arguments.
namespace platform::decode {

// Writes all of `bytes` to standard output; false when it could not.
bool WriteAll(const std::vector<std::uint8_t>& bytes);

// From now on a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) says where it
// happened on standard error, which the program keeps for its message, then
// ends with its signal as before.
void ReportCrashes();

// Loads the unwinder that report needs, once for a process and the children
// it forks: never in the handler, where loading a library is not allowed.
void LoadUnwinder();

// A whole number of a helper's argument; nothing for anything else.
std::optional<std::uint64_t> Number(const char* text);

}  // namespace platform::decode
