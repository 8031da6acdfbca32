/*
 * Shares one atomic counter between the started threads and the calling one, so that no index is
 * handed out twice and a slow item holds up only its own thread.
 */
#include "platform/program/run_all.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

PoolRun RunAll(std::size_t count, unsigned threads, const std::atomic<bool>& stop, const std::function<void(std::size_t)>& each) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    while (!stop) {
      const std::size_t i = next++;
      if (i >= count) return;
      each(i);
    }
  };
  PoolRun composed;
  std::vector<std::jthread> workers;
  for (unsigned t = 1; t < std::max(1u, threads); ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error& e) {  // a limit on processes or memory: the others do the work
      composed.fewerWorkers = e.code().message();
      break;
    }
  }
  composed.workers = unsigned(workers.size()) + 1;
  work();
  workers.clear();  // joins
  // Each thread that runs out has taken an index past the end: 5 items on 3 threads can leave next
  // at 8.
  composed.started = std::min(next.load(), count);
  return composed;
}

}  // namespace platform
