#include "platform/decode/confined/tiff_child.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "platform/decode/confined/child_io.h"
#include "platform/decode/confined/fork_server.h"
#include "platform/decode/kinds.h"
#include "platform/decode/limits.h"
#include "platform/decode/reply.h"
#include "platform/decode/confined/sandbox.h"
#include "platform/decode/confined/tiff.h"

namespace platform::decode {

namespace {

// The XML parser's hash tables' seed, asked for before the confinement: once confined, the helper may not ask for randomness.
unsigned long HashSalt() {
  unsigned long salt = 0;
  if (::getrandom(&salt, sizeof salt, 0) != sizeof salt || salt == 0) salt = ~0ul ^ std::uint64_t(::getpid());
  return salt;
}

// Confined to read `pages` pages, each one's samples at most twice
// `maxRasterBytes`, within `cpu` of processor time, crashes reported;
// false, the reason answered, where it cannot be.
bool Confined(std::uint64_t maxRasterBytes, std::size_t pages, std::chrono::seconds cpu = {}) {
  try {
    ReportCrashes();
    sandbox::Confine(sandbox::Files::kNone, maxRasterBytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * maxRasterBytes, pages, cpu);
    return true;
  } catch (const std::exception& e) {
    WriteAll(ErrorReply(e.what()));
    return false;
  }
}

// The file is the standard input, its samples go to the memory file open as
// kSamplesOut; its 24-bit raster may take at most `maxRasterBytes`,
// its samples twice that. `setNames` name the files of its set open from
// kSetFilesIn on. Without a choice, the answer is the file's channels; a
// trial crashes or never ends once confined.
enum class Trial { kNone, kCrash, kHang };
int ReadTiffPage(std::uint64_t maxRasterBytes, std::optional<PageChoice> choice, const char* fileName, std::span<char*> setNames,
                 Trial trial) {
  struct stat st {};
  std::vector<SetFile> set;
  for (std::size_t i = 0; i < setNames.size(); ++i) {
    struct stat setStat {};
    const int fd = kSetFilesIn + int(i);
    if (::fstat(fd, &setStat) != 0 || !S_ISREG(setStat.st_mode)) break;
    set.push_back({setNames[i], fd, std::uint64_t(setStat.st_size)});
  }
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode) || set.size() != setNames.size()) {
    WriteAll(ErrorReply("the decoder was given no file to read"));
    return 1;
  }
  const unsigned long hashSalt = HashSalt();
  // A projection reads every plane of its file: its time is what the file holds.
  const auto cpu = choice && choice->maxOverZ
                       ? std::chrono::ceil<std::chrono::seconds>(limits::ProjectionTimeLimit(limits::kTimeLimit, std::uint64_t(st.st_size)))
                       : std::chrono::seconds{};
  if (!Confined(maxRasterBytes, 1, cpu)) return 1;
  if (trial == Trial::kCrash) return *static_cast<volatile int*>(nullptr);
  for (volatile bool looping = trial == Trial::kHang; looping;) {
  }
  TiffOutcome outcome;
  ChannelsOutcome channels;
  try {
    if (choice) {
      outcome = ReadTiff(STDIN_FILENO, std::uint64_t(st.st_size), kSamplesOut, maxRasterBytes, *choice, hashSalt, fileName, set);
    } else {
      channels = ListTiffChannels(STDIN_FILENO, std::uint64_t(st.st_size), hashSalt, fileName, set);
      outcome.error = channels.error, outcome.needs = channels.needs;
    }
  } catch (const std::bad_alloc&) {  // the address-space limit: an answer, not an abort
    outcome.error = "it needs more memory than the decoder may take";
  }
  if (outcome.layout) return WriteAll(SamplesReply(*outcome.layout)) ? 0 : 1;
  if (channels.names) return WriteAll(ChannelsReply(*channels.names)) ? 0 : 1;
  return WriteAll(outcome.needs.empty() ? ErrorReply(outcome.error) : NeedsReply(outcome.needs, outcome.error)) ? 0 : 1;
}

// A page of each of several files (kPagesArgument), `pages` naming each by
// its argument and file name: one reply each, in their order, whatever
// each comes to. A crash ends them all, and the program reads each alone.
int ReadTiffPages(std::uint64_t maxRasterBytes, std::span<char*> pages) {
  const std::size_t count = pages.size() / 2;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < count; ++i) {
    struct stat st {};
    if (::fstat(PageFileIn(i), &st) != 0 || !S_ISREG(st.st_mode)) {
      WriteAll(ErrorReply("the decoder was given no file to read"));
      return 1;
    }
    sizes.push_back(std::uint64_t(st.st_size));
  }
  const unsigned long hashSalt = HashSalt();
  if (!Confined(maxRasterBytes, count)) return 1;
  std::uint64_t decoded = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pages[2 * i] == kCrashTrialArgument) return *static_cast<volatile int*>(nullptr);
    const auto choice = ParsePageArgument(pages[2 * i]);
    TiffOutcome outcome(std::nullopt, decoded < kPagesAheadBytes ? "the page's argument is not one" : "to be read alone");
    try {
      if (choice && decoded < kPagesAheadBytes)
        outcome = ReadTiff(PageFileIn(i), sizes[i], PageSamplesOut(i), maxRasterBytes, *choice, hashSalt, pages[2 * i + 1]);
    } catch (const std::bad_alloc&) {
      outcome.error = "it needs more memory than the decoder may take";
    }
    if (const auto& l = outcome.layout; l && l->source == SampleLayout::Source::kMemory)
      decoded += std::uint64_t(l->width) * l->height * l->samples * l->BytesPerSample();
    if (!WriteAll(outcome.layout ? SamplesReply(*outcome.layout) : ErrorReply(outcome.error))) return 1;
  }
  return 0;
}

}  // namespace

int RunTiffHelper(int argc, char** argv) {
  if (argc == 2 && argv[1] == kForkServerArgument) return RunForkServer();
  const std::size_t pages = argc >= 4 ? std::size_t(argc - 4) / 2 : 0;
  if (argc >= 6 && argc % 2 == 0 && pages <= kMaxPagesAtOnce && KindOf(argv[1]) == Kind::kTiff && argv[3] == kPagesArgument)
    if (const auto maxRasterBytes = Number(argv[2])) return ReadTiffPages(*maxRasterBytes, std::span(argv + 4, argv + argc));
  if (argc >= 4 && std::size_t(argc) <= 5 + kMaxSetFiles && KindOf(argv[1]) == Kind::kTiff) {
    const bool listing = argv[3] == kChannelsArgument;
    const Trial trial = argv[3] == kCrashTrialArgument ? Trial::kCrash : argv[3] == kHangTrialArgument ? Trial::kHang : Trial::kNone;
    const auto choice = listing || trial != Trial::kNone ? std::nullopt : ParsePageArgument(argv[3]);
    const std::span<char*> setNames(argv + std::min(argc, 5), argv + argc);
    if (const auto maxRasterBytes = Number(argv[2]); maxRasterBytes && (listing || trial != Trial::kNone || choice))
      return ReadTiffPage(*maxRasterBytes, choice, argc >= 5 ? argv[4] : "", setNames, trial);
  }
  std::fprintf(stderr,
               "usage: mirvane-decode-tiff tif MAXBYTES PAGE|channel:C[,z:Z,t:T]|channels [NAME [SETFILE...]] <TIFF 3>SAMPLES 4<SETFILE... "
               ">REPLY\n       mirvane-decode-tiff tif MAXBYTES %s PAGE NAME [PAGE NAME...] <TIFF 3>SAMPLES 4<TIFF 5>SAMPLES... "
               ">REPLY\n       mirvane-decode-tiff %s <SOCKET\n", kPagesArgument.data(), kForkServerArgument.data());
  return 2;
}

}  // namespace platform::decode
