/*
 * Loads a file into the one graphic a picture holds, and gives that graphic out as a bitmap to
 * draw on, compose or save. The extension alone picks the loader, and the content is replaced only
 * once loading has succeeded. SetGraphic is the single place where the graphic changes; it drops
 * the samples and record of the old content and reports the change. Bitmap replaces content of
 * another kind, BitmapCopy leaves it alone, and TCanvas refuses it.
 */
#include "platform/graphics/picture.h"

#include <algorithm>

#include "core/compose.h"
#include "core/text.h"

#include "platform/exceptions.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/stored_graphic.h"
#include "platform/graphics/tiff.h"

namespace platform {

namespace {

// The arguments go to the graphic's constructor, not to the load. If LoadFromFile throws, the
// half-loaded graphic is freed here and the caller's picture is untouched.
template <class Graphic, class... Args>
std::unique_ptr<TGraphic> Load(const std::string& path, Args... args) {
  auto graphic = std::make_unique<Graphic>(args...);
  graphic->LoadFromFile(path);
  return graphic;
}

}  // namespace

// Only the last dot counts: "scan.ome.tif" gives "tif", and "scan." gives "", the same as a name
// without a dot.
std::string PictureExtension(const std::string& path) {
  const std::string_view name = core::FileNamePart(path);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string LowerCaseExtension(const std::string& path) { return core::AsciiLowerCase(PictureExtension(path)); }

std::optional<PictureKind> KindOfPath(const std::string& path) { return KindOfExtension(LowerCaseExtension(path)); }

bool IsTiff(const std::string& path) { return KindOfPath(path) == PictureKind::kTiff; }

void TPicture::LoadFromFile(const std::string& path, const TiffReading& tiff) {
  const std::optional<PictureKind> kind = KindOfPath(path);
  if (!kind) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", PictureExtension(path)));
  // Refused before the file is opened, since a channel choice would otherwise be ignored without a
  // word.
  if (tiff.choice.channel && *kind != PictureKind::kTiff)
    throw CannotLoad(path, "it is not a TIFF file: channels are read from TIFF files only");
  std::unique_ptr<TGraphic> loaded;
  std::shared_ptr<TiffRows> samples;
  // The record for kinds that set no fuller one below; an empty bmp file keeps it too, having no
  // layout to describe.
  std::string record = LowerCaseExtension(path);
  switch (*kind) {
    case PictureKind::kBmp: {
      const InputFile file(path);
      auto bitmap = std::make_unique<TBitmap>();
      if (file.Size() > 0) {  // an empty file is an empty bitmap
        // One reading of the layout serves both the decoding and the record, so the record
        // describes what was decoded.
        const BmpLayout layout = ReadBmpLayout(file, path);
        *bitmap = ReadBmp(file, layout, path);
        record = BmpRecord(layout);
      }
      loaded = std::move(bitmap);
      break;
    }
    case PictureKind::kJpeg:
      loaded = Load<TJPEGImage>(path);
      break;
    case PictureKind::kIcon:
      loaded = Load<TIcon>(path);
      break;
    case PictureKind::kWindowsMetafile:
    case PictureKind::kEnhancedMetafile:
      loaded = Load<TMetafile>(path, *kind == PictureKind::kEnhancedMetafile);
      break;
    case PictureKind::kTiff:
      // A TIFF page is a bitmap, its samples mapped to 8 bits by its display range.
      samples = std::make_shared<TiffRows>(path, tiff.range, tiff.choice);
      loaded = std::make_unique<TBitmap>(samples->WholeBitmap(tiff.greyIndexed));
      record = samples->Record();
      break;
    case PictureKind::kMakers:
      throw CannotLoad(path, "it is a " + core::AsciiUpperCase(LowerCaseExtension(path)) +
                                 " file, a microscope maker's own format: convert it to OME-TIFF first, for example with bfconvert");
  }
  // The order matters: SetGraphic clears samples_ and record_, so both are stored after it.
  SetGraphic(std::move(loaded));
  samples_ = std::move(samples);
  record_ = std::move(record);
}

void TPicture::SaveToFile(const std::string& path, IfExists ifExists) const {
  if (graphic_) graphic_->SaveToFile(path, ifExists);
}

// Calling this on a JPEG, icon or metafile discards that content, along with its samples and
// record, and runs OnChange. The reference returned is good only until the graphic is next
// replaced.
TBitmap& TPicture::Bitmap() {
  if (auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) return *bitmap;
  SetGraphic(std::make_unique<TBitmap>());
  return static_cast<TBitmap&>(*graphic_);
}

TBitmap TPicture::BitmapCopy() const {
  if (graphic_ == nullptr || graphic_->Empty()) return TBitmap();
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(graphic_.get())) return *bitmap;
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(graphic_.get())) return jpeg->Bitmap();
  // An icon or a metafile over white: each channel, premultiplied by its alpha, plus the white the alpha leaves.
  const Pixels drawn = graphic_->Render({0, 0, graphic_->Width(), graphic_->Height()});
  TBitmap copy(BitmapShape{.width = drawn.Width(), .height = drawn.Height(), .topDown = true});
  const core::RasterView raster = copy.Raster();
  for (int y = 0; y < drawn.Height(); ++y) {
    const std::uint32_t* argb = drawn.Row(y);
    std::uint8_t* bgr = raster.Row(y);
    for (int x = 0; x < drawn.Width(); ++x) {
      // The white that shows through is 255 minus alpha. With alpha 128 and a premultiplied red of
      // 64 the result is 64 + 127 = 191; a fully transparent pixel of 0 becomes 255. The cap at
      // 255 keeps a channel larger than its alpha from wrapping round to a dark value.
      const std::uint32_t p = argb[x], white = 255 - (p >> 24);
      bgr[3 * x] = std::uint8_t(std::min(255u, (p & 0xFF) + white));
      bgr[3 * x + 1] = std::uint8_t(std::min(255u, (p >> 8 & 0xFF) + white));
      bgr[3 * x + 2] = std::uint8_t(std::min(255u, (p >> 16 & 0xFF) + white));
    }
  }
  return copy;
}

// Samples and record belong to the graphic they were loaded with, so they go with it; the change
// is reported last, when the new graphic is in place.
void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  samples_.reset();
  record_.clear();
  Changed();
}

// The check runs inside the initialiser because bitmap_ is a reference and must be bound there.
// Without it, Bitmap would replace a JPEG or icon with an empty bitmap instead of refusing it. The
// canvas must not outlive the picture's present graphic.
TCanvas::TCanvas(TPicture& picture) : picture_(picture), bitmap_([&]() -> TBitmap& {
  if (picture.Graphic() != nullptr && dynamic_cast<TBitmap*>(picture.Graphic()) == nullptr)
    throw NotABitmap();
  return picture.Bitmap();
}()) {}

core::ComposeReport ComposePictures(TPicture& transparent, TPicture& fluorescence, core::Colour overlay) {
  // Both refuse a picture that is not a bitmap, before any pixel changes.
  TCanvas target(transparent);
  // Being const, the source uses the read-only Raster overload; only the target is written and
  // reported, once for the whole composition.
  const TCanvas source(fluorescence);
  const core::ComposeReport report = core::ComposeOverlay(target.Raster(), source.Raster(), overlay);
  target.Changed();
  return report;
}

// Even a picture that already is a JPEG is compressed anew from its decoded pixels, whereas
// TPicture::SaveToFile writes the content in its own kind. The check for emptiness comes before
// the path is used, so a refusal leaves an existing file alone.
void SaveAsJpeg(const TPicture& picture, const std::string& path, IfExists ifExists) {
  const TBitmap bitmap = picture.BitmapCopy();
  if (bitmap.Empty()) throw NothingToSave();
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  jpeg.SaveToFile(path, ifExists);
}

core::Colour TCanvas::Pixels(int x, int y) const { return core::ReadPixel(std::as_const(bitmap_).Raster(), x, y); }

// Runs OnChange for each call; for many pixels, write through Raster and call Changed once.
void TCanvas::SetPixels(int x, int y, core::Colour c) {
  core::WritePixel(bitmap_.Raster(), x, y, c);
  picture_.Changed();
}

}  // namespace platform
