#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// Items 0..n-1 made on `threads` threads ahead of one consumer that takes
// them in order: bands of a picture compressed or composed on every CPU and
// written one after the other. At most `ahead` items are made and not yet
// taken, each in a slot of its own that is reused (its buffers with it) once
// the consumer has moved past it. With no thread (or none to be had), each
// item is made as it is taken. The first failure of a maker is rethrown by
// Take; the destructor stops the makers and waits for them.
template <class Item>
class InOrder {
 public:
  using Make = std::function<void(std::size_t index, Item& slot)>;

  InOrder(std::size_t n, unsigned threads, std::size_t ahead, Make make)
      : n_(n), slots_(std::max<std::size_t>(ahead, 1)), made_(slots_.size(), false), make_(std::move(make)) {
    for (unsigned t = 0; t < threads; ++t) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {  // no more threads: those started do the work
        break;
      }
    }
  }
  ~InOrder() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  std::size_t Count() const { return n_; }

  // Item `i`, the one after the last taken; valid until the next Take.
  Item& Take(std::size_t i) {
    Item& slot = slots_[i % slots_.size()];
    if (workers_.empty()) {
      make_(i, slot);
      return slot;
    }
    std::unique_lock lock(mutex_);
    taken_ = i;
    changed_.notify_all();
    changed_.wait(lock, [&] { return made_[i % slots_.size()] || error_; });
    if (error_) std::rethrow_exception(error_);
    made_[i % slots_.size()] = false;  // free again once the consumer moves on
    return slot;
  }

 private:
  void Work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        // Item i goes into the slot of item i - slots, which the consumer has passed once it holds a later one.
        changed_.wait(lock, [&] { return stop_ || error_ || next_ >= n_ || next_ < taken_ + slots_.size(); });
        if (stop_ || error_ || next_ >= n_) return;
        i = next_++;
      }
      std::exception_ptr failed;
      try {
        make_(i, slots_[i % slots_.size()]);
      } catch (...) {
        failed = std::current_exception();
      }
      {
        const std::lock_guard lock(mutex_);
        if (failed && !error_) error_ = failed;
        made_[i % slots_.size()] = true;
      }
      changed_.notify_all();
    }
  }

  const std::size_t n_;
  std::vector<Item> slots_;
  std::vector<bool> made_;
  Make make_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0, taken_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> workers_;
};

}  // namespace platform
