#include "platform/decode/confined/fork_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/decode/confined/child_io.h"
#include "platform/decode/confined/sandbox.h"
#include "platform/decode/confined/tiff_child.h"
#include "platform/decode/kinds.h"
#include "platform/decode/passed_files.h"

// The TIFF helper as a fork server: it reads no byte of any file itself;
// each child confines itself before it does, as a helper started for its
// page would. One thread, so that forking is sound.
namespace platform::decode {

namespace {

struct Request {
  std::vector<std::string> arguments;
  std::vector<int> files;  // the status socket, then the child's own
  bool valid = false;
  bool filesCut = false;  // more descriptors came than the server may hold

  void CloseFiles(std::size_t from = 0) {
    for (std::size_t i = from; i < files.size(); ++i) ::close(files[i]);
    files.resize(std::min(from, files.size()));
  }
};

// A child under way: its pidfd, and the socket its end is said on.
struct Running {
  pid_t pid;
  int pidfd, status;
};

// The next request; nothing once the socket has closed.
std::optional<Request> Receive(int control) {
  char payload[kMaxRequestBytes];
  Request request;
  bool whole = false;
  const ssize_t got = ReceiveWithFiles(control, payload, sizeof payload, request.files, whole, 0, &request.filesCut);
  if (got <= 0) return std::nullopt;
  const std::size_t bytes = std::size_t(got);
  request.valid = whole && request.files.size() >= 4 && request.files.size() <= kMaxRequestFiles && payload[bytes - 1] == '\0' &&
                  std::string_view(payload) == ArgumentOf(Kind::kTiff);  // a page, never another server
  for (std::size_t at = 0; request.valid && at < bytes;) {
    request.arguments.emplace_back(payload + at);
    at += request.arguments.back().size() + 1;
  }
  return request;
}

// One int, with a descriptor or none.
void Send(int socket, int value, int fd = -1) {
  SendWithFiles(socket, &value, sizeof value, fd >= 0 ? std::span<const int>(&fd, 1) : std::span<const int>());
}

// In the child: the request's descriptors after the status socket become
// its own (the i-th as descriptor i: the file, reply, standard error,
// samples, the set's files), every other is closed, and it reads the page
// as a helper started for it.
[[noreturn]] void BecomeHelper(Request& request) {
  std::vector<int> copies;
  // Each copied above every number one is to take first, so that no move overwrites another's source.
  for (std::size_t i = 1; i < request.files.size(); ++i) {
    copies.push_back(::fcntl(request.files[i], F_DUPFD, int(kMaxRequestFiles)));
    if (copies.back() < 0) ::_exit(127);
  }
  for (std::size_t i = 0; i < copies.size(); ++i)
    if (::dup2(copies[i], int(i)) < 0) ::_exit(127);
  ::close_range(unsigned(copies.size()), ~0u, 0);
  std::vector<char*> argv = {const_cast<char*>("mirvane-decode-tiff")};
  for (std::string& a : request.arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::_exit(RunTiffHelper(int(argv.size() - 1), argv.data()));
}

// One request: its child forked and said by its pid and a pidfd; nothing where none runs.
std::optional<Running> Serve(Request& request) {
  const int status = request.files.empty() ? -1 : request.files[0];
  if (!request.valid) {
    if (status >= 0) Send(status, request.filesCut ? -EMFILE : -EINVAL);
    request.CloseFiles();
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) BecomeHelper(request);
  const int forkError = errno;
  request.CloseFiles(1);
  const int pidfd = child < 0 ? -1 : int(::syscall(SYS_pidfd_open, child, 0));
  const int error = child < 0 ? forkError : errno;
  if (pidfd < 0) {
    if (child > 0) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
    Send(status, -error);
    ::close(status);
    return std::nullopt;
  }
  Send(status, int(child), pidfd);
  return Running{child, pidfd, status};
}

// A child that has ended: reaped, and its wait status said.
void Reap(const Running& ended) {
  int status = 0;
  while (::waitpid(ended.pid, &status, 0) < 0 && errno == EINTR) {
  }
  Send(ended.status, status);
  ::close(ended.status);
  ::close(ended.pidfd);
}

}  // namespace

int RunForkServer() {
  // The socket is kept above every descriptor a child takes; the server's own
  // standard input, output and error are nothing, so that no child gets the socket.
  const int control = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, int(kMaxRequestFiles));
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (control < 0 || null < 0) return 1;
  for (int fd = 0; fd < 3; ++fd)
    if (fd != null) ::dup2(null, fd);
  if (null > 2) ::close(null);
  // Loaded and asked once here rather than in every child: the unwinder a crash's report needs, the filter API.
  LoadUnwinder();
  sandbox::AskAhead();
  std::vector<Running> running;
  for (;;) {
    std::vector<pollfd> heard = {{control, POLLIN, 0}};
    for (const Running& r : running) heard.push_back({r.pidfd, POLLIN, 0});
    if (::poll(heard.data(), heard.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    for (std::size_t i = running.size(); i-- > 0;)  // from the last, so that the earlier ones keep their places
      if (heard[i + 1].revents != 0) {
        Reap(running[i]);
        running.erase(running.begin() + std::ptrdiff_t(i));
      }
    if (heard[0].revents == 0) continue;
    std::optional<Request> request = Receive(control);
    if (!request) return 0;  // the program has gone; a child under way ends by itself
    if (const std::optional<Running> started = Serve(*request)) running.push_back(*started);
  }
}

}  // namespace platform::decode
