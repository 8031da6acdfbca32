#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/decode/helper_run.h"

// The program's side of the TIFF helper's fork servers (kinds.h says how
// one is asked): kept started while a TiffHelpersForked lives, each lent to
// one page's run at a time.
namespace platform::decode {

class ForkServer {
 public:
  // Started from `helper`; throws std::system_error.
  explicit ForkServer(const std::string& helper);
  // Ends it: an idle server ends when its socket closes; one out of step is killed.
  ~ForkServer();
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;

  // A child forked for `arguments` (the helper's, after its name) with
  // `files` as its descriptors 0, 1, ...: 0 with its pid and a pidfd of it
  // (ours to close), else the errno of what failed.
  int Fork(const std::vector<std::string>& arguments, const std::vector<int>& files, pid_t& pid, int& pidfd);
  // The child's wait status once it has ended; nothing where the server cannot say it.
  std::optional<int> WaitStatus();
  // Whether it waits for a request, each of its answers taken.
  bool InStep() const { return inStep_; }

 private:
  pid_t pid_ = 0;
  int control_ = -1;
  bool inStep_ = true;
};

// Whether a TiffHelpersForked lives.
bool ForkServersKept();

// The TIFF helper for `tiff`, as a child of a fork server (one started if
// none is free); throws as Start does.
Started StartForked(std::string_view argument, const std::string& path, const TiffRequest& tiff);

}  // namespace platform::decode
