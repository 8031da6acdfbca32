#include "platform/decode/helper.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "core/text.h"
#include "platform/decode/limits.h"
#include "platform/decode/reply.h"
#include "platform/decode/sandbox.h"
#include "platform/exceptions.h"

namespace platform::decode {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the helper looks up: while a hook paints the window,
// at the pace of a frame; once the answer is in, for the helper's exit
// (where the kernel gives no descriptor that hears it); and otherwise now
// and then.
constexpr std::chrono::milliseconds kPaintingSlice{15}, kExitSlice{5}, kIdleSlice{200};
// The file goes out, and the answer comes in, in blocks of this size.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
// The helper's standard error is read so much at a time.
constexpr std::size_t kStandardErrorBlockBytes = 4096;

thread_local std::chrono::milliseconds timeLimit = limits::kTimeLimit;
std::function<void(bool)> whileWaiting;
std::mutex testPathMutex;
std::string testPath;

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

EInvalidGraphic CannotStart(const std::string& path, const std::string& helper, int error) {
  return CannotLoad(path, "the decoder " + helper + " cannot be started (" + std::strerror(error) + ")");
}

// The helper, started for one file: its socket and standard error are ours
// to read, and it gets no other descriptor of ours.
struct Started {
  pid_t child = 0;
  int socket = -1;
  int standardError = -1;
};

// What a TIFF page's helper is given besides: the file, its samples' memory file, and its arguments.
struct TiffRequest {
  int file = -1, samples = -1;
  std::vector<std::string> arguments;
};

// Started with `argument` (a kind's, or the spare's) and the TIFF request's;
// a TIFF request goes to the TIFF helper.
Started Start(std::string_view argument, const std::string& path, const TiffRequest& tiff = {}) {
  const std::string helper = tiff.file >= 0 ? TiffHelperPath() : HelperPath();
  int sockets[2], errors[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) throw CannotStart(path, helper, errno);
  Descriptor ours(sockets[0]), theirs(sockets[1]);
  if (::pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) throw CannotStart(path, helper, errno);
  Descriptor errorIn(errors[0]), errorOut(errors[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A TIFF file is read where it lies, by its descriptor; everything else comes through the socket.
  posix_spawn_file_actions_adddup2(&actions, tiff.file >= 0 ? tiff.file : theirs.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorOut.Get(), STDERR_FILENO);
  if (tiff.samples >= 0) posix_spawn_file_actions_adddup2(&actions, tiff.samples, sandbox::kSamplesOut);
  posix_spawn_file_actions_addclosefrom_np(&actions, (tiff.samples >= 0 ? sandbox::kSamplesOut : STDERR_FILENO) + 1);
  const std::string first(argument);
  std::vector<char*> argv = {const_cast<char*>("mirvane-decode"), const_cast<char*>(first.c_str())};
  for (const std::string& a : tiff.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* const envp[] = {nullptr};  // it needs nothing of ours
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, helper.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw CannotStart(path, helper, spawned);
  return {child, ours.Release(), errorIn.Release()};
}

// One run of the helper: the file (after `header`, a spare's kind line) goes
// out on a socket while the reply comes in, so that neither side can block
// the other; its standard error is kept up to a limit; it is waited for, its
// exit included, until the deadline.
class Run {
 public:
  Run(const Started& started, std::string header, std::span<const std::uint8_t> input, Clock::time_point deadline)
      : socket_(started.socket), error_(started.standardError), exit_(int(::syscall(SYS_pidfd_open, started.child, 0))),
        child_(started.child), header_(std::move(header)), input_(input), deadline_(deadline) {}
  ~Run() {
    if (waited_ && whileWaiting) whileWaiting(false);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Exchanges and waits; false when the deadline passed first, the helper killed and reaped.
  bool Finish() {
    if (Total() == 0) ::shutdown(socket_.Get(), SHUT_WR);  // nothing to send: the helper hears the end at once
    while (socket_.Get() >= 0 || error_.Get() >= 0 || !exited_) {
      if (!Step()) {
        ::kill(child_, SIGKILL);
        Reap(0);
        return false;
      }
    }
    return true;
  }

  const std::vector<std::uint8_t>& Reply() const { return reply_; }
  bool ReplyMalformed() const { return malformed_; }
  int Status() const { return status_; }
  // What the helper wrote on its standard error, as far as it was kept.
  std::string StandardError() const { return standardError_; }

 private:
  // One wait for anything to happen; false once the deadline has passed.
  bool Step() {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    const bool hearsExit = exit_.Get() >= 0;
    const auto slice = std::min(left, whileWaiting                                           ? kPaintingSlice
                                      : socket_.Get() < 0 && error_.Get() < 0 && !hearsExit ? kExitSlice
                                                                                              : kIdleSlice);
    pollfd p[3] = {{socket_.Get(), short(POLLIN | (sent_ < Total() ? POLLOUT : 0)), 0},
                   {error_.Get(), POLLIN, 0},
                   {exit_.Get(), POLLIN, 0}};  // readable once the helper has ended
    const int ready = ::poll(p, 3, int(slice.count()));
    if (whileWaiting) {
      waited_ = true;
      whileWaiting(true);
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
    if (!expected_ && reply_.size() >= kReplyHeaderSize) {
      // The size first, checked against the limits before more is taken in.
      const auto payload = ReplyPayloadSize(std::span(reply_).first<kReplyHeaderSize>());
      if (!payload) return malformed_ = true, false;
      expected_ = kReplyHeaderSize + *payload;
      reply_.reserve(*expected_);
    }
    if (expected_ && reply_.size() > *expected_) return malformed_ = true, false;
    return true;
  }

  void ReadStandardError() {
    char block[kStandardErrorBlockBytes];
    const ssize_t got = ::read(error_.Get(), block, sizeof block);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) return error_.Close();
    standardError_.append(block, std::min(std::size_t(got), limits::kKeptStandardErrorBytes - standardError_.size()));
  }

  void Reap(int options) {
    pid_t got;
    while ((got = ::waitpid(child_, &status_, options)) < 0 && errno == EINTR) {
    }
    exited_ = got == child_ || got < 0;
  }

  Descriptor socket_, error_, exit_;
  pid_t child_;
  std::string header_;
  std::span<const std::uint8_t> input_;
  Clock::time_point deadline_;
  std::size_t sent_ = 0;
  std::vector<std::uint8_t> reply_;
  std::optional<std::uint64_t> expected_;
  bool malformed_ = false;
  bool exited_ = false;
  bool waited_ = false;
  int status_ = 0;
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
    throw fail("the decoder took longer than " + Seconds(timeLimit));
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) throw fail("the decoder was stopped for a forbidden system call");
  if (WIFSIGNALED(status) && !run.ReplyMalformed()) throw fail("the decoder crashed (" + SignalName(WTERMSIG(status)) + ")");
  auto reply = run.ReplyMalformed() ? std::nullopt : ParseReply(run.Reply());
  if (!reply) throw fail("the decoder's answer is not valid");
  if (reply->kind == Reply::kError) throw CannotLoad(path, reply->error);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) throw fail("the decoder failed");
  return std::move(*reply);
}

// Where the helper said a page's samples lie, checked against what holds them.
void CheckSegments(const SampleLayout& l, std::uint64_t holderBytes, const std::string& path) {
  const auto invalid = [&] { return CannotLoad(path, "the decoder's answer is not valid"); };
  const std::uint32_t strips = l.Strips();
  for (std::size_t s = 0; s < l.segments.size(); ++s) {
    const std::uint32_t first = std::uint32_t(s % strips) * l.rowsPerStrip;
    const std::uint64_t need = std::uint64_t(std::min(l.rowsPerStrip, l.height - first)) * l.StoredRowBytes();
    const auto& segment = l.segments[s];
    if (segment.bytes < need || segment.offset > holderBytes || segment.bytes > holderBytes - segment.offset) throw invalid();
  }
}

// The spare: one helper started ahead for icons and metafiles while a
// HelperReady lives, taken by the next such load.
class Spares {
 public:
  static Spares& Instance() {
    static Spares spares;
    return spares;
  }
  ~Spares() { End(); }

  void Keep() {
    const std::lock_guard lock(mutex_);
    if (users_++ == 0 && !spare_) StartOne();
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    if (--users_ == 0) End();
  }
  // A live spare, if there is one; the next starts at once.
  std::optional<Started> Take() {
    const std::lock_guard lock(mutex_);
    std::optional<Started> taken = std::exchange(spare_, std::nullopt);
    if (taken && !Ready(*taken)) {  // a fresh start instead
      Close(*taken);
      taken.reset();
    }
    if (users_ > 0) StartOne();
    return taken;
  }
  pid_t Pid() {
    const std::lock_guard lock(mutex_);
    return spare_ ? spare_->child : 0;
  }

 private:
  void StartOne() {
    try {
      spare_ = Start(kSpareArgument, "");
    } catch (const EInvalidGraphic&) {  // none to be had: each load starts its own, and says why it could not
    }
  }
  // Whether the spare can take a file now: neither ended nor stopped (a
  // stopped one would hold the load to its time limit). One that cannot is
  // ended and reaped here; SIGKILL ends a stopped process at once.
  static bool Ready(const Started& started) {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(started.child, &status, WNOHANG | WUNTRACED)) < 0 && errno == EINTR) {
    }
    if (got == 0) return true;
    if (got > 0 && WIFSTOPPED(status)) {
      ::kill(started.child, SIGKILL);
      while (::waitpid(started.child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return false;
  }
  static void Close(const Started& started) {
    ::close(started.socket);
    ::close(started.standardError);
  }
  // The spare hears the end of its socket and ends by itself; it is killed
  // anyway, in case it is still starting, and reaped.
  void End() {
    if (!spare_) return;
    Close(*spare_);
    ::kill(spare_->child, SIGKILL);
    while (::waitpid(spare_->child, nullptr, 0) < 0 && errno == EINTR) {
    }
    spare_.reset();
  }

  std::mutex mutex_;
  int users_ = 0;
  std::optional<Started> spare_;
};

}  // namespace

HelperReady::HelperReady() { Spares::Instance().Keep(); }
HelperReady::~HelperReady() { Spares::Instance().Release(); }
pid_t SparePidForTesting() { return Spares::Instance().Pid(); }

SamplesFile::~SamplesFile() { ::close(fd_); }

TimeLimit::TimeLimit(std::chrono::milliseconds limit) : before_(timeLimit) { timeLimit = limit; }
TimeLimit::~TimeLimit() { timeLimit = before_; }

void SetWhileWaiting(std::function<void(bool)> hook) { whileWaiting = std::move(hook); }

namespace {

// The stand-in a test put in the helpers' place, if any.
std::optional<std::string> StandIn() {
  const std::lock_guard lock(testPathMutex);
  return testPath.empty() ? std::nullopt : std::optional(testPath);
}

const std::string& InstalledHelper() {
  static const std::string path = [] {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = n > 0 ? std::string(self, std::size_t(n)) : std::string();
    return std::string(core::FolderPart(program)) + "../libexec/mirvane/mirvane-decode";
  }();
  return path;
}

}  // namespace

std::string HelperPath() { return StandIn().value_or(InstalledHelper()); }

std::string TiffHelperPath() { return StandIn().value_or(InstalledHelper() + "-tiff"); }

void SetHelperPathForTesting(const std::string& path) {
  const std::lock_guard lock(testPathMutex);
  testPath = path;
}

Pixels Decode(Kind kind, const std::vector<std::uint8_t>& bytes, const std::string& path) {
  const std::optional<Started> spare = Spares::Instance().Take();
  const Started started = spare ? *spare : Start(ArgumentOf(kind), path);
  Run run(started, spare ? SpareHeader(kind) : "", bytes, Clock::now() + timeLimit);  // the time from now on
  const bool inTime = run.Finish();
  Reply reply = CheckedReply(run, inTime, path);
  if (reply.kind != Reply::kRaster) throw CannotLoad(path, "the decoder's answer is not valid");
  if (kind != Kind::kIcon) reply.pixels.MakeOpaque();  // a metafile is drawn on white, as its own format says
  return std::move(reply.pixels);
}

TiffPage DecodeTiff(int file, std::uint64_t fileBytes, std::uint64_t maxRasterBytes, PageChoice choice,
                    const std::string& path) {
  // The samples' memory file: the helper writes it; once it has ended, it is sealed, never to change.
  const int memory = ::memfd_create("mirvane-tiff-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) throw CannotStart(path, TiffHelperPath(), errno);
  auto samples = std::make_shared<const SamplesFile>(memory);
  TiffRequest request{file, memory, {std::to_string(maxRasterBytes), PageArgument(choice)}};
  const Started started = Start(ArgumentOf(Kind::kTiff), path, request);
  Run run(started, "", {}, Clock::now() + timeLimit);
  const bool inTime = run.Finish();
  Reply reply = CheckedReply(run, inTime, path);
  if (reply.kind != Reply::kSamples || (choice.channel ? reply.samples.channelCount == 0 || reply.samples.channel != *choice.channel
                                                      : reply.samples.channelCount != 0 || reply.samples.page != choice.page))
    throw CannotLoad(path, "the decoder's answer is not valid");
  return TakeTiffPage(std::move(reply.samples), std::move(samples), fileBytes, maxRasterBytes, path);
}

TiffPage TakeTiffPage(SampleLayout layout, std::shared_ptr<const SamplesFile> samples, std::uint64_t fileBytes,
                      std::uint64_t maxRasterBytes, const std::string& path) {
  const SampleLayout& l = layout;
  if (l.source == SampleLayout::Source::kFile) {
    CheckSegments(l, fileBytes, path);
    return {std::move(layout), nullptr};
  }
  struct stat st {};
  const std::uint64_t bytes = std::uint64_t(l.width) * l.height * l.channels * l.BytesPerSample();
  const int memory = samples ? samples->Get() : -1;
  if (::fstat(memory, &st) != 0 || std::uint64_t(st.st_size) != bytes || bytes / 2 > maxRasterBytes)
    throw CannotLoad(path, "the decoder's answer is not valid");
  CheckSegments(l, bytes, path);
  if (::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    throw CannotLoad(path, std::string("its samples cannot be kept (") + std::strerror(errno) + ")");
  return {std::move(layout), std::move(samples)};
}

}  // namespace platform::decode
