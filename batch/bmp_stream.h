#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "platform/graphics/file_io.h"

namespace batch {

// What a composed pair's warnings are made from.
struct PairFacts {
  int transparentWidth = 0, transparentHeight = 0;
  int fluorescenceWidth = 0, fluorescenceHeight = 0;
  bool redLost = false;  // see core::ComposeReport
};

enum class OutputKind { kBmp, kJpeg };

// What ComposeBmpFiles throws for a failure: the platform's error, and the file it is about.
struct FileFailure {
  std::string file;
  std::exception_ptr error;
};

// When a pair's facts are handed to its check.
enum class CheckFacts {
  kBeforeOpening,  // before the output is opened: a transparent picture with a
                   // colour table is composed once more, unwritten, to learn redLost
  kBeforeCommit,   // once every byte is written, before the output takes its name
};

// Composes two uncompressed BMP files band by band straight into a BMP file,
// or into a JPEG file fed top to bottom: the same bytes as loading both
// pictures, ComposePictures and SaveToFile or SaveAsJpeg, with neither
// picture ever whole in memory. Returns false, having written nothing, when
// either file is no such BMP (another extension, empty, or run-length
// encoded); the errors are those of loading the pictures and writing the
// output, each thrown as a FileFailure. `check` sees the pair's facts once,
// at the time `when` says; what it throws leaves no output.
bool ComposeBmpFiles(const std::string& transparent, const std::string& fluorescence, const std::string& output,
                     OutputKind kind, platform::IfExists ifExists, const std::function<void(const PairFacts&)>& check,
                     CheckFacts when, std::size_t bandBytes = std::size_t{1} << 20);

}  // namespace batch
