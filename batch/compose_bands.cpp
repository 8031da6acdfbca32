#include "batch/compose_bands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "batch/pair_failure.h"
#include "core/compose.h"
#include "platform/graphics/jpeg.h"
#include "platform/program/in_order.h"
#include "platform/program/run_all.h"

namespace batch {

namespace {

struct Band {
  std::vector<std::uint8_t> t, f, grey;
  core::RasterView rows;
  bool redLost = false;
  platform::EncodedRows encoded;  // a TIFF's or PNG's
};

// A pair's bands: the rows each one is, composed from both pictures' rows.
class Bands {
 public:
  Bands(const platform::RowSource& t, const platform::RowSource& f, core::Colour overlay, const OutputSpec& spec, std::size_t bandBytes)
      : t_(t), f_(f), overlay_(overlay), kind_(spec.kind), scaleBar_(spec.scaleBar), height_(t.Shape().height),
        band_(int(std::clamp<std::int64_t>(std::int64_t(bandBytes) / t.Shape().RowBytes(), 1, height_))),
        grey_(overlay == core::kRedOverlay && t.Shape().format.IsBgr24() && core::IsGreyTable(t.RedShape().format)) {
    // A TIFF's bands hold whole strips, a PNG's whole deflate blocks.
    const int width = t.Shape().width;
    if (const int multiple = kind_ == OutputKind::kTiff ? platform::TiffStripRows(width)
                             : kind_ == OutputKind::kPng ? platform::PngBlockRows(width)
                                                         : 1;
        multiple > 1)
      band_ = std::max(1, band_ / multiple) * multiple;
  }

  int Count() const { return (height_ + band_ - 1) / band_; }
  // Where band i's rows lie among the stored rows of a BMP file, in bytes.
  std::uint64_t StoredAt(int i) const { return std::uint64_t(i) * std::uint64_t(band_) * std::uint64_t(t_.Shape().RowBytes()); }

  void Compose(std::size_t i, Band& b) {
    const auto [y0, n] = RowsOf(int(i));
    // A grey transparent page is read as its values and composed straight into the band's 24-bit rows.
    const core::RasterView grey = StepOn(t_.Path(), [&] { return grey_ ? t_.RedRows(y0, n, b.grey) : t_.Rows(y0, n, b.t); });
    const int covered = std::clamp(f_.Shape().height - y0, 0, n);
    const core::RasterView under = StepOn(f_.Path(), [&] { return f_.RedRows(y0, covered, b.f); });
    // Looked for until some band has it: no band after pays for it.
    if (!redSeen_.load(std::memory_order_relaxed) && core::HasRed(under, t_.Shape().width)) redSeen_ = true;
    if (grey_) {
      b.t.resize(std::size_t(t_.Shape().RowBytes()) * std::size_t(n));
      b.rows = t_.Shape().View(b.t.data(), n);
      core::ComposeGrey(grey, under, b.rows);
      b.redLost = false;
    } else {
      b.rows = grey;
      b.redLost = core::ComposeOverlay(b.rows, under, overlay_).redLost;
    }
    if (scaleBar_) core::DrawScaleBar(*scaleBar_, b.rows, y0);
    if (encoder_ != nullptr) {
      const int top = y0;
      StepOn(output_, [&] { encoder_->Encode(b.rows, top, b.encoded); });
    }
  }

  // From now on each band is also encoded for `encoder` (where there is one), whose failures are about `output`.
  void EncodeFor(const platform::RgbWriter* encoder, const std::string& output) { encoder_ = encoder, output_ = output; }

  // What is known only by reading the pictures, learnt before the output is
  // opened: whether a colour table loses the red (only composing shows it),
  // whether the fluorescence has red (its rows until one has, at once for most pictures).
  void LearnFirst(PairFacts& facts) {
    Band b;
    if (t_.Shape().format.IsIndexed())
      for (int i = 0; i < Count() && !facts.redLost; ++i) Compose(std::size_t(i), b), facts.redLost = b.redLost;
    const int rows = std::min(height_, f_.Shape().height);
    for (int y0 = 0; y0 < rows && !facts.fluorescenceRed; y0 += band_) {
      const int n = std::min(band_, rows - y0);
      facts.fluorescenceRed = core::HasRed(StepOn(f_.Path(), [&] { return f_.RedRows(y0, n, b.f); }), t_.Shape().width);
    }
    redSeen_ = facts.fluorescenceRed;
  }

  bool RedSeen() const { return redSeen_; }

 private:
  // Band i as the output takes it: top to bottom for a JPEG file; for a BMP
  // file in the transparent file's own row order, so that its rows are
  // written as they are stored. Its first picture row, and how many.
  std::pair<int, int> RowsOf(int i) const {
    const int stored = i * band_, n = std::min(band_, height_ - stored);
    return {kind_ == OutputKind::kBmp && !t_.Shape().topDown ? height_ - stored - n : stored, n};
  }

  const platform::RowSource &t_, &f_;
  core::Colour overlay_;
  OutputKind kind_;
  const std::optional<core::ScaleBar>& scaleBar_;
  int height_, band_;
  bool grey_;  // a grey transparent page, red added
  const platform::RgbWriter* encoder_ = nullptr;
  std::string output_;
  std::atomic<bool> redSeen_{false};  // some fluorescence pixel over the transparent picture has red
};

// The output file, its headers written, fed band by band.
class BandOutput {
 public:
  BandOutput(const std::string& output, platform::IfExists ifExists, OutputKind kind, const platform::BitmapShape& shape,
             const platform::OutputFacts& facts)
      : output_(output) {
    StepOn(output_, [&] { out_.emplace(output_, ifExists); });
    StepOn(output_, [&] {
      if (kind == OutputKind::kJpeg) {
        writer_.emplace(shape.width, shape.height, shape.format, *out_);
      } else if (kind == OutputKind::kTiff) {
        rgb_ = platform::TiffWriter(*out_, shape.width, shape.height, facts);
      } else if (kind == OutputKind::kPng) {
        rgb_ = platform::PngWriter(*out_, shape.width, shape.height, facts);
      } else {
        const std::vector<std::uint8_t> headers = platform::BmpPrologue(shape);
        out_->Write(headers.data(), headers.size());
        rowsAt_ = headers.size();
      }
    });
  }
  const platform::RgbWriter* Encoder() const { return rgb_.get(); }
  void Write(const Band& b) {
    StepOn(output_, [&] {
      if (writer_) {
        writer_->WriteRows(b.rows);
      } else if (rgb_) {
        rgb_->Write(b.encoded);
      } else {
        out_->Write(b.t.data(), b.t.size());
      }
    });
  }
  // A BMP file's band, put `at` bytes into its rows.
  void WriteAt(std::uint64_t at, const Band& b) {
    StepOn(output_, [&] { out_->WriteAt(rowsAt_ + at, b.t.data(), b.t.size()); });
  }
  void Finish() {
    if (writer_) StepOn(output_, [&] { writer_->Finish(); });
    if (rgb_) StepOn(output_, [&] { rgb_->Finish(); });
  }
  void Commit() {
    StepOn(output_, [&] { out_->Commit(); });
  }

 private:
  const std::string& output_;
  std::optional<platform::AtomicOutputFile> out_;
  std::optional<platform::JpegWriter> writer_;
  std::unique_ptr<platform::RgbWriter> rgb_;
  std::uint64_t rowsAt_ = 0;  // a BMP file's headers' size
};

// A BMP file's bands are written where they lie in the file, each by the
// thread that composed it: none waits for its turn, none is held for another,
// and each thread keeps one band's buffers. Whether a colour table lost red.
bool ComposeInPlace(Bands& bands, BandOutput& out, unsigned threads) {
  std::atomic<bool> stop{false}, redLost{false};
  std::mutex failing;
  std::exception_ptr failure;
  platform::RunAll(std::size_t(bands.Count()), std::max(threads, 1u), stop, [&](std::size_t i) {
    thread_local Band b;
    try {
      bands.Compose(i, b);
      if (b.redLost) redLost = true;
      out.WriteAt(bands.StoredAt(int(i)), b);
    } catch (...) {  // the first failure ends the run, and is the one told
      const std::lock_guard lock(failing);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  });
  if (failure) std::rethrow_exception(failure);
  return redLost;
}

}  // namespace

void ComposeBands(const platform::RowSource& t, const platform::RowSource& f, core::Colour overlay,
                  const std::string& output, const OutputSpec& spec, platform::IfExists ifExists,
                  const std::function<void(const PairFacts&)>& check, CheckFacts when, unsigned threads,
                  std::size_t bandBytes) {
  PairFacts facts{t.Shape().width, t.Shape().height, f.Shape().width, f.Shape().height, false, false};
  Bands bands(t, f, overlay, spec, bandBytes);
  if (when == CheckFacts::kBeforeOpening) {
    bands.LearnFirst(facts);
    if (check) check(facts);
  }
  BandOutput out(output, ifExists, spec.kind, t.Shape(), spec.published);
  bands.EncodeFor(out.Encoder(), output);  // a TIFF's or PNG's; none for the others
  if (spec.kind == OutputKind::kBmp) {
    facts.redLost |= ComposeInPlace(bands, out, threads);
  } else {
    // Bands composed on `threads` threads ahead of this one, which writes them in order.
    platform::InOrder<Band> composed(std::size_t(bands.Count()), threads > 1 ? threads : 0, 2 * std::max(threads, 1u),
                                     [&](std::size_t i, Band& b) { bands.Compose(i, b); });
    for (int i = 0; i < bands.Count(); ++i) {
      const Band& b = composed.Take(std::size_t(i));
      facts.redLost |= b.redLost;
      out.Write(b);
    }
  }
  out.Finish();
  facts.fluorescenceRed = bands.RedSeen();
  if (when == CheckFacts::kBeforeCommit && check) check(facts);
  out.Commit();
}

}  // namespace batch
