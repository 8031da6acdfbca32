#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/decode/kinds.h"
#include "platform/decode/samples.h"
#include "platform/pixels.h"

// The program's side of the decoding helpers, mirvane-decode and
// mirvane-decode-tiff: programs of their own, started for one untrusted
// icon, metafile or TIFF page and confined, which hear the file and answer
// with its pixels (or where its samples lie) and nothing else.
namespace platform::decode {

// The pixels of an icon, or of a metafile drawn on white (opaque), decoded
// in the helper. Loads on several threads at once
// never wait on each other. Throws EInvalidGraphic "Cannot load PATH: REASON"
// for a file the helper cannot read, and when the helper cannot be started,
// crashes, is killed for a forbidden system call, takes longer than the time
// limit (its exit included) or answers anything but one valid reply; where
// the helper said something on its standard error, the reason ends with it.
Pixels Decode(Kind kind, const std::vector<std::uint8_t>& bytes, const std::string& path);

// While one lives, a helper is kept started ahead for icons and metafiles:
// Qt, its plug-ins and the font database loaded and the confinement applied
// before it reads a byte, waiting for a file, so that a load only hands over
// the bytes and waits for the pixels. The next spare starts as one is taken;
// a spare that died is passed over for a fresh start. Each still decodes one
// file and ends. The spare ends with the last of these objects, and by
// itself when the program ends (its socket closes). The window keeps one
// while it runs; the batch tool none.
class HelperReady {
 public:
  HelperReady();
  ~HelperReady();
  HelperReady(const HelperReady&) = delete;
  HelperReady& operator=(const HelperReady&) = delete;
};

// While one lives, TIFF pages are read by children of one TIFF helper
// kept started as a fork server (its libraries loaded; it reads nothing
// itself), forked for the pages read on any thread at once: a page costs a
// fork, not a start, and its child confines itself before it reads a byte,
// as a helper started for the page does. A server that died is started
// anew for the next page. It ends with the last of these objects, and by
// itself when the program ends. The batch tool keeps one while it runs; the
// window none.
class TiffHelpersForked {
 public:
  TiffHelpersForked();
  ~TiffHelpersForked();
  TiffHelpersForked(const TiffHelpersForked&) = delete;
  TiffHelpersForked& operator=(const TiffHelpersForked&) = delete;
};

// The spare's process, 0 when there is none: for tests.
pid_t SparePidForTesting();

// A file that holds a page's samples (its memory file, or a file of its OME
// set), by its descriptor, closed with its owner.
class SamplesFile {
 public:
  explicit SamplesFile(int fd) : fd_(fd) {}
  ~SamplesFile();
  SamplesFile(const SamplesFile&) = delete;
  SamplesFile& operator=(const SamplesFile&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// A page of a TIFF file as the helper read it: where its samples lie, in
// the TIFF file itself or in the sealed memory file that then holds them.
struct TiffPage {
  SampleLayout layout;
  std::shared_ptr<const SamplesFile> samples;  // none where they lie in the TIFF file
  // Where they lie in another file of its OME set (which the set named and
  // the program opened: only a plain name in the same folder), that file.
  std::shared_ptr<const SamplesFile> setFile;
};

// The page `choice` names of the TIFF file open as `file` (`fileBytes`
// long), read in the helper (a channel's page found there too, and in the
// files of its OME set the helper asks for, at most kMaxSetFiles); its 24-bit raster may take at most `maxRasterBytes`,
// its samples twice that. Every place the answer names is checked to lie
// inside the file or the memory file. Throws EInvalidGraphic "Cannot load
// PATH: REASON" as Decode does.
TiffPage DecodeTiff(int file, std::uint64_t fileBytes, std::uint64_t maxRasterBytes, PageChoice choice,
                    const std::string& path);

// A page to read of a file open as `file` (`fileBytes` long) at `path`.
struct PageToRead {
  int file = -1;
  std::uint64_t fileBytes = 0;
  PageChoice choice;
  std::string path;
};

// The pages of several files (at most kMaxPagesAtOnce), read by one helper
// as DecodeTiff reads one, for a plate's scan: a page is nothing where its
// answer is not its samples in its own file, and every page is where the
// helper does not answer for each and end well. Such a page is to be read
// alone, by DecodeTiff, which says why it cannot be read. Throws nothing.
// One helper for many files lets a file that takes the helper over answer
// for the others, so only reads whose sole result is what all the pages
// count together may share one.
std::vector<std::optional<TiffPage>> DecodeTiffPages(std::span<const PageToRead> pages, std::uint64_t maxRasterBytes);

// The channels of the TIFF file open as `file`, by name ("" where it names
// none), as DecodeTiff finds them: one for a file of one page or channel.
// Throws EInvalidGraphic "Cannot load PATH: REASON" as Decode does.
std::vector<std::string> TiffChannelNames(int file, const std::string& path);

// The page an answer describes, made safe to read: every place it names
// checked to lie inside the TIFF file or the memory file `samples` (which is
// then sealed, never to change again), the samples within the raster limit.
// What DecodeTiff does with the helper's answer.
TiffPage TakeTiffPage(SampleLayout layout, std::shared_ptr<const SamplesFile> samples, std::uint64_t fileBytes,
                      std::uint64_t maxRasterBytes, const std::string& path);

// For its lifetime, loads on this thread wait at most `limit` for the helper.
class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::milliseconds limit);
  ~TimeLimit();
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

 private:
  std::chrono::milliseconds before_;
};

// Called every few milliseconds on a thread that waits for the helper, with
// true while it waits and once with false when the wait is over: the window
// keeps painting and shows the busy cursor with it. Set before any load.
void SetWhileWaiting(std::function<void(bool waiting)> hook);

// Where the helper is: in ../libexec/mirvane/ from the running program's folder,
// which holds for the build tree, an installed program and the package alike.
std::string HelperPath();

// The TIFF pages' helper, mirvane-decode-tiff, beside it: no Qt, so that it
// starts at once for each page of a plate.
std::string TiffHelperPath();

// For tests: start `path` in either helper's place (empty: the helpers again).
void SetHelperPathForTesting(const std::string& path);

}  // namespace platform::decode
