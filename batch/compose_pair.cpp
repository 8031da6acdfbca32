#include "batch/batch.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>

#include "batch/compose_bands.h"
#include "batch/pair_failure.h"
#include "core/compose.h"
#include "core/save_name.h"
#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/published.h"
#include "platform/graphics/tiff.h"

// One pair composed: its pictures read, the warnings the window would have
// shown, its output written.
namespace batch {

namespace {

using platform::Exists;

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
  // `channel`: that channel's page of a TIFF file, at the options' plane of its stack.
  PairPicture(const std::string& path, const std::optional<core::RangeSpec>& range, std::optional<std::uint32_t> channel,
              const Options& options)
      : path_(path) {
    if (platform::IsTiff(path)) {
      const auto choice = platform::decode::PageChoice::Of(channel, options.z, options.t);
      if (options.maxOverZ) {
        tiff_.emplace(path, range, choice, platform::TiffRows::MaxOverZ{});
      } else {
        tiff_.emplace(path, range, choice);
      }
      return;
    }
    if (channel) throw platform::CannotLoad(path, "it is not a TIFF file: channels are read from TIFF files only");
    if (options.z != 0 || options.t != 0 || options.maxOverZ)
      throw platform::CannotLoad(path, "it is not a TIFF file: the planes of a stack are read from TIFF files only");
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
  platform::TPicture& WholePicture() {
    if (picture_.Graphic() == nullptr) {
      if (tiff_) picture_.SetGraphic(std::make_unique<platform::TBitmap>(tiff_->WholeBitmap()));
      if (rows_) picture_.SetGraphic(std::make_unique<platform::TBitmap>(platform::ReadBmp(*file_, layout_, path_)));
    }
    return picture_;
  }

  // What was read, for the record.
  std::string Read() const {
    if (tiff_) return tiff_->Record();
    if (file_) return platform::BmpRecord(layout_);
    return picture_.ReadRecord();
  }
  bool AutoRanged(const std::optional<core::RangeSpec>& range) const {
    return tiff_ && (tiff_->IsFloat() || tiff_->ValueType() != core::SampleType{8, false}) &&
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
                  core::Colour overlay, const std::string& output, const OutputSpec& spec, platform::IfExists ifExists,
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
  const core::RasterView composed = static_cast<platform::TBitmap*>(transparent.Graphic())->Raster();  // composed: so a bitmap
  if (spec.scaleBar) core::DrawScaleBar(*spec.scaleBar, composed, 0);
  const OutputKind kind = spec.kind;
  StepOn(output, [&] {
    if (kind == OutputKind::kJpeg) {
      platform::SaveAsJpeg(transparent, output, ifExists);
    } else if (kind == OutputKind::kTiff || kind == OutputKind::kPng) {
      platform::SavePublished(composed, output, kind, spec.published, ifExists);
    } else {
      transparent.SaveToFile(output, ifExists);
    }
  });
}

bool Empty(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// Whether the pair's output may be written, checked first so that no work is
// done for one that must not be (the write itself refuses one that appears
// meanwhile); false where it exists and is passed over. Throws PairFailure.
bool OutputMayBeWritten(const Pair& pair, const Options& options, Result& result) {
  const std::string& output = result.output;
  if (output == "-") throw PairFailure{output, std::string(kNoStandardOutput) + "; name an output file"};
  if (!pair.sharesOutputWith.empty())
    throw PairFailure{output, SharedOutput(pair, output, options.naming)};
  std::string reason;
  const auto exists = Exists(output, reason);
  if (!exists) throw PairFailure{output, platform::CannotCreate(output, reason).WithReason()};
  if (*exists && options.skipExisting) return false;
  if (*exists && !options.overwrite) {
    result.outputExisted = true;
    throw PairFailure{output, platform::AlreadyExists(output).Message() + kExistsHint};
  }
  // The window shows an empty picture as nothing; here it would be written, or composed, unseen.
  for (const std::string* file : {&pair.transparent, &pair.fluorescence})
    if (Empty(*file)) throw PairFailure{*file, *file + " is empty (0 bytes)"};
  return true;
}

// Both pictures of the pair, read: the fluorescence picture (a TIFF page
// decoded, its samples counted) beside the transparent one where the pair
// may use two threads. A failure of the transparent picture comes first, as
// when they are read in turn; what was read of it is recorded before the
// fluorescence picture can fail.
struct BothRead {
  std::optional<PairPicture> transparent, fluorescence;
};
void ReadBoth(const Pair& pair, const Options& options, BothRead& read, Result& result) {
  const auto channel = [&](std::uint32_t Channels::*which) {
    return pair.channels ? std::optional((*pair.channels).*which) : std::nullopt;
  };
  const auto readFluorescence = [&] {
    StepOn(pair.fluorescence, [&] {
      read.fluorescence.emplace(pair.fluorescence, options.fluorescenceRange, channel(&Channels::fluorescence), options);
    });
  };
  std::future<void> reading;
  if (options.threadsPerPair > 1) {
    try {
      reading = std::async(std::launch::async, readFluorescence);
    } catch (const std::system_error&) {  // no thread to be had: one after the other
    }
  }
  StepOn(pair.transparent, [&] {
    read.transparent.emplace(pair.transparent, options.transparentRange, channel(&Channels::transparent), options);
  });
  result.transparentRead = read.transparent->Read();
  if (reading.valid()) {
    reading.get();
  } else {
    readFluorescence();
  }
}

// What a TIFF or PNG output carries (and a scale bar measures by): the transparent picture's pixel size
// (or the one given) and how it was made, in the report's words.
platform::OutputFacts Published(const Pair& pair, const Options& options, const PairPicture& transparent, const Result& result) {
  const platform::TiffRows* tiff = transparent.Tiff();
  platform::OutputFacts facts = platform::PublishedFacts(
      {pair.transparent, result.transparentRead, pair.fluorescence, result.fluorescenceRead, options.overlay},
      tiff != nullptr ? tiff->Layout().pixelSize : platform::decode::PixelSize{});
  if (options.pixelSize) facts.micronsX = options.pixelSize->x, facts.micronsY = options.pixelSize->y;
  return facts;
}

// A pixel size the output cannot carry, which it is then written without:
// one given with --pixel-size fails the pair, a picture's is a warning (the
// scale bar is still measured by it).
std::optional<Note> UncarriedScale(const Pair& pair, const Options& options, OutputKind kind, const platform::OutputFacts& published) {
  const std::string why = platform::ScaleNotCarried(kind, published);
  if (why.empty()) return std::nullopt;
  if (options.pixelSize) throw PairFailure{pair.transparent, "--pixel-size: " + why};
  return Note{pair.line, pair.transparent, "warning: " + pair.transparent + " gives its pixel size, but " + why + ": it is written without one"};
}

// One file of several channels given as both pictures, without --channels
// (or a plane), composes its first channel onto itself: said, naming them.
std::optional<Note> OneFilesChannels(const Pair& pair, const Options& options, const PairPicture& transparent) {
  if (pair.channels || pair.transparent != pair.fluorescence || !transparent.IsTiff() || options.z != 0 || options.t != 0 ||
      options.maxOverZ)
    return std::nullopt;
  std::vector<std::string> names;
  try {
    names = platform::TiffChannels(pair.transparent);
  } catch (const platform::Exception&) {  // read as a page already: nothing more to say
    return std::nullopt;
  }
  if (names.size() < 2) return std::nullopt;
  std::string listed;
  for (std::size_t c = 0; c < names.size(); ++c)
    listed += (c ? ", " : "") + (names[c].empty() ? std::to_string(c) : core::PlainText(names[c], 64));
  return Note{pair.line, pair.transparent,
              "warning: " + pair.transparent + " holds " + std::to_string(names.size()) + " channels (" + listed +
                  "): --channels T,F picks them"};
}

// The scale bar asked for, laid out on the composition, and said in what
// the output carries; a PairFailure about the transparent picture where it
// cannot be drawn.
void AddScaleBar(const Pair& pair, const Options& options, int width, int height, OutputSpec& spec) {
  if (!options.scaleBar) return;
  std::string why;
  spec.scaleBar = core::LayOutScaleBar(*options.scaleBar, width, height, spec.published.micronsX, why);
  if (!spec.scaleBar) throw PairFailure{pair.transparent, why};
  spec.published.made.emplace_back("scale_bar", spec.scaleBar->text + ", " + std::to_string(spec.scaleBar->barWidth) + " pixels");
}

// Composes the pair read and writes its output as `spec` says; `check` hears its facts.
void ComposeRead(const Pair& pair, const Options& options, BothRead& read, const std::string& output, OutputSpec spec,
                 const std::function<void(const PairFacts&)>& check) {
  PairPicture& transparent = *read.transparent;
  PairPicture& fluorescence = *read.fluorescence;
  const auto ifExists = options.overwrite ? platform::IfExists::kReplace : platform::IfExists::kKeep;
  // Pictures read by their rows go band by band, never whole in memory. A
  // warning that fails its pair is known before the output is opened.
  if (transparent.Rows() != nullptr && fluorescence.Rows() != nullptr) {
    AddScaleBar(pair, options, transparent.Rows()->Shape().width, transparent.Rows()->Shape().height, spec);
    ComposeBands(*transparent.Rows(), *fluorescence.Rows(), options.overlay, output, spec, ifExists, check,
                 options.strict ? CheckFacts::kBeforeOpening : CheckFacts::kBeforeCommit, options.threadsPerPair);
  } else {
    platform::TPicture& t = StepOn(pair.transparent, [&]() -> platform::TPicture& { return transparent.WholePicture(); });
    platform::TPicture& f = StepOn(pair.fluorescence, [&]() -> platform::TPicture& { return fluorescence.WholePicture(); });
    AddScaleBar(pair, options, t.Width(), t.Height(), spec);
    ComposeWhole(pair, t, f, options.overlay, output, spec, ifExists, check);
  }
}

}  // namespace

Result ComposePair(const Pair& pair, const Options& options) {
  Result result;
  result.output = OutputOf(pair, options.naming);
  const std::string& output = result.output;
  try {
    if (!OutputMayBeWritten(pair, options, result)) {
      result.outcome = Outcome::kSkipped;
      return result;
    }
    result.jpegByFolder = !pair.output.empty() && core::IsJpegFileName(output) &&
                          !core::IsJpegFileName(std::string(core::FileNamePart(output)));
    BothRead read;
    ReadBoth(pair, options, read, result);
    const PairPicture& transparent = *read.transparent;
    const PairPicture& fluorescence = *read.fluorescence;
    result.fluorescenceRead = fluorescence.Read();
    if (pair.channels) RefuseChannelsOfTwoSizes(pair, *transparent.Tiff(), *fluorescence.Tiff());
    result.autoRanged = transparent.AutoRanged(options.transparentRange) || fluorescence.AutoRanged(options.fluorescenceRange);
    // A range given for a picture that is not a TIFF page is a warning.
    const bool rangeIgnored[2] = {options.transparentRange && !transparent.IsTiff(), options.fluorescenceRange && !fluorescence.IsTiff()};
    // A name given decides its own kind, as the window's saves do; a name made is the kind asked for.
    const OutputKind kind = pair.output.empty() ? options.naming.kind : core::OutputKindOf(output);
    const platform::OutputFacts published = Published(pair, options, transparent, result);
    std::vector<Note> known;  // warnings known before composing
    if (auto note = UncarriedScale(pair, options, kind, published)) known.push_back(std::move(*note));
    if (auto note = OneFilesChannels(pair, options, transparent)) known.push_back(std::move(*note));
    ComposeRead(pair, options, read, output, {kind, published, std::nullopt}, [&](const PairFacts& facts) {
      result.notes = Warnings(pair, facts, rangeIgnored);
      result.notes.insert(result.notes.begin(), known.begin(), known.end());
      if (options.strict && !result.notes.empty()) throw PairFailure{{}, {}, /*warningsAreErrors=*/true};
    });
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
