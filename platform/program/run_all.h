#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// How a run of RunAll went.
struct PoolRun {
  std::size_t started = 0;   // items started
  unsigned workers = 0;      // threads that worked, the caller's included
  std::string fewerWorkers;  // why fewer than asked could be started, if so
};

// Runs each(i) for i from 0 to count - 1, in order, on `threads` threads (the
// caller's included) until `stop` is set: after that no i starts and those
// under way finish. Where the system starts fewer threads, the work is done
// on those it started.
PoolRun RunAll(std::size_t count, unsigned threads, const std::atomic<bool>& stop, const std::function<void(std::size_t)>& each);

}  // namespace platform
