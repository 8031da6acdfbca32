#pragma once

#include <chrono>

// Confines the decoding helper before it reads a byte of the untrusted file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::decode::sandbox {

// What the confined process may still read from the file system.
enum class Files {
  kNone,   // nothing: an icon is decoded from the bytes it was sent
  kFonts,  // the font folders, read-only: a metafile's text is drawn with them
};

// Sets the limits (address space, CPU time, no core file, no file written
// but `samplesBytes` into the memory file a TIFF page's samples go to),
// keeps file access to `files` (Landlock; where the kernel has none, kFonts
// is refused rather than left unconfined) and then allows only the system
// calls of the table in sandbox.cpp; any other, or one of another
// architecture, kills the process. With `samplesBytes`, the helper may read
// the file open as its standard input and write the memory file open as
// descriptor kSamplesOut (kinds.h), and with `pages` more than one, those
// of its further pages (PageFileIn, PageSamplesOut). Throws
// std::runtime_error when the confinement cannot be set, before anything is
// decoded. It may use `cpu` of processor time (limits::kTimeLimit unless given).
void Confine(Files files, std::uint64_t samplesBytes = 0, std::size_t pages = 1, std::chrono::seconds cpu = {});

// A helper started ahead of its file (a spare) is confined as for kFonts
// before it reads a byte; given an icon, NoMoreFiles then takes every file
// away (a further Landlock layer: one can only ever narrow). Where the
// kernel has no Landlock, the spare is confined as for kNone, fit for icons
// alone: ConfineSpare then returns why a metafile cannot be drawn, and
// NoMoreFiles does nothing. Both throw std::runtime_error as Confine does.
std::optional<std::string> ConfineSpare();
void NoMoreFiles();

// What every confinement asks the kernel first (the filter API it has),
// asked once in a fork server so that its children need not.
void AskAhead();

}  // namespace platform::decode::sandbox
