#include "platform/decode/helper_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/decode/fork_server.h"
#include "platform/decode/helper.h"
#include "platform/decode/limits.h"
#include "platform/decode/kinds.h"

namespace platform::decode {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the helper looks up: while a hook paints the window,
// at the pace of a frame; once the answer is in, for the helper's exit
// (where the kernel gives no descriptor that hears it); and otherwise now
// and then.
constexpr std::chrono::milliseconds kPaintingSlice{15}, kExitSlice{5}, kIdleSlice{200};
// How long the fork server may take to say how its child ended, once it has.
constexpr std::chrono::milliseconds kStatusWait{5000};
// The file goes out, and the answer comes in, in blocks of this size.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
// The helper's standard error is read so much at a time.
constexpr std::size_t kStandardErrorBlockBytes = 4096;

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// One run of the helper: the file (after `header`, a spare's kind line) goes
// out on a socket while the reply comes in, so that neither side can block
// the other; its standard error is kept up to a limit; it is waited for, its
// exit included, until the deadline.
class Run {
 public:
  Run(const Started& started, std::string header, std::span<const std::uint8_t> input, Clock::time_point deadline,
      std::size_t replies = 1)
      : replies_(replies), socket_(started.socket), error_(started.standardError),
        exit_(started.status >= 0 ? started.exit : int(::syscall(SYS_pidfd_open, started.child, 0))),
        status_(started.status), child_(started.child), server_(started.server), header_(std::move(header)), input_(input),
        deadline_(deadline) {}
  ~Run() {
    if (waited_ && WhileWaiting()) WhileWaiting()(false);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Exchanges and waits; false when the deadline passed first, the helper killed and reaped.
  bool Finish() {
    if (Total() == 0) ::shutdown(socket_.Get(), SHUT_WR);  // nothing to send: the helper hears the end at once
    while (socket_.Get() >= 0 || error_.Get() >= 0 || !exited_) {
      if (!Step()) {
        Kill();
        Reap(0);
        return false;
      }
    }
    return true;
  }

  // The replies, one after the other; where each ends.
  const std::vector<std::uint8_t>& Reply() const { return reply_; }
  const std::vector<std::size_t>& Ends() const { return ends_; }
  bool ReplyMalformed() const { return malformed_; }
  int Status() const { return waitStatus_; }
  // The fork server never said how its child ended.
  bool StatusLost() const { return statusLost_; }
  // What the helper wrote on its standard error, as far as it was kept.
  std::string StandardError() const { return standardError_; }

 private:
  // One wait for anything to happen; false once the deadline has passed.
  bool Step() {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    const bool hearsExit = exit_.Get() >= 0;
    const auto slice = std::min(left, WhileWaiting()                                         ? kPaintingSlice
                                      : socket_.Get() < 0 && error_.Get() < 0 && !hearsExit ? kExitSlice
                                                                                              : kIdleSlice);
    pollfd p[3] = {{socket_.Get(), short(POLLIN | (sent_ < Total() ? POLLOUT : 0)), 0},
                   {error_.Get(), POLLIN, 0},
                   {exit_.Get(), POLLIN, 0}};  // readable once the helper has ended
    const int ready = ::poll(p, 3, int(slice.count()));
    if (WhileWaiting()) {
      waited_ = true;
      WhileWaiting()(true);
    }
    if (ready > 0) {
      if ((p[0].revents & POLLOUT) != 0) Send();
      if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Receive()) socket_.Close();
      if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadStandardError();
    }
    if (!exited_) Reap(WNOHANG);
    return true;
  }

  std::size_t Total() const { return header_.size() + input_.size(); }

  void Send() {
    const bool inHeader = sent_ < header_.size();
    const std::uint8_t* from = inHeader ? reinterpret_cast<const std::uint8_t*>(header_.data()) + sent_
                                        : input_.data() + (sent_ - header_.size());
    const std::size_t left = inHeader ? header_.size() - sent_ : Total() - sent_;
    const ssize_t put = ::send(socket_.Get(), from, std::min(left, kBlockBytes), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) sent_ += std::size_t(put);
    if (put < 0 && errno != EAGAIN && errno != EINTR) sent_ = Total();  // the helper stopped listening
    if (sent_ == Total()) ::shutdown(socket_.Get(), SHUT_WR);
  }

  // False at the end of the reply, or once it is known to be none.
  bool Receive() {
    std::uint8_t block[kBlockBytes];
    const ssize_t got = ::recv(socket_.Get(), block, sizeof block, MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return false;
    reply_.insert(reply_.end(), block, block + got);
    for (;;) {
      const std::size_t start = ends_.empty() ? 0 : ends_.back();
      if (ends_.size() == replies_) return reply_.size() == start || (malformed_ = true, false);
      if (!expected_ && reply_.size() - start >= kReplyHeaderSize) {
        // The size first, checked against the limits before more is taken in.
        const auto payload = ReplyPayloadSize(std::span(reply_).subspan(start).first<kReplyHeaderSize>());
        if (!payload) return malformed_ = true, false;
        expected_ = start + kReplyHeaderSize + *payload;
        // Several pages' replies together take no more than one page's layout may.
        if (replies_ > 1 && *expected_ > limits::kMaxLayoutBytes) return malformed_ = true, false;
        reply_.reserve(*expected_);
      }
      if (!expected_ || reply_.size() < *expected_) return true;
      ends_.push_back(*std::exchange(expected_, std::nullopt));
    }
  }

  void ReadStandardError() {
    char block[kStandardErrorBlockBytes];
    const ssize_t got = ::read(error_.Get(), block, sizeof block);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) return error_.Close();
    standardError_.append(block, std::min(std::size_t(got), limits::kKeptStandardErrorBytes - standardError_.size()));
  }

  void Kill() {
    if (status_.Get() >= 0) {
      ::syscall(SYS_pidfd_send_signal, exit_.Get(), SIGKILL, nullptr, 0);
    } else {
      ::kill(child_, SIGKILL);
    }
  }

  void Reap(int options) {
    if (status_.Get() >= 0) return ReapForked(options);
    pid_t got;
    while ((got = ::waitpid(child_, &waitStatus_, options)) < 0 && errno == EINTR) {
    }
    exited_ = got == child_ || got < 0;
  }

  // Only the server can say how its child ended, once the child's pidfd says it has.
  void ReapForked(int options) {
    pollfd ended{exit_.Get(), POLLIN, 0};
    if (options == WNOHANG && ::poll(&ended, 1, 0) <= 0) return;
    if (!ReceiveInt(status_.Get(), kStatusWait, waitStatus_)) {  // no word of it: a failure, and a server not to ask again
      waitStatus_ = W_EXITCODE(1, 0);
      statusLost_ = true;
      ForkServerStoppedAnswering(server_);
    }
    exited_ = true;
  }

  std::size_t replies_;
  std::vector<std::size_t> ends_;
  Descriptor socket_, error_, exit_, status_;
  pid_t child_, server_;
  std::string header_;
  std::span<const std::uint8_t> input_;
  Clock::time_point deadline_;
  std::size_t sent_ = 0;
  std::vector<std::uint8_t> reply_;
  std::optional<std::uint64_t> expected_;
  bool malformed_ = false;
  bool exited_ = false;
  bool statusLost_ = false;
  bool waited_ = false;
  int waitStatus_ = 0;
  std::string standardError_;
};

std::string SignalName(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name ? std::string("SIG") + name : std::to_string(signal);
}

// "20 s", "0.5 s".
std::string Seconds(std::chrono::milliseconds time) {
  const auto ms = time.count();
  return std::to_string(ms / 1000) + (ms % 1000 ? "." + std::to_string(ms % 1000 / 100) : "") + " s";
}

// The helper's own words at the end of a reason, on one line.
std::string WithHelpersWords(std::string reason, std::string said) {
  std::replace(said.begin(), said.end(), '\n', ' ');
  while (!said.empty() && (said.back() == ' ' || said.back() == '\r')) said.pop_back();
  return said.empty() ? reason : reason + "; it said: " + said;
}

// What a finished run of the helper comes to: its one valid reply but an
// error, or the reason there is none.
Reply CheckedReply(Run& run, bool inTime, const std::string& path) {
  const auto fail = [&](const std::string& reason) { return CannotLoad(path, WithHelpersWords(reason, run.StandardError())); };
  const int status = run.Status();
  if (!inTime || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
    throw fail("the decoder took longer than " + Seconds(ThisThreadsTimeLimit()));
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) throw fail("the decoder was stopped for a forbidden system call");
  if (WIFSIGNALED(status) && !run.ReplyMalformed()) throw fail("the decoder crashed (" + SignalName(WTERMSIG(status)) + ")");
  if (run.StatusLost()) throw fail("the decoder's fork server stopped answering before it said how the decoder ended");
  auto reply = run.ReplyMalformed() ? std::nullopt : ParseReply(run.Reply());
  if (!reply) throw fail("the decoder's answer is not valid");
  if (reply->kind == Reply::kError) throw CannotLoad(path, reply->error);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) throw fail("the decoder failed");
  return std::move(*reply);
}

}  // namespace

std::chrono::milliseconds& ThisThreadsTimeLimit() {
  thread_local std::chrono::milliseconds limit = limits::kTimeLimit;
  return limit;
}

std::function<void(bool)>& WhileWaiting() {
  static std::function<void(bool)> hook;
  return hook;
}

EInvalidGraphic CannotStart(const std::string& path, const std::string& helper, int error) {
  return CannotLoad(path, "the decoder " + helper + " cannot be started (" + std::strerror(error) + ")");
}

Started Start(std::string_view argument, const std::string& path, const TiffRequest& tiff) {
  if (tiff.file >= 0 && ForkServerKept()) return StartForked(argument, path, tiff);
  const std::string helper = tiff.file >= 0 ? TiffHelperPath() : HelperPath();
  int sockets[2], errors[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) throw CannotStart(path, helper, errno);
  Descriptor ours(sockets[0]), theirs(sockets[1]);
  if (::pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) throw CannotStart(path, helper, errno);
  Descriptor errorIn(errors[0]), errorOut(errors[1]);
  // Each descriptor the helper gets is copied above every number it gets
  // one as first, so that no move overwrites another's source.
  std::deque<Descriptor> copies;
  const auto above = [&](int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, int(kMaxRequestFiles));
    // Refused above the limit of open files (EINVAL) as under it (EMFILE): both are too many open files.
    if (copy < 0) throw CannotStart(path, helper, errno == EINVAL ? EMFILE : errno);
    return copies.emplace_back(copy).Get();
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto give = [&](int fd, int as) { posix_spawn_file_actions_adddup2(&actions, above(fd), as); };
  try {
    // A TIFF file is read where it lies, by its descriptor; everything else comes through the socket.
    give(tiff.file >= 0 ? tiff.file : theirs.Get(), STDIN_FILENO);
    give(theirs.Get(), STDOUT_FILENO);
    give(errorOut.Get(), STDERR_FILENO);
    if (tiff.samples >= 0) give(tiff.samples, kSamplesOut);
    for (std::size_t i = 0; i < tiff.moreFiles.size(); ++i) give(tiff.moreFiles[i], kSetFilesIn + int(i));
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  const int last = tiff.samples < 0 ? STDERR_FILENO : kSamplesOut + int(tiff.moreFiles.size());
  posix_spawn_file_actions_addclosefrom_np(&actions, last + 1);
  const std::string first(argument);
  std::vector<char*> argv = {const_cast<char*>("mirvane-decode"), const_cast<char*>(first.c_str())};
  for (const std::string& a : tiff.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* const envp[] = {nullptr};  // it needs nothing of ours
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, helper.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw CannotStart(path, helper, spawned);
  return {child, ours.Release(), errorIn.Release(), -1, -1};
}

Reply Exchange(const Started& started, std::string header, std::span<const std::uint8_t> input, const std::string& path) {
  Run run(started, std::move(header), input, Clock::now() + ThisThreadsTimeLimit());  // the time from now on
  const bool inTime = run.Finish();
  return CheckedReply(run, inTime, path);
}

std::optional<std::vector<Reply>> ExchangeMany(const Started& started, std::size_t count) {
  Run run(started, "", {}, Clock::now() + ThisThreadsTimeLimit(), count);
  const bool inTime = run.Finish();
  const int status = run.Status();
  if (!inTime || run.ReplyMalformed() || run.Ends().size() != count || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  std::vector<Reply> replies;
  std::size_t start = 0;
  for (const std::size_t end : run.Ends()) {
    auto reply = ParseReply(std::span(run.Reply()).subspan(start, end - start));
    if (!reply) return std::nullopt;
    replies.push_back(std::move(*reply));
    start = end;
  }
  return replies;
}

}  // namespace platform::decode
