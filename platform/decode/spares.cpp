#include "platform/decode/spares.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/decode/helper.h"
#include "platform/decode/kinds.h"

namespace platform::decode {

namespace {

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

std::optional<Started> TakeSpare() { return Spares::Instance().Take(); }

}  // namespace platform::decode
