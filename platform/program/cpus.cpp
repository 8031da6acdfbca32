#include "platform/program/cpus.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace platform {

std::optional<unsigned> CpusOfQuota(const std::string& cpuMax) {
  std::istringstream in(cpuMax);
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
  long long microseconds = 0;
  try {
    microseconds = std::stoll(quota);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (microseconds <= 0) return std::nullopt;
  return unsigned(std::max<long long>(1, (microseconds + period - 1) / period));  // a part of a CPU is worth a worker
}

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set)) : 1;
  // "0::/PATH" names the process's cgroup v2 group; each group up to the root may set a quota.
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.rfind("0::", 0) != 0) continue;
    for (std::string group = line.substr(3);; group = group.substr(0, group.rfind('/'))) {
      std::ifstream max("/sys/fs/cgroup" + group + "/cpu.max");
      std::string text;
      if (max && std::getline(max, text))
        if (const auto quota = CpusOfQuota(text)) cpus = std::min(cpus, *quota);
      if (group.empty() || group == "/") break;
    }
  }
  return std::max(cpus, 1u);
}

std::size_t OpenFilesAllowed() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : std::size_t(limit.rlim_cur);
}

void AllowEveryOpenFile() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // refused (a hard limit past the kernel's): the soft one stays
}

}  // namespace platform
