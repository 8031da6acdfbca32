/*
 * Decodes a picture in a separate process, started anew for each call, so that a crash or a hang
 * there becomes an error here. The helper has one end of a socket pair as its standard input and
 * output; the file's bytes go out and the reply comes back over the other end until the reply
 * ends, proves invalid or the deadline passes. The process is then waited for, and its exit status
 * and the reply together decide between a result and a CannotLoad error.
 */
#include "platform/graphics/decode_helper.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>

#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// One exchange with a started helper over a socket: the file goes out while
// the reply comes in, so that neither side can block the other.
class Exchange {
 public:
  Exchange(int socket, const std::vector<std::uint8_t>& input) : socket_(socket), input_(input) {}

  // False when the deadline passed first.
  bool Run(Clock::time_point deadline) {
    if (input_.empty()) ::shutdown(socket_, SHUT_WR);  // nothing to send: the helper hears the end at once
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // Room to write is asked for only while bytes are left; otherwise poll would return at once
      // each time and the loop would spin.
      pollfd p{socket_, short(POLLIN | (sent_ < input_.size() ? POLLOUT : 0)), 0};
      const int ready = ::poll(&p, 1, int(std::min<long long>(left, 1000)));
      if (ready < 0 && errno != EINTR) return true;  // nothing more can be learnt; the reply decides
      if (ready <= 0) continue;
      if ((p.revents & POLLOUT) != 0) Send();
      // A hang-up or error also goes to Receive, which takes in what is still queued before it
      // meets the end.
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Receive()) return true;
    }
  }

  const std::vector<std::uint8_t>& Reply() const { return reply_; }
  bool Garbage() const { return garbage_; }

 private:
  void Send() {
    // MSG_NOSIGNAL turns a helper that has gone away into an error code; a SIGPIPE could end this
    // process.
    const ssize_t put = ::send(socket_, input_.data() + sent_, std::min<std::size_t>(input_.size() - sent_, 1 << 16),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) sent_ += std::size_t(put);
    // Counting everything as sent stops the writing but not the reading, as the helper may have
    // replied already.
    if (put < 0 && errno != EAGAIN && errno != EINTR) sent_ = input_.size();  // the helper stopped listening
    // Closes the sending direction only: the helper sees the end of its input and can still
    // answer.
    if (sent_ == input_.size()) ::shutdown(socket_, SHUT_WR);
  }

  // False at the end of the reply, or once it is known to be none.
  bool Receive() {
    std::uint8_t block[1 << 16];
    const ssize_t got = ::recv(socket_, block, sizeof block, MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return false;
    reply_.insert(reply_.end(), block, block + got);
    if (!expected_ && reply_.size() >= kReplyHeaderSize) {
      // The size first, checked against the limits before more is taken in.
      const auto payload = ReplyPayloadSize(std::span(reply_).first<kReplyHeaderSize>());
      if (!payload) return garbage_ = true, false;
      expected_ = kReplyHeaderSize + *payload;
      reply_.reserve(*expected_);
    }
    if (expected_ && reply_.size() > *expected_) return garbage_ = true, false;
    // Goes on to the end of the stream even when all expected bytes are in, so that surplus ones
    // are noticed.
    return true;
  }

  int socket_;
  const std::vector<std::uint8_t>& input_;
  std::size_t sent_ = 0;
  std::vector<std::uint8_t> reply_;
  std::optional<std::uint64_t> expected_;
  bool garbage_ = false;
};

std::string SignalName(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name ? std::string("SIG") + name : std::to_string(signal);
}

}  // namespace

std::string DecoderPath() {
  static const std::string path = [] {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the length it returns.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = n > 0 ? std::string(self, std::size_t(n)) : std::string();
    return std::string(core::FolderPart(program)) + "../libexec/mirvane/mirvane-decode";
  }();
  return path;
}

DecodeReply DecodeInHelper(const std::string& kind, const std::vector<std::uint8_t>& bytes, const std::string& path) {
  const std::string helper = DecoderPath();
  int pair[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile, where a copy of
  // pair[1] would hold the reply open. The copies made by dup2 below do not have the flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw CannotLoad(path, std::string("the decoder cannot be started (") + std::strerror(errno) + ")");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>("mirvane-decode"), const_cast<char*>(kind.c_str()), nullptr};
  char* const envp[] = {nullptr};  // it needs nothing of ours
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, helper.c_str(), &actions, nullptr, argv, envp);
  // Our own pair[1] is closed next, before the exchange, or the reply would never come to an end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  // posix_spawn returns its error number, so the message uses that and not errno.
  if (spawned != 0) {
    ::close(pair[0]);
    throw CannotLoad(path, "the decoder " + helper + " cannot be started (" + std::strerror(spawned) + ")");
  }

  Exchange exchange(pair[0], bytes);
  const bool inTime = exchange.Run(Clock::now() + std::chrono::seconds(limits::kDecodeSeconds));
  // Needed before the wait below, which has no time limit of its own.
  if (!inTime || exchange.Garbage()) ::kill(child, SIGKILL);
  ::close(pair[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  // The time is tested first, and garbage is left out of the crash test below, because our own
  // SIGKILL would otherwise be reported as a crash.
  if (!inTime) throw CannotLoad(path, "the decoder took longer than " + std::to_string(limits::kDecodeSeconds) + " s");
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
    throw CannotLoad(path, "the decoder was stopped for a forbidden system call");
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
    throw CannotLoad(path, "the decoder took longer than " + std::to_string(limits::kDecodeSeconds) + " s");
  if (WIFSIGNALED(status) && !exchange.Garbage())
    throw CannotLoad(path, "the decoder crashed (" + SignalName(WTERMSIG(status)) + ")");
  auto reply = exchange.Garbage() ? std::nullopt : ParseReply(exchange.Reply());
  if (!reply) throw CannotLoad(path, "the decoder's answer is not valid");
  // An error reply is passed on whatever the exit status; any other reply counts only after a
  // clean exit with 0.
  if (reply->kind != DecodeReply::kError && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    throw CannotLoad(path, "the decoder failed");
  return std::move(*reply);
}

}  // namespace platform
