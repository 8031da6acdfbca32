#pragma once

#include <string>
#include <vector>

// Confines the running process for decoding one untrusted file.
namespace platform::sandbox {

// Sets the limits (address space, CPU time, no core file, no file written),
// lets the process read files only beneath `readable` (Landlock, where the
// kernel has it) and then allows only the system calls decoding needs:
// reading, writing its standard output and error, memory, read-only opens
// and exit. Any other call (a socket, exec, an open for writing) kills the
// process. Returns the Landlock ABI the confinement used (0: none on this
// kernel: opens are then read-only, but anywhere). Throws std::runtime_error
// when the confinement cannot be set, before anything is decoded.
int Confine(const std::vector<std::string>& readable);

}  // namespace platform::sandbox
