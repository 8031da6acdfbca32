#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

// Work done off the thread that shows its result, a piece at a time, the
// newest asked for winning: asking for more sets the stop flag of the piece
// under way (which ends at its next step) and runs the newest after it;
// pieces overtaken before they start never start. How a piece ended is
// handed to `context`'s thread, unless newer work was asked for by then.
// The context owns it.
class LatestWork {
 public:
  explicit LatestWork(QObject* context) : context_(context) {}
  // Stops the piece under way and waits for it.
  ~LatestWork();
  LatestWork(const LatestWork&) = delete;
  LatestWork& operator=(const LatestWork&) = delete;

  using Work = std::function<void(const std::atomic<bool>& stop)>;
  // `done` gets what the work threw, or nothing.
  using Done = std::function<void(std::exception_ptr)>;
  // From the context's thread only.
  void Run(Work work, Done done);
  // Drops the work asked for, stops the piece under way and waits for it;
  // no `done` of earlier work runs after this.
  void Stop();
  // Waits until the work asked for has ended.
  void Wait();

 private:
  struct Piece {
    Work work;
    Done done;
    std::uint64_t generation = 0;
  };
  void Serve();

  QObject* context_;
  std::uint64_t generation_ = 0;  // of the newest work asked for; the context's thread's own
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Piece> next_;
  bool running_ = false, quitting_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // started with the first piece
};

}  // namespace platform
