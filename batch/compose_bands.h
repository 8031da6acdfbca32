#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/colour.h"
#include "core/scale_bar.h"
#include "core/save_name.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/rgb_output.h"
#include "platform/graphics/row_source.h"

namespace batch {

// What a composed pair's warnings are made from.
struct PairFacts {
  int transparentWidth = 0, transparentHeight = 0;
  int fluorescenceWidth = 0, fluorescenceHeight = 0;
  bool redLost = false;  // see core::ComposeReport
  // Some fluorescence pixel over the transparent picture has red: with none,
  // and no pixel uncovered, nothing is added.
  bool fluorescenceRed = true;
  bool AddsNothing() const {
    return !fluorescenceRed && fluorescenceWidth >= transparentWidth && fluorescenceHeight >= transparentHeight;
  }
};

using core::OutputKind;

// What an output is written as, and what it carries beside the composition.
struct OutputSpec {
  OutputKind kind = OutputKind::kBmp;
  platform::OutputFacts published;     // a TIFF's or PNG's
  std::optional<core::ScaleBar> scaleBar;  // burnt into the composition, in every kind
};

// When a pair's facts are handed to its check.
enum class CheckFacts {
  kBeforeOpening,  // before the output is opened: a transparent picture with a
                   // colour table is composed once more, unwritten, to learn
                   // redLost, and the fluorescence read until a row has red
  kBeforeCommit,   // once every byte is written, before the output takes its name
};

// Composes two pictures read by their rows (uncompressed BMP files, TIFF
// pages), band by band straight into a BMP file, or into a JPEG, TIFF or PNG
// file fed top to bottom (as `spec` says, its scale bar drawn in each band): the same bytes as loading both pictures, ComposePictures (in
// the overlay colour) and SaveToFile or SaveAsJpeg (or the TIFF and PNG
// writers), with neither picture ever whole in memory; TIFF and PNG bands
// are encoded on the composing threads; with `threads` above 1, bands are composed on that
// many threads while this one writes them in order. Each failure is a
// PairFailure about the file it concerns. `check` sees the pair's facts
// once, at the time `when` says; what it throws leaves no output.
void ComposeBands(const platform::RowSource& transparent, const platform::RowSource& fluorescence,
                  core::Colour overlay, const std::string& output, const OutputSpec& spec, platform::IfExists ifExists,
                  const std::function<void(const PairFacts&)>& check, CheckFacts when, unsigned threads = 1,
                  std::size_t bandBytes = std::size_t{256} << 10);

}  // namespace batch
