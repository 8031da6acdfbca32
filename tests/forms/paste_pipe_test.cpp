// The pipe between a paste's encoder and its sender, on two threads as in a paste.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "platform/forms/paste_pipe.h"

namespace {

using platform::PastePipe;
using platform::PastePipeSink;

std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Writes of any size come out in order, in increments of the pipe's size but
// the last; a write of an increment or more is lent as it stands, not copied.
TEST(PastePipe, BytesComeOutInOrderInIncrements) {
  const std::vector<std::uint8_t> bytes = Counting(10000);
  PastePipe pipe(1000, 2);
  std::thread encoder([&] {
    PastePipeSink sink(pipe);
    std::size_t at = 0;
    for (const std::size_t n : {3u, 997u, 2500u, 1u, 6497u, 2u}) {  // 10000 in all
      sink.Write(bytes.data() + at, n);
      at += n;
    }
    sink.Finish();
    pipe.EncodingEnded(true);
  });
  std::vector<std::uint8_t> got;
  int lent = 0;
  std::vector<std::size_t> sizes;
  while (auto piece = pipe.Take()) {
    got.insert(got.end(), piece->data, piece->data + piece->size);
    sizes.push_back(piece->size);
    lent += piece->owned == nullptr;
    if (piece->owned == nullptr) {
      EXPECT_TRUE(piece->data >= bytes.data() && piece->data < bytes.data() + bytes.size());
    }
    pipe.Sent(std::move(*piece));
  }
  encoder.join();
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(pipe.EncodedWhole());
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1000u) << i;
  EXPECT_EQ(lent, 7) << "the writes of 2500 and 6497 bytes are lent an increment at a time";
}

// The encoder runs no further ahead than its buffers allow, and a sender that
// gives up stops it where it waits.
TEST(PastePipe, TheEncoderWaitsForTheSenderAndStopsWhenItGivesUp) {
  const std::vector<std::uint8_t> small = Counting(100);
  PastePipe pipe(100, 2);
  std::atomic<int> written{0};
  std::atomic<bool> stopped{false};
  std::thread encoder([&] {
    PastePipeSink sink(pipe);
    try {
      for (;;) {
        sink.Write(small.data(), 50);  // gathered: each increment fills an owned buffer
        ++written;
      }
    } catch (const platform::SenderGaveUp&) {
      stopped = true;
    }
  });
  // Once it got so far, it stays there however long it is left.
  const auto reaches = [&](int n) {
    for (int i = 0; i < 500 && written.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return written.load();
  };
  EXPECT_EQ(reaches(6), 6) << "three buffers of two writes each, then it waits";
  auto piece = pipe.Take();
  ASSERT_TRUE(piece);
  pipe.Sent(std::move(*piece));
  EXPECT_EQ(reaches(8), 8) << "a buffer sent is one more to fill";
  pipe.GiveUp();
  encoder.join();
  EXPECT_TRUE(stopped);
}

// An encoding that fails on the way ends the pieces without saying they are whole.
TEST(PastePipe, AFailedEncodingIsNeverWhole) {
  PastePipe pipe(100, 2);
  const std::vector<std::uint8_t> bytes = Counting(150);
  std::thread encoder([&] {
    PastePipeSink sink(pipe);
    sink.Write(bytes.data(), 150);
    pipe.EncodingEnded(false);  // as after a failed allocation, before Finish
  });
  std::size_t got = 0;
  while (auto piece = pipe.Take()) {
    got += piece->size;
    pipe.Sent(std::move(*piece));
  }
  encoder.join();
  EXPECT_EQ(got, 100u) << "the gathered rest was never put";
  EXPECT_FALSE(pipe.EncodedWhole());
}

}  // namespace
