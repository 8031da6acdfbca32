/*
 * Gives a helper its output loop and its crash report: the unwinder and an alternate stack are set
 * up before the handler is installed, and the handler ends by raising the same signal under its
 * default action.
 */
#include "platform/decode/confined/child_io.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace platform::decode {

namespace {

// Works from fixed buffers on the stack and writes straight to the descriptor, as the heap may be
// damaged by the time of a crash.
void ReportCrash(int signal) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "mirvane-decode: SIG%s in\n", ::sigabbrev_np(signal));
  if (n > 0) (void)!::write(STDERR_FILENO, line, std::size_t(n));
  void* frames[16];
  ::backtrace_symbols_fd(frames, ::backtrace(frames, 16), STDERR_FILENO);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void LoadUnwinder() {
  static bool loaded = false;  // a forked child has it from its parent
  if (loaded) return;
  void* warm[1];
  ::backtrace(warm, 1);
  loaded = true;
}

void ReportCrashes() {
  static char stack[64 * 1024];  // a stack overflow still gets its report
  const stack_t alternate{stack, 0, sizeof stack};
  ::sigaltstack(&alternate, nullptr);
  LoadUnwinder();
  struct sigaction action {};
  action.sa_handler = ReportCrash;
  // SA_RESETHAND restores the default action on entry, so a second fault of the same kind during
  // the report cannot re-enter the handler.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

bool WriteAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure too, since retrying could loop forever.
    if (put <= 0) return false;
    // A write may be partial: if 60 of 100 bytes go out, the next asks for 40.
    done += std::size_t(put);
  }
  return true;
}

// A whole number of a helper's argument; nothing for anything else.
std::optional<std::uint64_t> Number(const char* text) { return core::ParseWhole<std::uint64_t>(text); }

}  // namespace platform::decode
