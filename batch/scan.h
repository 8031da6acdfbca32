#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "batch/batch.h"
#include "core/display_range.h"

// --scan: one exact histogram of every sample per role (transparent,
// fluorescence) over a plate's TIFF pictures, so that one auto range serves
// the whole plate; written to a small versioned text file per shard and
// merged from such files.
namespace batch {

// The samples of one role's pictures, counted.
struct RoleScan {
  std::uint64_t pictures = 0;
  core::Histogram histogram{{8, false}};  // of its pictures' sample type, once it has one

  bool Empty() const { return pictures == 0; }
  const core::SampleType& Type() const { return histogram.Type(); }
  // Adds a picture's counts; false where its sample type differs from the others'.
  bool Add(const core::Histogram& values);
  // Adds another scan's counts; why it cannot ("" where it did): another
  // sample type, or counts past what 64 bits hold.
  std::string Merge(const RoleScan& other);
};

// A sample type as the scan's messages name it: "16 bits", "16 bits, signed".
std::string DepthText(const core::SampleType& type);

struct PlateScan {
  std::array<RoleScan, 2> roles;  // transparent, fluorescence
};

inline constexpr const char* kRoleNames[2] = {"transparent", "fluorescence"};

// Counts the samples of each pair's pictures (at the options' plane, or
// their projection) into `scan`, under `lock` (the pictures are read outside
// it), pair by pair: TIFF pages of whole numbers only; a picture of another
// kind is a warning and passed over. A failure (a picture that cannot be
// read, or of floating-point samples, a sample type other than its role's)
// is a note, last of its pair's, and the pair is not counted. The pages of
// many pictures are read by one helper: the scan's histograms are its sole
// result, which any one picture could already sway as far as its own
// samples go.
std::vector<Note> ScanPairs(std::span<const Pair> pairs, const Options& options, PlateScan& scan, std::mutex& lock);

// The first line of a histograms file, by which it is known.
inline constexpr const char* kScanFileFirstLine = "mirvane-batch scan 1";

// The file's text: the first line, "# " + `comment`, and each role as
//   ROLE bits=B [signed] pictures=P samples=S
//   VALUE COUNT   (values that occur, rising; negative ones where signed)
//   end
// (B is 0 for a role with no picture.)
std::string ScanFileText(const PlateScan& scan, const std::string& comment);

// Whether the file starts as a histograms file does (kScanFileFirstLine,
// whatever follows it on that line): the merge says what else is wrong.
bool IsScanFile(const std::string& path);

// Adds a histograms file to `scan`; false with `why` ("FILE:LINE: ...")
// where it is not a whole one, or a role's depth differs.
bool MergeScanFile(const std::string& path, PlateScan& scan, std::string& why);

}  // namespace batch
