#include "platform/decode/fork_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/decode/helper.h"
#include "platform/decode/kinds.h"

namespace platform::decode {

namespace {

// How long an answer of a server may take once its child has ended (the child's own time is the run's).
constexpr std::chrono::milliseconds kStatusWait{5000};

// Waits at most `wait` for one int, and a descriptor with it where `fd`;
// false where none came.
bool ReceiveInt(int control, std::chrono::milliseconds wait, int& value, int* fd = nullptr) {
  pollfd p{control, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, int(wait.count()))) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return false;
  iovec io{&value, sizeof value};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  ssize_t got;
  while ((got = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (got != ssize_t(sizeof value)) return false;
  int received = -1;
  if (const cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                                                   c->cmsg_len == CMSG_LEN(sizeof(int)))
    std::memcpy(&received, CMSG_DATA(c), sizeof received);
  if (fd != nullptr) {
    *fd = received;
  } else if (received >= 0) {
    ::close(received);
  }
  return (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
}

// The servers of the program: the idle ones, and how many owners keep them.
struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<ForkServer>> idle;
  int owners = 0;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

// A server lent to one run: back among the idle ones when the run is over, if it is still in step and kept.
std::shared_ptr<ForkServer> Lend(std::unique_ptr<ForkServer> server) {
  return std::shared_ptr<ForkServer>(server.release(), [](ForkServer* lent) {
    std::unique_ptr<ForkServer> back(lent);
    Pool& pool = ThePool();
    const std::lock_guard lock(pool.mutex);
    if (back->InStep() && pool.owners > 0) pool.idle.push_back(std::move(back));
  });
}

// An idle server, or a new one; with `fresh`, always a new one.
std::shared_ptr<ForkServer> Take(const std::string& helper, bool fresh) {
  Pool& pool = ThePool();
  if (!fresh) {
    const std::lock_guard lock(pool.mutex);
    if (!pool.idle.empty()) {
      std::unique_ptr<ForkServer> server = std::move(pool.idle.back());
      pool.idle.pop_back();
      return Lend(std::move(server));
    }
  }
  return Lend(std::make_unique<ForkServer>(helper));
}

}  // namespace

ForkServer::ForkServer(const std::string& helper) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) throw std::system_error(errno, std::generic_category());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDIN_FILENO + 1);
  char* argv[] = {const_cast<char*>("mirvane-decode-tiff"), const_cast<char*>(kForkServerArgument.data()), nullptr};
  char* const envp[] = {nullptr};  // it needs nothing of ours
  const int spawned = ::posix_spawn(&pid_, helper.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sockets[1]);
  if (spawned != 0) {
    ::close(sockets[0]);
    throw std::system_error(spawned, std::generic_category());
  }
  control_ = sockets[0];
}

ForkServer::~ForkServer() {
  if (!inStep_) ::kill(pid_, SIGKILL);  // it may wait for a child no run hears any more
  ::close(control_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int ForkServer::Fork(const std::vector<std::string>& arguments, const std::vector<int>& files, pid_t& pid, int& pidfd) {
  std::string payload;
  for (const std::string& a : arguments) payload.append(a).push_back('\0');
  if (payload.size() > kMaxRequestBytes || files.size() > kMaxRequestFiles) return E2BIG;
  iovec io{payload.data(), payload.size()};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kMaxRequestFiles)];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = CMSG_SPACE(sizeof(int) * files.size());
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * files.size());
  std::memcpy(CMSG_DATA(c), files.data(), sizeof(int) * files.size());
  ssize_t put;
  while ((put = ::sendmsg(control_, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (put != ssize_t(payload.size())) return inStep_ = false, put < 0 ? errno : EPIPE;
  int answer = 0;
  inStep_ = false;
  if (!ReceiveInt(control_, ThisThreadsTimeLimit(), answer, &pidfd)) return EPIPE;
  if (answer < 0 || pidfd < 0) {
    if (pidfd >= 0) ::close(pidfd);
    inStep_ = answer < 0;  // a refusal is its whole answer
    return answer < 0 ? -answer : EPROTO;
  }
  pid = answer;
  return 0;
}

std::optional<int> ForkServer::WaitStatus() {
  int status = 0;
  if (!ReceiveInt(control_, kStatusWait, status)) return std::nullopt;
  inStep_ = true;
  return status;
}

bool ForkServersKept() {
  Pool& pool = ThePool();
  const std::lock_guard lock(pool.mutex);
  return pool.owners > 0;
}

Started StartForked(std::string_view argument, const std::string& path, const TiffRequest& tiff) {
  const std::string helper = TiffHelperPath();
  int sockets[2], errors[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) throw CannotStart(path, helper, errno);
  if (::pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(sockets[0]), ::close(sockets[1]);
    throw CannotStart(path, helper, error);
  }
  std::vector<int> files = {tiff.file, sockets[1], errors[1], tiff.samples};
  files.insert(files.end(), tiff.setFiles.begin(), tiff.setFiles.end());
  std::vector<std::string> arguments = {std::string(argument)};
  arguments.insert(arguments.end(), tiff.arguments.begin(), tiff.arguments.end());
  Started started{0, sockets[0], errors[0], -1, nullptr};
  int error = 0;
  // An idle server may have died since its last page: a fresh one is tried once.
  for (bool fresh : {false, true}) {
    try {
      started.server = Take(helper, fresh);
    } catch (const std::system_error& e) {
      error = e.code().value();
      break;
    }
    error = started.server->Fork(arguments, files, started.child, started.exit);
    if (error == 0 || started.server->InStep()) break;
    started.server.reset();
  }
  ::close(sockets[1]), ::close(errors[1]);
  if (error != 0) {
    ::close(sockets[0]), ::close(errors[0]);
    throw CannotStart(path, helper, error);
  }
  return started;
}

TiffHelpersForked::TiffHelpersForked() {
  Pool& pool = ThePool();
  const std::lock_guard lock(pool.mutex);
  ++pool.owners;
}

TiffHelpersForked::~TiffHelpersForked() {
  std::vector<std::unique_ptr<ForkServer>> ending;
  {
    Pool& pool = ThePool();
    const std::lock_guard lock(pool.mutex);
    if (--pool.owners == 0) ending.swap(pool.idle);
  }
}  // each ends with its socket

}  // namespace platform::decode
