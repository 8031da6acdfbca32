#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/graphics/file_io.h"

namespace platform {

// Thrown into the encoder once the sender has given up: its picture is no
// longer wanted.
struct SenderGaveUp {};

// Bytes on their way from an encoder's thread to a sender's, in increments:
// in buffers of the pipe's own, or borrowed from the encoder, whose write
// waits until they went out. Owned buffers are reused, never more than
// `ahead` + 1 of them, so the encoder runs at most that far ahead.
class PastePipe {
 public:
  struct Piece {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> owned;  // null: borrowed from the encoder
  };

  PastePipe(std::size_t increment, std::size_t ahead) : increment_(increment), ahead_(ahead) {}
  std::size_t Increment() const { return increment_; }

  // The encoder's side; each throws SenderGaveUp once the sender gave up.
  std::unique_ptr<std::uint8_t[]> Buffer();
  void Put(Piece piece);
  void WaitBorrowedSent();
  // The encoding has ended, with every byte put (`whole`) or not.
  void EncodingEnded(bool whole);

  // The sender's side. The next piece; none once the encoding has ended and
  // every piece was taken, when EncodedWhole() tells whether it succeeded.
  std::optional<Piece> Take();
  bool EncodedWhole() const;
  // A piece is out: its buffer may be used again.
  void Sent(Piece piece);
  // The sender wants no more: the encoder stops at its next call.
  void GiveUp();

 private:
  const std::size_t increment_, ahead_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> waiting_;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
  std::size_t buffers_ = 0;
  std::size_t borrowed_ = 0;
  bool encodingEnded_ = false;
  bool whole_ = false;
  bool senderGaveUp_ = false;
};

// An encoder's output cut into the pipe's increments: large writes are lent
// to the sender as they stand, small ones gathered in the pipe's buffers.
class PastePipeSink final : public ByteSink {
 public:
  explicit PastePipeSink(PastePipe& pipe) : pipe_(pipe) {}
  void Write(const void* data, std::size_t n) override;
  // Puts what is gathered; call once the encoding is done.
  void Finish();

 private:
  void PutBuffer();
  PastePipe& pipe_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t fill_ = 0;
};

}  // namespace platform
