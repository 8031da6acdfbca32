/*
 * Counts the sample values of picture pairs into one histogram per role, writes those counts out
 * as text, and reads such text back to add to a scan. Role 0 is the transparent picture and role 1
 * the fluorescence one, and the same index runs through files, values and histograms. ScanPairs
 * asks for the pages of its pairs in one go, then counts pair by pair; reading needs no lock, and
 * the shared scan is checked and changed under the caller's mutex. MergeScanFile parses a file
 * completely into a scan of its own before it adds to the caller's, so a malformed file adds
 * nothing.
 */
#include "batch/scan.h"

#include <array>
#include <cstdint>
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

std::string DepthText(const core::SampleType& type) {
  return std::to_string(type.bits) + " bits" + (type.isSigned ? ", signed" : "");
}

// The first picture settles the role's sample type: until then the histogram is an 8-bit
// placeholder, which is replaced here and not compared.
bool RoleScan::Add(const core::Histogram& values) {
  if (Empty()) histogram = core::Histogram(values.Type());
  if (values.Type() != Type()) return false;
  histogram.Merge(values);
  ++pictures;
  return true;
}

// A refusal leaves this scan as it was, since both checks come before the first change. An empty
// `other` is accepted whatever its type says, because that type is just the placeholder.
std::string RoleScan::Merge(const RoleScan& other) {
  if (other.Empty()) return {};
  if (Empty()) {
    *this = other;
    return {};
  }
  if (other.Type() != Type())
    return "samples of " + DepthText(other.Type()) + ", those merged before " + DepthText(Type()) +
           ": one range cannot serve both";
  // Every count is within the totals, so no sum of two can wrap where the totals' does not.
  const std::uint64_t total = histogram.Total(), more = other.histogram.Total();
  // Compared by subtraction, as the sum itself could wrap: with a total 5 below the largest 64-bit
  // number, 5 more samples fit and 6 are refused.
  if (more > UINT64_MAX - total || other.pictures > UINT64_MAX - pictures)
    return "counts that, with those merged before, pass 2^64 samples";
  histogram.Merge(other.histogram);
  pictures += other.pictures;
  return {};
}

namespace {

// The page of a role's picture that the options name.
platform::decode::PageChoice ChoiceOf(const Pair& pair, int role, const Options& options) {
  // A pair without channels leaves the channel unset, which is not the same as asking for channel
  // 0.
  const auto channel = pair.channels ? std::optional(role == 0 ? pair.channels->transparent : pair.channels->fluorescence)
                                     : std::nullopt;
  return platform::decode::PageChoice::Of(channel, options.z, options.t);
}

const std::string& FileOf(const Pair& pair, int role) { return role == 0 ? pair.transparent : pair.fluorescence; }

// A role's picture counted: its values; nothing for floating-point samples.
std::optional<core::Histogram> CountRole(const Pair& pair, int role, std::optional<platform::TiffPageAhead>& ahead,
                                         const Options& options) {
  // A page read ahead was already chosen by ChoiceOf when ScanPairs asked for it, so the choice is
  // not made again. The page is moved out and cannot be counted twice.
  if (ahead) return platform::TiffRows::CountValues(std::move(*ahead));
  const auto choice = ChoiceOf(pair, role, options);
  if (!options.maxOverZ) return platform::TiffRows::CountValues(FileOf(pair, role), choice);
  // Any range makes the projection count its samples; `auto` is the one counted for.
  const platform::TiffRows stack(FileOf(pair, role), core::RangeSpec{}, choice, platform::TiffRows::MaxOverZ{});
  return stack.IsFloat() ? std::nullopt : std::optional(stack.Values());
}

// The pair counted as ScanPairs says, from its pages read ahead where they were.
std::vector<Note> ScanPairFrom(const Pair& pair, std::optional<platform::TiffPageAhead> (&ahead)[2], const Options& options,
                               PlateScan& scan, std::mutex& lock) {
  std::vector<Note> notes;
  std::optional<core::Histogram> values[2];
  // Tells a picture that was counted but gave no values (floating-point samples) from one passed
  // over: `values` is empty for both.
  bool read[2] = {};
  try {
    for (int role = 0; role < 2; ++role) {
      const std::string& file = FileOf(pair, role);
      // Passing over one role's picture does not end the pair; the other role is still counted. A
      // page read ahead has already been through this test in ScanPairs.
      if (!ahead[role] && !platform::IsTiff(file)) {
        notes.push_back({pair.line, file, "warning: " + file + " is not a TIFF page: the scan passes it over"});
        continue;
      }
      StepOn(file, [&] { values[role] = CountRole(pair, role, ahead[role], options); });
      read[role] = true;
    }
  } catch (const PairFailure& failure) {
    // Returning here keeps an earlier warning of the pair and puts the failure after it. The scan
    // has not been touched yet, so the counts of a role read before the failure are simply
    // dropped.
    notes.push_back({pair.line, failure.file, failure.message});
    return notes;
  }
  for (int role = 0; role < 2; ++role)
    if (read[role] && !values[role]) {
      notes.push_back({pair.line, FileOf(pair, role),
                       FileOf(pair, role) + " has floating-point samples: --scan counts whole numbers; give their range as " +
                           (role ? "--range-f" : "--range-t") + " LO:HI"});
      return notes;
    }
  // Taken after the slow reading, so that several callers can read at once, and held to the
  // return: between the check and the adding, no other thread can settle a role's type
  // differently.
  const std::lock_guard hold(lock);
  // Both roles' depths checked before either is counted: a pair counts whole or not at all.
  for (int role = 0; role < 2; ++role)
    if (values[role] && !scan.roles[role].Empty() && values[role]->Type() != scan.roles[role].Type()) {
      notes.push_back({pair.line, FileOf(pair, role),
                       FileOf(pair, role) + " has " + values[role]->Type().Text() + " samples, the other " + kRoleNames[role] +
                           " pictures " + scan.roles[role].Type().Text() + " ones: one range cannot serve both"});
      return notes;
    }
  // Add's result needs no look, since the loop above ruled out a differing type under the same
  // lock. A role that was passed over has no values and adds no picture.
  for (int role = 0; role < 2; ++role)
    if (values[role]) scan.roles[role].Add(*values[role]);
  return notes;
}

}  // namespace

std::vector<Note> ScanPairs(std::span<const Pair> pairs, const Options& options, PlateScan& scan, std::mutex& lock) {
  // A projection reads each picture's stack itself; other pictures' pages are read ahead, many by one helper.
  std::vector<platform::PageAsked> asked;
  // SIZE_MAX marks a picture that was not asked for. If the first of two pairs has a fluorescence
  // picture that is no TIFF, the places are {0, SIZE_MAX} and {1, 2}.
  std::vector<std::array<std::size_t, 2>> at(pairs.size(), {SIZE_MAX, SIZE_MAX});  // each role's place in `asked`
  for (std::size_t i = 0; i < pairs.size(); ++i)
    for (int role = 0; role < 2 && !options.maxOverZ; ++role)
      if (platform::IsTiff(FileOf(pairs[i], role))) {
        at[i][role] = asked.size();
        asked.push_back({FileOf(pairs[i], role), ChoiceOf(pairs[i], role, options)});
      }
  // Answers stand at the same places as the requests in `asked`, which is what `at` relies on. An
  // entry without a page leaves `ahead` empty, and CountRole then reads the file itself, so a
  // failure there becomes a note of the right pair.
  std::vector<std::optional<platform::TiffPageAhead>> read = platform::ReadPagesAhead(asked);
  std::vector<Note> notes;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::optional<platform::TiffPageAhead> ahead[2];
    for (int role = 0; role < 2; ++role)
      if (at[i][role] != SIZE_MAX && read[at[i][role]]) ahead[role].emplace(std::move(*read[at[i][role]]));
    // Pairs are taken in order, so the notes come out in the order of the pairs, whatever order
    // the pages were read in.
    std::vector<Note> more = ScanPairFrom(pairs[i], ahead, options, scan, lock);
    notes.insert(notes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return notes;
}

// A role without pictures still gets its head, with bits, pictures and samples all 0, and its end
// line, because the reader expects both roles.
std::string ScanFileText(const PlateScan& scan, const std::string& comment) {
  std::string text = std::string(kScanFileFirstLine) + "\n# " + ReportField(comment) + "\n";
  for (int role = 0; role < 2; ++role) {
    const RoleScan& r = scan.roles[role];
    text += std::string(kRoleNames[role]) + " bits=" + std::to_string(r.Empty() ? 0 : r.Type().bits) +
            (!r.Empty() && r.Type().isSigned ? " signed" : "") + " pictures=" + std::to_string(r.pictures) +
            " samples=" + std::to_string(r.Empty() ? 0 : r.histogram.Total()) + "\n";
    if (!r.Empty()) {
      const auto& counts = r.histogram.Counts();
      // Place i stands for the value Lowest() + i: for signed 8-bit samples place 0 is written as
      // -128 and place 130 as 2. Values that do not occur are left out, and walking up the places
      // gives the rising order the reader insists on.
      for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] != 0) text += std::to_string(r.Type().Lowest() + std::int64_t(i)) + " " + std::to_string(counts[i]) + "\n";
    }
    text += "end\n";
  }
  return text;
}

bool IsScanFile(const std::string& path) {
  const std::string first = kScanFileFirstLine;
  // As long as the known line, so just the start is compared: a first line "mirvane-batch scan 12"
  // passes here and is refused by MergeScanFile, which compares the whole line.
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
  // The word must start with the key and its "="; `value` stays as it was when the number does not
  // parse.
  std::string word;
  if (!(line >> word) || word.rfind(key + "=", 0) != 0) return false;
  const auto number = core::ParseWhole<std::uint64_t>(std::string_view(word).substr(key.size() + 1));
  if (number) value = *number;
  return number.has_value();
}

// "signed pictures=P" or "pictures=P" as the next words of `line`.
bool SignedOrPictures(std::istringstream& line, bool& isSigned, std::uint64_t& pictures) {
  // Remembered so that a word other than "signed" can be given back and read again as the pictures
  // field. The stream's state is cleared before seeking, because a failed stream does not seek.
  const auto at = line.tellg();
  std::string word;
  isSigned = (line >> word) && word == "signed";
  if (!isSigned) line.clear(), line.seekg(at);
  return Field(line, "pictures", pictures);
}

// A histograms file read line by line; each refusal names the file and line.
class ScanFileReader {
 public:
  // `why` is kept by reference and written by Fail, so it must outlive the reader; path and text
  // are copied.
  ScanFileReader(const std::string& path, const std::string& text, std::string& why) : path_(path), in_(text), why_(why) {}

  bool Next() {
    ++number_;
    return bool(std::getline(in_, line_));
  }
  const std::string& Line() const { return line_; }
  // Returns false so that a caller can refuse and return in one statement. A negative `number`
  // stands for the line read last.
  bool Fail(const std::string& what, int number = -1) {
    why_ = path_ + ":" + std::to_string(number < 0 ? number_ : number) + ": " + what;
    return false;
  }

  // One role's head (its line in `head`) and VALUE COUNT lines up to its "end".
  bool Role(int role, RoleScan& r, int& head) {
    const std::string name = kRoleNames[role];
    // Comment lines are skipped before a role's head, which is where the comment of ScanFileText
    // stands. Between the values they are refused like any other line that is not VALUE COUNT.
    while (Next() && line_.rfind('#', 0) == 0) {
    }
    if (!in_) return Fail("it ends before its " + name + " histogram");
    head = number_;
    std::istringstream words(line_);
    std::string word, rest;
    std::uint64_t bits = 0, pictures = 0, samples = 0;
    bool isSigned = false;
    // The fields must come in this order, and the last test refuses any word after them.
    if (!(words >> word) || word != name || !Field(words, "bits", bits) || !SignedOrPictures(words, isSigned, pictures) ||
        !Field(words, "samples", samples) || (words >> rest))
      return Fail("expected " + name + " bits=B [signed] pictures=P samples=S");
    if (bits != 0 && bits != 8 && bits != 16) return Fail("samples of " + std::to_string(bits) + " bits are not counted");
    // 0 bits means no picture, and no picture means 0 bits; one without the other is refused.
    if ((bits == 0) != (pictures == 0)) return Fail("bits and pictures disagree");
    if (samples < pictures)
      return Fail("pictures=" + std::to_string(pictures) + " cannot hold samples=" + std::to_string(samples) + ": a picture has a sample at least");
    r.pictures = pictures;
    // With 0 bits this type describes nothing, so the loop below tests `bits == 0` before it asks
    // for the lowest and highest value.
    const core::SampleType type{int(bits), isSigned};
    if (bits != 0) r.histogram = core::Histogram(type);
    std::uint64_t total = 0;
    std::optional<std::int64_t> last;
    while (true) {
      if (!Next()) return Fail("it ends before the " + name + " histogram's end line");
      if (line_ == "end") break;
      const auto space = line_.find(' ');
      const auto value = core::ParseWhole<std::int64_t>(std::string_view(line_).substr(0, space));
      // Without the test for npos, space + 1 would wrap to 0 and a lone "7" would be read as value
      // 7 with count 7.
      const auto count = space == std::string::npos ? std::nullopt : core::ParseWhole<std::uint64_t>(std::string_view(line_).substr(space + 1));
      if (!value || !count) return Fail("expected VALUE COUNT or end");
      if (bits == 0 || *value < type.Lowest() || *value > type.Highest())
        return Fail("the value " + std::to_string(*value) + " is past the samples' depth");
      // Strictly rising, so a value given twice is refused as well. `last` starts unset, since the
      // first value may be negative.
      if (last && *value <= *last) return Fail("the values do not rise");
      // Keeps `total` from wrapping, so that the comparison with the head's samples after the loop
      // can be trusted to be of true sums.
      if (*count == 0 || *count > UINT64_MAX - total) return Fail("the count " + std::to_string(*count) + " is not one to add");
      last = *value;
      total += *count;
      r.histogram.AddValue(*value, *count);
    }
    if (total != samples) return Fail("the counts add up to " + std::to_string(total) + ", not samples=" + std::to_string(samples));
    return true;
  }

 private:
  std::string path_;
  std::istringstream in_;
  std::string& why_;
  std::string line_;
  int number_ = 0;
};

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
  ScanFileReader file(path, text, why);
  // Reading lines keeps a CR at the end, so a file with CR LF endings already differs here; the
  // message then names that cause.
  if (!file.Next() || file.Line() != kScanFileFirstLine)
    return file.Fail(std::string("not a histograms file of mirvane-batch (") + kScanFileFirstLine + ")" +
                     (file.Line().ends_with('\r') ? ": its lines end in CR LF, as an editor on Windows writes them" : ""));
  // Filled first and merged after the last line has been checked.
  PlateScan read;
  int heads[2] = {0, 0};  // the line of each role's head
  for (int role = 0; role < 2; ++role)
    if (!file.Role(role, read.roles[role], heads[role])) return false;
  while (file.Next())
    if (!file.Line().empty() && file.Line()[0] != '#') return file.Fail("nothing may follow the fluorescence histogram");
  // A refusal here is about a role's head, though the reader already stands at the end of the
  // file; hence the line kept in `heads`.
  for (int role = 0; role < 2; ++role)
    if (const std::string refused = scan.roles[role].Merge(read.roles[role]); !refused.empty())
      return file.Fail("its " + std::string(kRoleNames[role]) + " histogram has " + refused, heads[role]);
  return true;
}

}  // namespace batch
