#pragma once

// Confines the decoding helper before it reads a byte of the untrusted file.
namespace platform::decode::sandbox {

// What the confined process may still read from the file system.
enum class Files {
  kNone,   // nothing: an icon is decoded from the bytes it was sent
  kFonts,  // the font folders, read-only: a metafile's text is drawn with them
};

// Sets the limits (address space, CPU time, no core file, no file written),
// keeps file access to `files` (Landlock; where the kernel has none, kFonts
// is refused rather than left unconfined) and then allows only the system
// calls of the table in sandbox.cpp; any other, or one of another
// architecture, kills the process. Throws std::runtime_error when the
// confinement cannot be set, before anything is decoded.
void Confine(Files files);

}  // namespace platform::decode::sandbox
