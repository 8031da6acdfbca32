/*
 * Runs background work on one lazily started thread, keeping a single waiting slot that newer work
 * overwrites. The lock guards the slot and the flags, and one condition variable wakes both the
 * worker and those waiting for it. Results return through the context's event loop, where
 * generations weed out stale ones.
 */
#include "platform/forms/latest_work.h"

namespace platform {

LatestWork::~LatestWork() {
  {
    const std::lock_guard guard(lock_);
    quitting_ = true;
    next_.reset();
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LatestWork::Run(Work work, Done done) {
  {
    const std::lock_guard guard(lock_);
    next_ = Piece{std::move(work), std::move(done), ++generation_};
    if (running_) stop_ = true;
  }
  changed_.notify_all();
  if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
}

void LatestWork::Stop() {
  {
    const std::lock_guard guard(lock_);
    next_.reset();
    if (running_) stop_ = true;
    ++generation_;
  }
  Wait();
}

// The last `done` may still be queued when this returns.
void LatestWork::Wait() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return !next_ && !running_; });
}

void LatestWork::Serve() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return next_ || quitting_; });
    if (quitting_) return;
    // Emptying the slot and setting running_ under one lock keeps Wait from seeing idleness
    // between them.
    Piece piece = std::move(*next_);
    next_.reset();
    running_ = true;
    stop_ = false;
    guard.unlock();
    std::exception_ptr failure;
    try {
      piece.work(stop_);
    } catch (...) {  // reported on the context's thread: nothing leaves this one
      failure = std::current_exception();
    }
    guard.lock();
    running_ = false;
    const bool overtaken = next_.has_value();
    changed_.notify_all();
    if (overtaken) continue;
    QMetaObject::invokeMethod(
        context_,
        [this, done = std::move(piece.done), generation = piece.generation, failure] {
          // After two Runs, a queued `done` of generation 1 finds 2 and is dropped.
          if (generation == generation_) done(failure);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace platform
