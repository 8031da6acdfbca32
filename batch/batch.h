#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "core/colour.h"
#include "core/compose.h"
#include "core/display_range.h"
#include "core/length_units.h"
#include "core/scale_bar.h"
#include "core/save_name.h"
#include "platform/program/picture_options.h"
#include "platform/program/run_all.h"

// Composing pairs of pictures without the window: the same loading,
// composition and saving functions, run for one pair, a list or folders of
// pairs, in parallel.
namespace batch {

// Both pictures of a pair from one file: these channels of it (from 0).
using Channels = platform::ChannelPair;

// How the tool makes an output's name where none is given.
struct Naming {
  core::OutputKind kind = core::OutputKind::kBmp;  // its extension: --output-kind
  // --name stem: the picture's name without its picture extension, or
  // without `suffix` (--pair's transparent suffix, --suffix's) where it ends
  // so; otherwise cut at its first ".", as the window's save dialog does.
  bool stem = false;
  std::string suffix;
};

struct Pair {
  std::string transparent;
  std::string fluorescence;  // the same file as `transparent` where `channels` are given
  std::string output;  // empty: DefaultOutput(transparent)
  int line = 0;        // in the list file; 0 for a pair from elsewhere
  std::optional<Channels> channels;
  // The other pairs of the run that would write the same output (see
  // RefuseSharedOutputs): such a pair fails, naming them.
  std::vector<std::string> sharesOutputWith;
};

// Why an output named "-" is refused.
inline constexpr const char* kNoStandardOutput = "pictures are not written to standard output";

struct Options {
  bool overwrite = false;      // replace existing outputs
  bool skipExisting = false;   // leave a pair whose output exists, as done
  bool strict = false;         // a warning fails its pair
  // How TIFF samples become 8 bits, for each picture of a pair; nothing: the
  // default (unsigned 8-bit samples as they are, others by the auto rule).
  std::optional<core::RangeSpec> transparentRange, fluorescenceRange;
  core::Colour overlay = core::kRedOverlay;  // the colour the fluorescence is added in
  // The plane of a stack both pictures are read at, from 0 (TIFF pictures
  // only), or with `maxOverZ` the maximum over every Z-plane at time point t.
  std::uint32_t z = 0, t = 0;
  bool maxOverZ = false;
  // How the names the tool makes are made (a name given decides its own kind).
  Naming naming;
  // The pixel size a TIFF or PNG output carries and a scale bar measures by, over what the transparent picture says.
  std::optional<core::MicronSize> pixelSize;
  // A scale bar of this length, burnt into each composition.
  std::optional<core::ScaleLength> scaleBar;
  // Threads one pair may use: its two pictures read at once and its bands
  // composed on several, where fewer pairs than CPUs run.
  unsigned threadsPerPair = 1;
};

// One line of the report, about a file: a failure, or a warning ("warning: ...",
// "error: ..." where --strict makes it the pair's failure).
struct Note {
  int line = 0;
  std::string file;
  std::string message;
};

enum class Outcome { kComposed, kSkipped, kFailed };

struct Result {
  Outcome outcome = Outcome::kComposed;
  std::string output;
  std::vector<Note> notes;       // warnings, and the failure last
  double seconds = 0;            // the pair's time
  std::uint64_t outputBytes = 0;  // of a composed output
  // What was read of each picture and, for a TIFF page, the range it was
  // mapped by ("tiff 16-bit grey lzw page 1/3 range 96:3890 clipped
  // 0.35%/0.35%", "bmp 24-bit"); empty where it was not read.
  std::string transparentRead, fluorescenceRead;
  bool autoRanged = false;     // a picture of 16-bit samples was mapped by the auto rule
  bool outputExisted = false;  // failed since its output exists (neither --overwrite nor --skip-existing)
  bool jpegByFolder = false;   // written as JPEG for "jpg" in a folder's name, not the file's
};

// Beside the transparent picture, in its folder: its own file name cut at its
// first "." (or its stem, see Naming), then "-Add" and the kind's extension
// (".bmp"). A "." in a folder name plays no part.
std::string DefaultOutput(const std::string& transparent, const Naming& naming = {});

// The output the pair is written to: the name given, else the one `naming` makes.
std::string OutputOf(const Pair& pair, const Naming& naming = {});

// Marks every pair whose output another pair of the run writes too (the same
// file by its clean absolute path), with the others: neither may silently
// replace or pass over the other. A pair from a list is named by its line.
void RefuseSharedOutputs(std::vector<Pair>& pairs, const Naming& naming = {});
// Why a pair that shares its output is refused, and how a made name is parted.
std::string SharedOutput(const Pair& pair, const std::string& output, const Naming& naming = {});

// Loads both pictures by their extensions, composes them and writes the
// output: JPEG when a given output's path contains "JPG" in any letter case,
// else the composition's own kind, exactly as the window does. Never throws:
// every failure, and every warning of what the window would have shown (a
// fluorescence picture that does not cover, a colour table that loses the
// red), is a note naming its file.
Result ComposePair(const Pair& pair, const Options& options);

// The pairs of a list: TRANSPARENT<TAB>FLUORESCENCE[<TAB>OUTPUT] a line,
// or with `channels` FILE[<TAB>OUTPUT]; blank lines and lines starting with
// "#" are skipped, relative paths are taken from `folder` (the list file's
// own). A line of another shape is a note with its number.
std::vector<Pair> ReadList(std::istream& in, const std::string& folder, std::vector<Note>& malformed,
                           std::optional<Channels> channels = std::nullopt);

// A pair of each file, its channels' pictures.
std::vector<Pair> ChannelPairs(const std::vector<std::string>& files, Channels channels);

// The files in the folders whose names end in `suffix`, sorted by path, a
// pair of channels each; a folder where no name ends so is a note.
std::vector<Pair> FindChannelFiles(const std::string& suffix, const std::vector<std::string>& folders, Channels channels,
                                   std::vector<Note>& unmatched);

// The pairs in the folders: every file whose name ends in `transparentSuffix`
// with the file whose name has `fluorescenceSuffix` there instead, sorted by
// path. A picture of either kind without its partner is a note, and so is a
// folder where no name ends in `transparentSuffix` (a mistyped suffix);
// files of neither kind are passed over.
std::vector<Pair> FindPairs(const std::string& transparentSuffix, const std::string& fluorescenceSuffix,
                            const std::vector<std::string>& folders, std::vector<Note>& unpaired);

// How a run of ComposeAll went.
using Composed = platform::PoolRun;
using platform::RunAll;

// Composes the pairs on `threads` threads, in their order, until `stop` is
// set: after that no pair starts and those under way finish. `done(index,
// result)` is called as each pair ends, from one thread at a time. Where the
// system starts fewer threads, the pairs are composed on those it started.
Composed ComposeAll(const std::vector<Pair>& pairs, const Options& options, unsigned threads,
                    const std::atomic<bool>& stop, const std::function<void(std::size_t, const Result&)>& done);

}  // namespace batch
