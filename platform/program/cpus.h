#pragma once

#include <cstddef>
#include <optional>
#include <string>

// How many threads work at once by default: the batch tool's pairs, a PNG's
// bands; and how many files they may hold open.
namespace platform {

// The CPUs this process may use: those of its affinity mask (what nproc
// prints), fewer where a cgroup v2 CPU quota on its group or one above
// allows less; at least 1. Not the machine's cores: on a cluster node a task
// is given a few of many.
unsigned UsableCpus();

// The CPUs a cgroup v2 cpu.max text allows ("200000 100000" is 2, "150000
// 100000" is 2, "max 100000" is none); nothing for no limit or a text of
// another shape.
std::optional<unsigned> CpusOfQuota(const std::string& cpuMax);

// The descriptors this process may hold open at once: its soft limit (1024
// unless raised), or a large number where there is none.
std::size_t OpenFilesAllowed();

// Raises the soft limit of open descriptors to the hard one, as a program
// that holds many and never uses select() should: many workers each hold a
// pair's files, helpers' sockets and memory files at once.
void AllowEveryOpenFile();

}  // namespace platform
