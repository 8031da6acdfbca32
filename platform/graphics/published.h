#pragma once

#include <string>

#include "core/colour.h"
#include "core/compose.h"
#include "core/raster.h"
#include "core/save_name.h"
#include "platform/decode/samples.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/rgb_output.h"

// A composition written to be published, as both programs write it: what a
// TIFF or PNG output carries, and the file.
namespace platform {

// The program and its version, as an output names what made it.
std::string Software();

// How a composition was made: each picture's file and what was read of it,
// in the record's words, and the colour the fluorescence was added in.
struct MadeFrom {
  std::string transparent, transparentRead, fluorescence, fluorescenceRead;
  core::Colour overlay = core::kRedOverlay;
};

// What its output carries: the pixel size `size` gives, in micrometres
// (none where it gives none, or in a unit not known), and how it was made.
OutputFacts PublishedFacts(const MadeFrom& made, const decode::PixelSize& size);

// Why a `kind` output cannot carry the pixel size `facts` give, naming it and
// what the file's fields hold ("a PNG file cannot carry a pixel of 1e-300 µm
// ..."); "" where it can, gives none, or the kind carries none (BMP, JPEG).
std::string ScaleNotCarried(core::OutputKind kind, const OutputFacts& facts);

// The raster written whole as a TIFF or PNG file, as `kind` says, carrying
// `facts`. Throws what the writer and the file throw.
void SavePublished(const core::RasterView& raster, const std::string& path, core::OutputKind kind, const OutputFacts& facts,
                   IfExists ifExists = IfExists::kReplace);

}  // namespace platform
