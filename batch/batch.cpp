#include "batch/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "batch/compose_bands.h"
#include "batch/pair_failure.h"
#include "core/compose.h"
#include "core/save_name.h"
#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/tiff.h"

namespace batch {

namespace {

namespace fs = std::filesystem;

std::string Size(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// What the window would have shown the user, who sees no picture here.
std::vector<Note> Warnings(const Pair& pair, const PairFacts& facts, const bool (&rangeIgnored)[2]) {
  std::vector<Note> notes;
  // Only TIFF samples are mapped; a range asked for another picture would otherwise pass unnoticed.
  for (int i = 0; i < 2; ++i)
    if (rangeIgnored[i]) {
      const std::string& file = i == 0 ? pair.transparent : pair.fluorescence;
      notes.push_back({pair.line, file,
                       std::string("warning: ") + (i == 0 ? "--range-t" : "--range-f") +
                           " maps TIFF samples only: " + file + " is composed as it is"});
    }
  if (facts.fluorescenceWidth < facts.transparentWidth || facts.fluorescenceHeight < facts.transparentHeight)
    notes.push_back({pair.line, pair.fluorescence,
                     "warning: " + pair.fluorescence + " (" + Size(facts.fluorescenceWidth, facts.fluorescenceHeight) +
                         ") does not cover " + pair.transparent + " (" +
                         Size(facts.transparentWidth, facts.transparentHeight) + "): uncovered pixels get red 255"});
  if (facts.AddsNothing())
    notes.push_back({pair.line, pair.fluorescence, "warning: " + pair.fluorescence + " adds nothing: its red is 0 everywhere"});
  if (facts.redLost)
    notes.push_back({pair.line, pair.transparent,
                     "warning: " + pair.transparent +
                         " has a colour table without red shades: the added red is lost (save from a 24-bit "
                         "transparent picture to keep it)"});
  return notes;
}

// One picture of a pair, its file opened and its headers read once: an
// uncompressed BMP file and a TIFF page are read by their rows, never whole;
// any other picture (a run-length-encoded BMP file, another kind) is loaded
// whole.
class PairPicture {
 public:
  // `channel`: that channel's page of a TIFF file.
  PairPicture(const std::string& path, const std::optional<core::RangeSpec>& range, std::optional<std::uint32_t> channel)
      : path_(path) {
    if (platform::IsTiff(path)) {
      tiff_.emplace(path, range, platform::decode::PageChoice::Of(channel));
      return;
    }
    if (channel) throw platform::CannotLoad(path, "it is not a TIFF file: channels are read from TIFF files only");
    if (platform::KindOfPath(path) != platform::PictureKind::kBmp) {
      picture_.LoadFromFile(path);
      return;
    }
    file_.emplace(path);
    layout_ = platform::ReadBmpLayout(*file_, path);  // an empty file is refused before
    if (layout_.rle) {
      picture_.SetGraphic(std::make_unique<platform::TBitmap>(platform::ReadBmp(*file_, layout_, path)));
    } else {
      rows_.emplace(*file_, layout_, path);
    }
  }
  PairPicture(const PairPicture&) = delete;  // the row reader refers to the file
  PairPicture& operator=(const PairPicture&) = delete;

  // Read by its rows.
  const platform::RowSource* Rows() const {
    if (tiff_) return &*tiff_;
    return rows_ ? &*rows_ : nullptr;
  }
  // Whole: a file read by its rows is read whole the first time.
  platform::TPicture& Whole() {
    if (picture_.Graphic() == nullptr) {
      if (tiff_) picture_.SetGraphic(std::make_unique<platform::TBitmap>(tiff_->Whole()));
      if (rows_) picture_.SetGraphic(std::make_unique<platform::TBitmap>(platform::ReadBmp(*file_, layout_, path_)));
    }
    return picture_;
  }

  // What was read, for the record.
  std::string Read() const {
    if (tiff_) {
      char clipped[64];
      std::snprintf(clipped, sizeof clipped, " clipped %.2f%%/%.2f%%", 100 * tiff_->Clipped().low, 100 * tiff_->Clipped().high);
      return tiff_->Description() + " range " + std::to_string(tiff_->Range().lo) + ":" +
             std::to_string(tiff_->Range().hi) + clipped + tiff_->NameText();
    }
    if (file_) return "bmp " + std::to_string(layout_.shape.format.bitsPerPixel) + "-bit" + (layout_.rle ? " rle" : "");
    return platform::LowerCaseExtension(path_);
  }
  bool AutoRanged(const std::optional<core::RangeSpec>& range) const {
    return tiff_ && tiff_->Layout().bits == 16 && !tiff_->Layout().palette &&
           (!range || range->kind == core::RangeSpec::Kind::kAuto);
  }
  bool IsTiff() const { return tiff_.has_value(); }
  const platform::TiffRows* Tiff() const { return tiff_ ? &*tiff_ : nullptr; }

 private:
  std::string path_;
  std::optional<platform::TiffRows> tiff_;
  std::optional<platform::InputFile> file_;
  platform::BmpLayout layout_;
  std::optional<platform::BmpRowReader> rows_;
  platform::TPicture picture_;
};

// Two channels of one file are one field: a plane of another size is no part of it.
void RefuseChannelsOfTwoSizes(const Pair& pair, const platform::TiffRows& t, const platform::TiffRows& f) {
  const auto size = [](const platform::TiffRows& rows) { return Size(rows.Shape().width, rows.Shape().height); };
  if (t.Shape().width == f.Shape().width && t.Shape().height == f.Shape().height) return;
  throw PairFailure{pair.transparent, "Cannot compose " + pair.transparent + ": its channels " + std::to_string(pair.channels->transparent) +
                                          " (" + size(t) + ") and " + std::to_string(pair.channels->fluorescence) + " (" + size(f) +
                                          ") differ in size"};
}

// The whole-picture path, for every kind the band path does not take.
void ComposeWhole(const Pair& pair, platform::TPicture& transparent, platform::TPicture& fluorescence,
                  core::Colour overlay, const std::string& output, bool jpeg, platform::IfExists ifExists,
                  const std::function<void(const PairFacts&)>& check) {
  const bool transparentIsBitmap = dynamic_cast<platform::TBitmap*>(transparent.Graphic()) != nullptr;
  const std::string& notBitmap = transparentIsBitmap ? pair.fluorescence : pair.transparent;
  const core::ComposeReport report = StepOn(notBitmap, [&] {
    try {
      return platform::ComposePictures(transparent, fluorescence, overlay);
    } catch (const platform::EInvalidOperation& e) {  // the window's words, and what this tool takes
      throw PairFailure{notBitmap, e.Message() + " (only BMP pictures and TIFF pages compose)"};
    }
  });
  const auto* fluorescenceBitmap = dynamic_cast<platform::TBitmap*>(fluorescence.Graphic());  // composed: so a bitmap
  core::RasterView under = fluorescenceBitmap->Raster();
  under.height = std::min(under.height, transparent.Height());
  check({transparent.Width(), transparent.Height(), fluorescence.Width(), fluorescence.Height(), report.redLost,
         core::HasRed(under, transparent.Width())});
  StepOn(output, [&] {
    if (jpeg) {
      platform::SaveAsJpeg(transparent, output, ifExists);
    } else {
      transparent.SaveToFile(output, ifExists);
    }
  });
}

bool Empty(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

using platform::Exists;

// The pair as another pair's message names it.
std::string Named(const Pair& pair) { return pair.line > 0 ? "line " + std::to_string(pair.line) : pair.transparent; }

// Whether a name ends in the suffix and has something before it.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Calls `each(path, name)` for every regular file of the folder whose name
// ends in one of the suffixes, never by the throwing forms: a name the system
// refuses is that file's failure, not the run's end. A folder that cannot be
// read, or where no name ends in the first suffix, is a note.
template <class Each>
void WalkFolder(const std::string& folder, const std::vector<std::string>& suffixes, std::vector<Note>& notes, Each each) {
  std::error_code error;
  bool anyFirst = false;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code notRegular;
    if (std::none_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return EndsWith(name, s); }) ||
        !it->is_regular_file(notRegular))
      continue;
    anyFirst |= EndsWith(name, suffixes[0]);
    each(it->path().string(), name);
  }
  if (error) {
    notes.push_back({0, folder, "Cannot open folder " + folder + " (" + error.message() + ")"});
  } else if (!anyFirst) {
    notes.push_back({0, folder, "no file name in it ends in " + suffixes[0]});
  }
}

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

}  // namespace

std::string DefaultOutput(const std::string& transparent) {
  return std::string(core::FolderPart(transparent)) + core::CutAtFirstDot(core::FileNamePart(transparent)) + "-Add.bmp";
}

std::string OutputOf(const Pair& pair) { return pair.output.empty() ? DefaultOutput(pair.transparent) : pair.output; }

Result ComposePair(const Pair& pair, const Options& options) {
  Result result;
  result.output = OutputOf(pair);
  const std::string& output = result.output;
  try {
    if (output == "-") throw PairFailure{output, std::string(kNoStandardOutput) + "; name an output file"};
    if (!pair.sharesOutputWith.empty())
      throw PairFailure{output, output + " is also the output of " + Joined(pair.sharesOutputWith) +
                                    "; give each pair its own output"};
    // Checked first, so that no work is done for an output that must not be written;
    // the write itself refuses one that appears meanwhile.
    std::string reason;
    const auto exists = Exists(output, reason);
    if (!exists) throw PairFailure{output, platform::CannotCreate(output, reason).WithReason()};
    if (*exists) {
      if (options.skipExisting) {
        result.outcome = Outcome::kSkipped;
        return result;
      }
      if (!options.overwrite) {
        result.outputExisted = true;
        throw PairFailure{output, platform::AlreadyExists(output).Message() + kExistsHint};
      }
    }
    // The window shows an empty picture as nothing; here it would be written, or composed, unseen.
    for (const std::string* file : {&pair.transparent, &pair.fluorescence})
      if (Empty(*file)) throw PairFailure{*file, *file + " is empty (0 bytes)"};

    const auto ifExists = options.overwrite ? platform::IfExists::kReplace : platform::IfExists::kKeep;
    const bool jpeg = !pair.output.empty() && core::IsJpegFileName(output);
    result.jpegByFolder = jpeg && !core::IsJpegFileName(std::string(core::FileNamePart(output)));
    bool rangeIgnored[2] = {false, false};  // a range given for a picture that is not a TIFF page
    const auto check = [&](const PairFacts& facts) {
      result.notes = Warnings(pair, facts, rangeIgnored);
      if (options.strict && !result.notes.empty()) throw PairFailure{{}, {}, /*warningsAreErrors=*/true};
    };
    // The fluorescence picture is read (a TIFF page decoded, its samples
    // counted) beside the transparent one where the pair may use two threads.
    const auto channel = [&](std::uint32_t Channels::*which) {
      return pair.channels ? std::optional((*pair.channels).*which) : std::nullopt;
    };
    std::optional<PairPicture> fluorescenceRead;
    const auto readFluorescence = [&] {
      StepOn(pair.fluorescence, [&] {
        fluorescenceRead.emplace(pair.fluorescence, options.fluorescenceRange, channel(&Channels::fluorescence));
      });
    };
    std::future<void> reading;
    if (options.threadsPerPair > 1) {
      try {
        reading = std::async(std::launch::async, readFluorescence);
      } catch (const std::system_error&) {  // no thread to be had: one after the other
      }
    }
    std::optional<PairPicture> transparentRead;
    StepOn(pair.transparent, [&] {
      transparentRead.emplace(pair.transparent, options.transparentRange, channel(&Channels::transparent));
    });
    PairPicture& transparent = *transparentRead;  // a failure of its own comes first, as when read in turn
    result.transparentRead = transparent.Read();
    if (reading.valid()) {
      reading.get();
    } else {
      readFluorescence();
    }
    PairPicture& fluorescence = *fluorescenceRead;
    result.fluorescenceRead = fluorescence.Read();
    if (pair.channels) RefuseChannelsOfTwoSizes(pair, *transparent.Tiff(), *fluorescence.Tiff());
    result.autoRanged = transparent.AutoRanged(options.transparentRange) || fluorescence.AutoRanged(options.fluorescenceRange);
    rangeIgnored[0] = options.transparentRange && !transparent.IsTiff();
    rangeIgnored[1] = options.fluorescenceRange && !fluorescence.IsTiff();
    // Pictures read by their rows go band by band, never whole in memory. A
    // warning that fails its pair is known before the output is opened.
    if (transparent.Rows() != nullptr && fluorescence.Rows() != nullptr) {
      ComposeBands(*transparent.Rows(), *fluorescence.Rows(), options.overlay, output,
                   jpeg ? OutputKind::kJpeg : OutputKind::kBmp, ifExists, check,
                   options.strict ? CheckFacts::kBeforeOpening : CheckFacts::kBeforeCommit, options.threadsPerPair);
    } else {
      platform::TPicture& t = StepOn(pair.transparent, [&]() -> platform::TPicture& { return transparent.Whole(); });
      platform::TPicture& f = StepOn(pair.fluorescence, [&]() -> platform::TPicture& { return fluorescence.Whole(); });
      ComposeWhole(pair, t, f, options.overlay, output, jpeg, ifExists, check);
    }
    if (struct stat st {}; ::stat(output.c_str(), &st) == 0) result.outputBytes = std::uint64_t(st.st_size);
  } catch (const PairFailure& failure) {
    if (failure.warningsAreErrors) {
      for (Note& note : result.notes) note.message.replace(0, std::string_view("warning").size(), "error");
    } else {
      result.notes.push_back({pair.line, failure.file, failure.message});
    }
    result.outcome = Outcome::kFailed;
  }
  return result;
}

std::vector<Pair> ReadList(std::istream& in, const std::string& folder, std::vector<Note>& malformed,
                           std::optional<Channels> channels) {
  const auto resolve = [&](const std::string& path) {
    return path.empty() || path[0] == '/' || folder.empty() ? path : (fs::path(folder) / path).string();
  };
  std::vector<Pair> pairs;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(text.substr(start, tab - start));
    fields.push_back(text.substr(start));
    const bool empty = std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
    const std::size_t pictures = channels ? 1 : 2;  // fields before the output
    if (fields.size() < pictures || fields.size() > pictures + 1 || empty) {
      malformed.push_back({line, {}, channels ? "expected FILE, optionally <tab>OUTPUT"
                                              : "expected TRANSPARENT<tab>FLUORESCENCE, optionally <tab>OUTPUT"});
      continue;
    }
    if (text.find('\0') != std::string::npos) {  // no file name holds one; cut there, it would name another file
      malformed.push_back({line, {}, "a name holds a NUL byte"});
      continue;
    }
    std::string output;
    if (fields.size() > pictures) output = fields[pictures] == "-" ? fields[pictures] : resolve(fields[pictures]);
    pairs.push_back({resolve(fields[0]), resolve(fields[pictures - 1]), output, line, channels, {}});
  }
  return pairs;
}

std::vector<Pair> FindPairs(const std::string& transparentSuffix, const std::string& fluorescenceSuffix,
                            const std::vector<std::string>& folders, std::vector<Note>& unpaired) {
  const auto swapSuffix = [](const std::string& s, const std::string& from, const std::string& to) {
    return s.substr(0, s.size() - from.size()) + to;
  };
  std::vector<Pair> pairs;
  const auto each = [&](const std::string& path, const std::string& name) {
    std::string reason;
    if (!EndsWith(name, transparentSuffix)) {  // a fluorescence picture: found with its partner, or said to have none
      const std::string transparent = swapSuffix(path, fluorescenceSuffix, transparentSuffix);
      const auto partner = Exists(transparent, reason);
      if (!partner.value_or(false))
        unpaired.push_back({0, path, path + " has no transparent partner " + transparent + (partner ? "" : " (" + reason + ")")});
      return;
    }
    // A fluorescence picture whose name also ends in the transparent suffix is not one.
    if (EndsWith(name, fluorescenceSuffix) && Exists(swapSuffix(path, fluorescenceSuffix, transparentSuffix), reason).value_or(false))
      return;
    const std::string fluorescence = swapSuffix(path, transparentSuffix, fluorescenceSuffix);
    const auto partner = Exists(fluorescence, reason);
    if (partner.value_or(false)) {
      pairs.push_back({path, fluorescence, {}, 0, {}, {}});
    } else {
      unpaired.push_back({0, path, path + " has no partner " + fluorescence + (partner ? "" : " (" + reason + ")")});
    }
  };
  for (const std::string& folder : folders) WalkFolder(folder, {transparentSuffix, fluorescenceSuffix}, unpaired, each);
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.transparent < b.transparent; });
  std::sort(unpaired.begin(), unpaired.end(), [](const Note& a, const Note& b) { return a.file < b.file; });
  return pairs;
}

std::vector<Pair> ChannelPairs(const std::vector<std::string>& files, Channels channels) {
  std::vector<Pair> pairs;
  for (const std::string& file : files) pairs.push_back({file, file, {}, 0, channels, {}});
  return pairs;
}

std::vector<Pair> FindChannelFiles(const std::string& suffix, const std::vector<std::string>& folders, Channels channels,
                                   std::vector<Note>& unmatched) {
  std::vector<std::string> files;
  for (const std::string& folder : folders)
    WalkFolder(folder, {suffix}, unmatched, [&](const std::string& path, const std::string&) { files.push_back(path); });
  std::sort(files.begin(), files.end());
  return ChannelPairs(files, channels);
}

void RefuseSharedOutputs(std::vector<Pair>& pairs) {
  std::map<std::string, std::vector<std::size_t>> byOutput;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::error_code error;
    fs::path output = fs::absolute(OutputOf(pairs[i]), error);
    if (error) output = OutputOf(pairs[i]);
    byOutput[output.lexically_normal().string()].push_back(i);
  }
  for (const auto& [output, sharing] : byOutput) {
    if (sharing.size() < 2) continue;
    for (std::size_t i : sharing)
      for (std::size_t other : sharing)
        if (other != i) pairs[i].sharesOutputWith.push_back(Named(pairs[other]));
  }
}

Composed RunAll(std::size_t count, unsigned threads, const std::atomic<bool>& stop, const std::function<void(std::size_t)>& each) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    while (!stop) {
      const std::size_t i = next++;
      if (i >= count) return;
      each(i);
    }
  };
  Composed composed;
  std::vector<std::jthread> workers;
  for (unsigned t = 1; t < std::max(1u, threads); ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error& e) {  // a limit on processes or memory: the others do the work
      composed.fewerWorkers = e.code().message();
      break;
    }
  }
  composed.workers = unsigned(workers.size()) + 1;
  work();
  workers.clear();  // joins
  composed.started = std::min(next.load(), count);
  return composed;
}

Composed ComposeAll(const std::vector<Pair>& pairs, const Options& options, unsigned threads,
                    const std::atomic<bool>& stop, const std::function<void(std::size_t, const Result&)>& done) {
  std::mutex mutex;
  return RunAll(pairs.size(), threads, stop, [&](std::size_t i) {
    const auto start = std::chrono::steady_clock::now();
    Result result = ComposePair(pairs[i], options);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::lock_guard lock(mutex);
    done(i, result);
  });
}

}  // namespace batch
