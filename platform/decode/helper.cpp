#include "platform/decode/helper.h"

#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <utility>

#include "core/text.h"
#include "platform/decode/helper_run.h"
#include "platform/decode/reply.h"
#include "platform/decode/spares.h"
#include "platform/exceptions.h"

// The helpers' paths, the limits a load runs under, and icons and metafiles
// decoded (TIFF pages: tiff_answer.cpp; the run itself: helper_run.cpp).
namespace platform::decode {

namespace {

std::mutex testPathMutex;
std::string testPath;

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

SamplesFile::~SamplesFile() { ::close(fd_); }

TimeLimit::TimeLimit(std::chrono::milliseconds limit) : before_(ThisThreadsTimeLimit()) { ThisThreadsTimeLimit() = limit; }
TimeLimit::~TimeLimit() { ThisThreadsTimeLimit() = before_; }

void SetWhileWaiting(std::function<void(bool)> hook) { WhileWaiting() = std::move(hook); }

Pixels Decode(Kind kind, const std::vector<std::uint8_t>& bytes, const std::string& path) {
  const std::optional<Started> spare = TakeSpare();
  Reply reply = Exchange(spare ? *spare : Start(ArgumentOf(kind), path), spare ? SpareHeader(kind) : "", bytes, path);
  if (reply.kind != Reply::kRaster) throw CannotLoad(path, "the decoder's answer is not valid");
  if (kind != Kind::kIcon) reply.pixels.MakeOpaque();  // a metafile is drawn on white, as its own format says
  return std::move(reply.pixels);
}

}  // namespace platform::decode
