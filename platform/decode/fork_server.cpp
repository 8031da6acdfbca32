#include "platform/decode/fork_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/decode/helper.h"
#include "platform/decode/kinds.h"
#include "platform/decode/passed_files.h"

namespace platform::decode {

namespace {

// How long a server may take to end once its socket has closed, before it
// is killed: one stopped or hung would otherwise hold its owner for ever.
constexpr std::chrono::milliseconds kServerEndWait{1000};

// The TIFF helper started as a fork server, ended (and reaped) with this
// object: it ends when its socket closes, children under way or not, and is
// killed where it does not.
class ForkServer {
 public:
  // Throws std::system_error.
  explicit ForkServer(const std::string& helper) {
    // It keeps its socket above every descriptor a child takes: where it may open no more, it could not start.
    if (rlimit open{}; ::getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur <= kMaxRequestFiles)
      throw std::system_error(EMFILE, std::generic_category());
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) throw std::system_error(errno, std::generic_category());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDIN_FILENO + 1);
    char* argv[] = {const_cast<char*>("mirvane-decode-tiff"), const_cast<char*>(kForkServerArgument.data()), nullptr};
    // Nothing of ours, but every library's calls bound as it starts, not in each child it forks.
    char bindNow[] = "LD_BIND_NOW=1";
    char* const envp[] = {bindNow, nullptr};
    const int spawned = ::posix_spawn(&pid_, helper.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (spawned != 0) {
      ::close(sockets[0]);
      throw std::system_error(spawned, std::generic_category());
    }
    control_ = sockets[0];
  }
  ~ForkServer() {
    ::close(control_);
    const auto deadline = std::chrono::steady_clock::now() + kServerEndWait;
    for (auto pause = std::chrono::microseconds(100);; pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
      const pid_t got = ::waitpid(pid_, nullptr, WNOHANG);
      if (got == pid_ || (got < 0 && errno != EINTR)) return;
      if (got == 0 && std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
    }
    Kill();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;

  pid_t Pid() const { return pid_; }
  // Where it stopped answering: a stopped server dies of it too, and its
  // owner reaps it at once.
  void Kill() const { ::kill(pid_, SIGKILL); }

  // Sends one request (the helper's arguments after its name, and the
  // descriptors of kinds.h in order); 0, or the errno of what failed.
  // Threads may send at once: each request is one message.
  int Send(const std::vector<std::string>& arguments, const std::vector<int>& files) const {
    std::string payload;
    for (const std::string& a : arguments) payload.append(a).push_back('\0');
    if (payload.size() > kMaxRequestBytes) return E2BIG;
    const ssize_t put = SendWithFiles(control_, payload.data(), payload.size(), files);
    return put == ssize_t(payload.size()) ? 0 : put < 0 ? errno : EPIPE;
  }

 private:
  pid_t pid_ = 0;
  int control_ = -1;
};

// The server of the program, and how many owners keep it.
struct Kept {
  std::mutex mutex;
  std::shared_ptr<const ForkServer> server;
  int owners = 0;
};

Kept& TheKept() {
  static Kept kept;
  return kept;
}

// The server, started where there is none or where the one there is `ended`
// (killed, since it stopped answering); throws std::system_error.
std::shared_ptr<const ForkServer> Server(const std::string& helper, const std::shared_ptr<const ForkServer>& ended = nullptr) {
  Kept& kept = TheKept();
  const std::lock_guard lock(kept.mutex);
  if (ended) ended->Kill();
  if (!kept.server || kept.server == ended) kept.server = std::make_shared<const ForkServer>(helper);
  return kept.server;
}

// Two ends of a socket or pipe, closed with their owner unless taken.
struct Pair {
  explicit Pair(const int (&ends)[2]) : ours(ends[0]), theirs(ends[1]) {}
  ~Pair() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  int ours, theirs;
};

}  // namespace

bool ReceiveInt(int socket, std::chrono::milliseconds wait, int& value, int* fd) {
  if (fd != nullptr) *fd = -1;
  pollfd p{socket, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, int(wait.count()))) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return false;
  std::vector<int> files;
  bool whole = false;
  const ssize_t got = ReceiveWithFiles(socket, &value, sizeof value, files, whole, MSG_DONTWAIT);
  const bool taken = got == ssize_t(sizeof value) && whole && files.size() <= (fd != nullptr ? 1u : 0u);
  if (taken && fd != nullptr && !files.empty()) *fd = files[0];
  for (int file : files)
    if (!taken || fd == nullptr) ::close(file);
  return taken;
}

bool ForkServerKept() {
  Kept& kept = TheKept();
  const std::lock_guard lock(kept.mutex);
  return kept.owners > 0;
}

void ForkServerStoppedAnswering(pid_t server) {
  std::shared_ptr<const ForkServer> ending;
  Kept& kept = TheKept();
  const std::lock_guard lock(kept.mutex);
  if (!kept.server || kept.server->Pid() != server) return;  // replaced already
  kept.server->Kill();
  ending = std::move(kept.server);  // the next page starts another
}

namespace {

// The page's child asked of `server`: its pid and pidfd, the reply's socket,
// standard error and the socket its end is said on; or the errno of what
// failed, with `serverGone` where the server did not answer.
int AskForChild(const ForkServer& server, const std::vector<std::string>& arguments, const TiffRequest& tiff,
                Started& started, bool& serverGone) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return errno;
  Pair reply(fds);
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return errno;
  Pair status(fds);
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  Pair errors(fds);
  std::vector<int> files = {status.theirs, tiff.file, reply.theirs, errors.theirs, tiff.samples};
  files.insert(files.end(), tiff.moreFiles.begin(), tiff.moreFiles.end());
  if (const int error = server.Send(arguments, files); error != 0) return serverGone = error == EPIPE || error == ECONNRESET, error;
  for (Pair* sent : {&status, &reply, &errors}) ::close(std::exchange(sent->theirs, -1));  // the server has its own copies
  int answer = 0;
  if (!ReceiveInt(status.ours, ThisThreadsTimeLimit(), answer, &started.exit)) {
    pollfd p{status.ours, POLLIN, 0};
    return serverGone = true, ::poll(&p, 1, 0) > 0 ? EPIPE : ETIMEDOUT;  // gone, or silent (stopped, hung)
  }
  if (answer <= 0 || started.exit < 0) {
    if (started.exit >= 0) ::close(std::exchange(started.exit, -1));
    return answer < 0 ? -answer : EPROTO;
  }
  started.child = answer;
  started.server = server.Pid();
  started.socket = std::exchange(reply.ours, -1);
  started.standardError = std::exchange(errors.ours, -1);
  started.status = std::exchange(status.ours, -1);
  return 0;
}

}  // namespace

Started StartForked(std::string_view argument, const std::string& path, const TiffRequest& tiff) {
  const std::string helper = TiffHelperPath();
  std::vector<std::string> arguments = {std::string(argument)};
  arguments.insert(arguments.end(), tiff.arguments.begin(), tiff.arguments.end());
  Started started;
  int error = 0;
  try {
    // A server that died since its last page, or before it answered, is started anew, once.
    std::shared_ptr<const ForkServer> server = Server(helper);
    bool serverGone = false;
    if ((error = AskForChild(*server, arguments, tiff, started, serverGone)) != 0 && serverGone)
      error = AskForChild(*Server(helper, server), arguments, tiff, started, serverGone);
  } catch (const std::system_error& e) {
    error = e.code().value();
  }
  if (error != 0) throw CannotStart(path, helper, error);
  return started;
}

TiffHelpersForked::TiffHelpersForked() {
  Kept& kept = TheKept();
  const std::lock_guard lock(kept.mutex);
  if (kept.owners++ > 0) return;
  try {  // at once, so that it has loaded its libraries by the time the first page is read
    kept.server = std::make_shared<const ForkServer>(TiffHelperPath());
  } catch (const std::system_error&) {  // the first page says why
  }
}

TiffHelpersForked::~TiffHelpersForked() {
  std::shared_ptr<const ForkServer> ending;
  Kept& kept = TheKept();
  const std::lock_guard lock(kept.mutex);
  if (--kept.owners == 0) ending = std::move(kept.server);
}

}  // namespace platform::decode
