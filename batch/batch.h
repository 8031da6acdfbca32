#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Composing pairs of pictures without the window: the same loading,
// composition and saving functions, run for one pair or for a list in parallel.
namespace batch {

struct Pair {
  std::string transparent;
  std::string fluorescence;
  std::string output;  // empty: DefaultOutput(transparent)
  int line = 0;        // in the list file; 0 for a pair from the command line
};

struct Failure {
  int line;
  std::string message;
};

// Beside the transparent picture, in its folder: its own file name cut at its
// first ".", then "-Add.bmp". A "." in a folder name plays no part.
std::string DefaultOutput(const std::string& transparent);

// Loads both pictures by their extensions, composes them and writes the
// output: JPEG when its path contains "JPG" in any letter case, else the
// composition's own kind. An existing output is only replaced with
// `overwrite`. Returns the path written; throws the platform's errors.
std::string ComposePair(const Pair& pair, bool overwrite);

// The pairs of a list file: TRANSPARENT<TAB>FLUORESCENCE[<TAB>OUTPUT] a line;
// blank lines and lines starting with "#" are skipped. A line of another
// shape becomes a failure with its number. Throws EFOpenError when the file
// cannot be read.
std::vector<Pair> ReadList(const std::string& path, std::vector<Failure>& malformed);

// Composes every pair on `threads` threads; `progress(done, total)` is called
// after each pair, from one thread at a time. Failures are ordered by line.
std::vector<Failure> ComposeAll(const std::vector<Pair>& pairs, bool overwrite, unsigned threads,
                                const std::function<void(std::size_t, std::size_t)>& progress);

// True when some pair needs Qt's GUI services (icons and metafiles are drawn with Qt's painter).
bool NeedsGuiApplication(const std::vector<Pair>& pairs);

}  // namespace batch
