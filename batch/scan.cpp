#include "batch/scan.h"

#include <optional>
#include <sstream>

#include "batch/pair_failure.h"
#include "batch/report.h"
#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/tiff.h"

namespace batch {

bool RoleScan::Add(const core::Histogram& values) {
  if (bits == 0) {
    bits = values.Bits();
    histogram = core::Histogram(bits);
  }
  if (values.Bits() != bits) return false;
  histogram.Merge(values);
  ++pictures;
  return true;
}

std::string RoleScan::Merge(const RoleScan& other) {
  if (other.bits == 0) return {};
  if (bits == 0) {
    *this = other;
    return {};
  }
  if (other.bits != bits)
    return "samples of " + std::to_string(other.bits) + " bits, those merged before " + std::to_string(bits) +
           ": one range cannot serve both";
  // Every count is within the totals, so no sum of two can wrap where the totals' does not.
  const std::uint64_t total = histogram.Total(), more = other.histogram.Total();
  if (more > UINT64_MAX - total || other.pictures > UINT64_MAX - pictures)
    return "counts that, with those merged before, pass 2^64 samples";
  histogram.Merge(other.histogram);
  pictures += other.pictures;
  return {};
}

std::vector<Note> ScanPair(const Pair& pair, PlateScan& scan, std::mutex& lock) {
  std::vector<Note> notes;
  std::optional<platform::TiffRows> read[2];
  const std::string* files[2] = {&pair.transparent, &pair.fluorescence};
  try {
    for (int role = 0; role < 2; ++role) {
      const std::string& file = *files[role];
      if (!platform::IsTiff(file)) {
        notes.push_back({pair.line, file, "warning: " + file + " is not a TIFF page: the scan passes it over"});
        continue;
      }
      const auto channel = pair.channels ? std::optional(role == 0 ? pair.channels->transparent : pair.channels->fluorescence)
                                         : std::nullopt;
      // Any range makes the page count its samples; `auto` is the one counted for.
      StepOn(file, [&] { read[role].emplace(file, core::RangeSpec{}, platform::decode::PageChoice::Of(channel)); });
    }
  } catch (const PairFailure& failure) {
    notes.push_back({pair.line, failure.file, failure.message});
    return notes;
  }
  const std::lock_guard hold(lock);
  // Both roles' depths checked before either is counted: a pair counts whole or not at all.
  for (int role = 0; role < 2; ++role)
    if (read[role] && scan.roles[role].bits != 0 && read[role]->Values().Bits() != scan.roles[role].bits) {
      notes.push_back({pair.line, *files[role],
                       *files[role] + " has " + std::to_string(read[role]->Values().Bits()) + "-bit samples, the other " +
                           kRoleNames[role] + " pictures " + std::to_string(scan.roles[role].bits) +
                           "-bit ones: one range cannot serve both"});
      return notes;
    }
  for (int role = 0; role < 2; ++role)
    if (read[role]) scan.roles[role].Add(read[role]->Values());
  return notes;
}

std::string ScanFileText(const PlateScan& scan, const std::string& comment) {
  std::string text = std::string(kScanFileFirstLine) + "\n# " + ReportField(comment) + "\n";
  for (int role = 0; role < 2; ++role) {
    const RoleScan& r = scan.roles[role];
    text += std::string(kRoleNames[role]) + " bits=" + std::to_string(r.bits) + " pictures=" + std::to_string(r.pictures) +
            " samples=" + std::to_string(r.bits ? r.histogram.Total() : 0) + "\n";
    if (r.bits != 0) {
      const auto& counts = r.histogram.Counts();
      for (std::size_t v = 0; v < counts.size(); ++v)
        if (counts[v] != 0) text += std::to_string(v) + " " + std::to_string(counts[v]) + "\n";
    }
    text += "end\n";
  }
  return text;
}

bool IsScanFile(const std::string& path) {
  const std::string first = kScanFileFirstLine;
  std::string read(first.size(), '\0');
  try {  // a regular file only: a pipe is never waited on
    return platform::InputFile(path).ReadAt(0, read.data(), read.size()) && read == first;
  } catch (const platform::EStreamError&) {
    return false;
  }
}

namespace {

// "KEY=NUMBER" as the next word of `line`.
bool Field(std::istringstream& line, const std::string& key, std::uint64_t& value) {
  std::string word;
  if (!(line >> word) || word.rfind(key + "=", 0) != 0) return false;
  const auto number = core::ParseWhole<std::uint64_t>(std::string_view(word).substr(key.size() + 1));
  if (number) value = *number;
  return number.has_value();
}

}  // namespace

bool MergeScanFile(const std::string& path, PlateScan& scan, std::string& why) {
  std::string text;
  try {
    const auto bytes = platform::InputFile(path).ReadAll();
    text.assign(bytes.begin(), bytes.end());
  } catch (const platform::EStreamError& e) {
    why = e.WithReason();
    return false;
  }
  std::istringstream in(text);
  std::string line;
  int number = 0;
  const auto fail = [&](const std::string& what) {
    why = path + ":" + std::to_string(number) + ": " + what;
    return false;
  };
  const auto next = [&] {
    ++number;
    return bool(std::getline(in, line));
  };
  if (!next() || line != kScanFileFirstLine)
    return fail(std::string("not a histograms file of mirvane-batch (") + kScanFileFirstLine + ")" +
                (line.ends_with('\r') ? ": its lines end in CR LF, as an editor on Windows writes them" : ""));
  PlateScan read;
  int heads[2] = {0, 0};  // the line of each role's head
  for (int role = 0; role < 2; ++role) {
    while (next() && line.rfind('#', 0) == 0) {
    }
    if (!in) return fail("it ends before its " + std::string(kRoleNames[role]) + " histogram");
    std::istringstream head(line);
    std::string name, rest;
    std::uint64_t bits = 0, pictures = 0, samples = 0;
    if (!(head >> name) || name != kRoleNames[role] || !Field(head, "bits", bits) || !Field(head, "pictures", pictures) ||
        !Field(head, "samples", samples) || (head >> rest))
      return fail("expected " + std::string(kRoleNames[role]) + " bits=B pictures=P samples=S");
    if (bits != 0 && bits != 8 && bits != 16) return fail("samples of " + std::to_string(bits) + " bits are not counted");
    if ((bits == 0) != (pictures == 0)) return fail("bits and pictures disagree");
    if (samples < pictures) return fail("pictures=" + std::to_string(pictures) + " cannot hold samples=" + std::to_string(samples) +
                                        ": a picture has a sample at least");
    heads[role] = number;
    RoleScan& r = read.roles[role];
    r.bits = int(bits), r.pictures = pictures;
    if (bits != 0) r.histogram = core::Histogram(int(bits));
    std::uint64_t total = 0;
    std::optional<std::uint64_t> last;
    for (;;) {
      if (!next()) return fail("it ends before the " + std::string(kRoleNames[role]) + " histogram's end line");
      if (line == "end") break;
      const auto space = line.find(' ');
      const auto read = core::ParseWhole<std::uint64_t>(std::string_view(line).substr(0, space));
      const auto counted = space == std::string::npos ? std::nullopt : core::ParseWhole<std::uint64_t>(std::string_view(line).substr(space + 1));
      if (!read || !counted) return fail("expected VALUE COUNT or end");
      const std::uint64_t value = *read, count = *counted;
      if (bits == 0 || value >= (std::uint64_t{1} << bits)) return fail("the value " + std::to_string(value) + " is past the samples' depth");
      if (last && value <= *last) return fail("the values do not rise");
      if (count == 0 || count > UINT64_MAX - total) return fail("the count " + std::to_string(count) + " is not one to add");
      last = value;
      total += count;
      r.histogram.Counts()[value] = count;
    }
    if (total != samples) return fail("the counts add up to " + std::to_string(total) + ", not samples=" + std::to_string(samples));
  }
  while (next())
    if (!line.empty() && line[0] != '#') return fail("nothing may follow the fluorescence histogram");
  for (int role = 0; role < 2; ++role)
    if (const std::string refused = scan.roles[role].Merge(read.roles[role]); !refused.empty()) {
      number = heads[role];
      return fail("its " + std::string(kRoleNames[role]) + " histogram has " + refused);
    }
  return true;
}

}  // namespace batch
