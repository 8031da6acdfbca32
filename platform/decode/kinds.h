#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The kinds of file the decoding helper reads, and the argument that names
// each to it: one table for both ends.
namespace platform::decode {

enum class Kind { kIcon, kWindowsMetafile, kEnhancedMetafile, kTiff };

inline constexpr struct {
  Kind kind;
  std::string_view argument;
} kKindArguments[] = {{Kind::kIcon, "ico"}, {Kind::kWindowsMetafile, "wmf"}, {Kind::kEnhancedMetafile, "emf"}, {Kind::kTiff, "tif"}};

constexpr std::string_view ArgumentOf(Kind kind) {
  for (const auto& k : kKindArguments)
    if (k.kind == kind) return k.argument;
  return {};
}

constexpr std::optional<Kind> KindOf(std::string_view argument) {
  for (const auto& k : kKindArguments)
    if (k.argument == argument) return k.kind;
  return std::nullopt;
}

// The descriptor a TIFF helper writes a page's samples to: a memory file
// the program made and reads once the helper has ended.
inline constexpr int kSamplesOut = 3;
// Files of an OME set the program opened for a TIFF helper, each named by
// an argument: the first open as this descriptor, the next as the one
// after. At most so many for one plane: the file that holds the set's
// OME-XML and the one that holds the plane.
inline constexpr int kSetFilesIn = 4;
inline constexpr std::size_t kMaxSetFiles = 2;
// A TIFF helper asked for a file's channels (this argument in place of the
// page's) answers with their names, of at most so many channels.
inline constexpr std::string_view kChannelsArgument = "channels";
inline constexpr std::uint32_t kMaxListedChannels = 256;
// For tests: a TIFF helper given this in place of the page's argument
// crashes once confined, as a decoder's fault would, or with the other
// never ends, as a decoder caught in a loop.
inline constexpr std::string_view kCrashTrialArgument = "crash";
inline constexpr std::string_view kHangTrialArgument = "hang";
// A TIFF helper given this in place of the page's argument reads a page of
// each of several files, at most kMaxPagesAtOnce, each named by two more
// arguments (its page's argument, and the file's name or ""): page i from
// the file open as PageFileIn(i), its samples to PageSamplesOut(i); it
// answers with one reply a page, in their order.
inline constexpr std::string_view kPagesArgument = "pages";
inline constexpr std::size_t kMaxPagesAtOnce = 16;
// Such a helper decodes at most about so many bytes of samples into memory
// files, which the program holds until it counts them; the pages after are
// answered with an error, to be read alone.
inline constexpr std::uint64_t kPagesAheadBytes = std::uint64_t{256} << 20;
// The first page's descriptors are a single page's; each further page's
// come after the first's memory file, where a single page's set files lie.
constexpr int PageFileIn(std::size_t page) { return page == 0 ? 0 : kSetFilesIn + 2 * int(page - 1); }
constexpr int PageSamplesOut(std::size_t page) { return page == 0 ? kSamplesOut : kSetFilesIn + 2 * int(page - 1) + 1; }

// A TIFF helper started with this argument alone serves many pages, each
// by a child it forks: its standard input is a sequenced-packet socket on
// which a request is one message, the arguments after the program's name
// (each ended by a NUL), with a socket for the server's answers and then
// the descriptors a helper started for the page gets, in their order (the
// file, the reply's socket, standard error, the samples' memory file, the
// set's files or the further pages' files and memory files). The child
// takes them as its own, confines itself and reads the page (or pages) as a
// helper started for it does. On the answers' socket the
// server says the child's pid with a pidfd of it (or minus an errno and
// none), then, once the child has ended, its wait status: each an int of a
// message of its own. Requests may come while earlier children run; the
// server ends when its socket closes.
inline constexpr std::string_view kForkServerArgument = "fork-server";
inline constexpr std::size_t kMaxRequestFiles = std::max(5 + kMaxSetFiles, 3 + 2 * kMaxPagesAtOnce);
inline constexpr std::size_t kMaxRequestBytes = 8192;

// A spare helper is started with this argument alone, before its file is
// known; what it reads starts with the kind's argument on a line of its own
// ("ico\n"), then the file. Icons and metafiles only.
inline constexpr std::string_view kSpareArgument = "spare";
inline std::string SpareHeader(Kind kind) { return std::string(ArgumentOf(kind)) + "\n"; }
inline std::optional<Kind> KindOfSpareHeader(std::span<const std::uint8_t> bytes) {
  for (Kind kind : {Kind::kIcon, Kind::kWindowsMetafile, Kind::kEnhancedMetafile}) {
    const std::string header = SpareHeader(kind);
    if (bytes.size() >= header.size() && std::equal(header.begin(), header.end(), bytes.begin())) return kind;
  }
  return std::nullopt;
}

}  // namespace platform::decode
