/*
 * Passes encoded bytes between two threads as a queue of pieces, with one mutex and one condition
 * variable for all waits. The sink fills or lends increments, the sender takes each piece and
 * returns it through Sent, which frees a buffer or ends a loan. Giving up wakes a blocked encoder
 * by exception.
 */
#include "platform/forms/paste_pipe.h"

#include <cstring>

namespace platform {

std::unique_ptr<std::uint8_t[]> PastePipe::Buffer() {
  std::unique_lock lock(mutex_);
  // With `ahead` 2, a third buffer is still allocated, while a fourth request waits for Sent to
  // return one.
  changed_.wait(lock, [&] { return senderGaveUp_ || !spare_.empty() || buffers_ < ahead_ + 1; });
  if (senderGaveUp_) throw SenderGaveUp();
  if (spare_.empty()) {
    ++buffers_;
    return std::make_unique_for_overwrite<std::uint8_t[]>(increment_);
  }
  auto buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void PastePipe::Put(Piece piece) {
  const std::lock_guard lock(mutex_);
  if (senderGaveUp_) throw SenderGaveUp();
  if (!piece.owned) ++borrowed_;
  waiting_.push_back(std::move(piece));
  changed_.notify_all();
}

void PastePipe::WaitBorrowedSent() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return senderGaveUp_ || borrowed_ == 0; });
  if (senderGaveUp_) throw SenderGaveUp();
}

void PastePipe::EncodingEnded(bool whole) {
  const std::lock_guard lock(mutex_);
  encodingEnded_ = true;
  whole_ = whole;
  changed_.notify_all();
}

std::optional<PastePipe::Piece> PastePipe::Take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return encodingEnded_ || !waiting_.empty(); });
  // Pieces still queued when the encoding ends are handed out first, even if it failed.
  if (waiting_.empty()) return std::nullopt;
  Piece piece = std::move(waiting_.front());
  waiting_.pop_front();
  return piece;
}

bool PastePipe::EncodedWhole() const {
  const std::lock_guard lock(mutex_);
  return whole_;
}

void PastePipe::Sent(Piece piece) {
  const std::lock_guard lock(mutex_);
  if (piece.owned) {
    spare_.push_back(std::move(piece.owned));
  } else {
    --borrowed_;
  }
  changed_.notify_all();
}

void PastePipe::GiveUp() {
  const std::lock_guard lock(mutex_);
  senderGaveUp_ = true;
  changed_.notify_all();
}

void PastePipeSink::Write(const void* data, std::size_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::size_t increment = pipe_.Increment();
  while (n > 0) {
    // Lending only when nothing is gathered keeps the bytes in order. With increments of 10 and 4
    // bytes gathered, a write of 25 copies 6, lends 10 and gathers 9.
    if (fill_ == 0 && n >= increment) {
      pipe_.Put({bytes, increment, nullptr});
      bytes += increment;
      n -= increment;
      continue;
    }
    if (!buffer_) buffer_ = pipe_.Buffer();
    const std::size_t take = std::min(n, increment - fill_);
    std::memcpy(buffer_.get() + fill_, bytes, take);
    fill_ += take;
    bytes += take;
    n -= take;
    if (fill_ == increment) PutBuffer();
  }
  pipe_.WaitBorrowedSent();  // the caller's bytes are lent only until it returns
}

void PastePipeSink::Finish() {
  if (fill_ > 0) PutBuffer();
}

void PastePipeSink::PutBuffer() {
  // The address is read before the move empties buffer_, which makes the next small write fetch
  // another buffer.
  const std::uint8_t* data = buffer_.get();
  pipe_.Put({data, fill_, std::move(buffer_)});
  fill_ = 0;
}

}  // namespace platform
