#include "platform/graphics/leftovers.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/graphics/limits.h"

namespace platform {

namespace {

// The names of temporary files that exist under a name, for the signal
// handler: fixed buffers, since the handler may neither allocate nor follow
// a pointer that another thread frees meanwhile. Zero-initialised static
// memory, so that no page of it is touched before a save records a name.
enum SlotState : int { kFree = 0, kTaken, kArmed };
std::atomic<int> slotStates[limits::kMaxSavesAtOnce];
char slotPaths[limits::kMaxSavesAtOnce][PATH_MAX];

// The signals that end a program by default and come from outside it: each
// removes the named temporary files first. SIGPIPE is ignored instead, so
// that a write to a closed pipe fails with its reason.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR};

}  // namespace

int RecordTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < limits::kMaxSavesAtOnce; ++i) {
    int expected = kFree;
    if (!slotStates[i].compare_exchange_strong(expected, kTaken)) continue;
    std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
    slotStates[i].store(kArmed);
    return i;
  }
  return -1;
}

void ForgetTemporary(int& slot) {
  if (slot < 0) return;
  slotStates[slot].store(kTaken);  // disarmed before the slot is reused
  slotStates[slot].store(kFree);
  slot = -1;
}

void EndAsSignalled(int signal) noexcept {
  RemoveTemporaryFiles();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered as the handler returns: the program ends as the signal would
}

void EndOnSignalsWithoutLeftovers() {
  struct sigaction action {};
  action.sa_handler = EndAsSignalled;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

void RemoveTemporaryFiles() noexcept {
  for (int i = 0; i < limits::kMaxSavesAtOnce; ++i)
    if (slotStates[i].load() == kArmed) ::unlink(slotPaths[i]);
}

}  // namespace platform
