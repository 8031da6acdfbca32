#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "platform/decode/kinds.h"

// Messages that carry descriptors, as both ends of the fork server's
// sockets send and receive them: at most kMaxRequestFiles a message.
namespace platform::decode {

// Sends `n` bytes as one message with `files`: the bytes sent, or -1 (errno says why).
inline ssize_t SendWithFiles(int socket, const void* bytes, std::size_t n, std::span<const int> files) {
  if (files.size() > kMaxRequestFiles) return errno = E2BIG, -1;
  iovec io{const_cast<void*>(bytes), n};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kMaxRequestFiles)];
  if (!files.empty()) {
    message.msg_control = space;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * files.size());
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * files.size());
    std::memcpy(CMSG_DATA(c), files.data(), sizeof(int) * files.size());
  }
  ssize_t put;
  while ((put = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return put;
}

// Receives one message of at most `n` bytes, its descriptors (close-on-exec)
// into `files`: the bytes received (0 once the other end has closed), or -1
// (errno says why); `whole` is false where the message or its descriptors
// were cut, and `filesCut` (where given) where its descriptors were: the
// kernel drops those the receiver has no room for.
inline ssize_t ReceiveWithFiles(int socket, void* bytes, std::size_t n, std::vector<int>& files, bool& whole, int flags = 0,
                                bool* filesCut = nullptr) {
  iovec io{bytes, n};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kMaxRequestFiles)];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  ssize_t got;
  while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags)) < 0 && errno == EINTR) {
  }
  files.clear();
  if (got < 0) return got;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      files.push_back(fd);
    }
  }
  whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  if (filesCut != nullptr) *filesCut = (message.msg_flags & MSG_CTRUNC) != 0;
  return got;
}

}  // namespace platform::decode
