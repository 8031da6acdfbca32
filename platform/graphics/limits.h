#pragma once

#include <cstdint>

// Every limit the picture classes set on what a file may make them do, in one
// place, each with the reason for its value. A file past a limit is refused
// with a message; none of these is a limit of a file format itself.
namespace platform::limits {

// The largest raster a picture may allocate: half of this machine's memory, so
// that the window can hold two pictures and a copy of one (a clipboard's, or
// a composition's while the copy still shares it) without swapping.
// Every picture's pixels are allocated through AllocatePixels, which refuses
// more with EOutOfMemory "Not enough memory for a picture of W x H pixels (PATH)".
std::uint64_t MaxRasterBytes();
// For tests and fuzz targets only: a smaller machine.
void SetMaxRasterBytes(std::uint64_t bytes);

// A JPEG header can claim 65500 x 65500 pixels in a few bytes. Even a blank
// picture costs its compressed data some bits per 8 x 8 block, so a raster
// more than this many times the file's size is refused before allocating...
constexpr std::uint64_t kMaxJpegExpansion = 1024;
// ...unless it is this small, which any file may claim.
constexpr std::uint64_t kAlwaysAllowedJpegRaster = std::uint64_t{16} << 20;

// A run-length-encoded bitmap can claim any size in a few bytes: its
// end-of-line, delta and end-of-bitmap codes skip pixels for nothing. Real
// encoders write runs of at most 255 pixels and an end of line per row
// (ImageMagick: 116 raster bytes a file byte for a blank 8-bit picture), so a
// raster more than this many times the run-length data is refused...
constexpr std::uint64_t kMaxRleExpansion = 1024;
// ...unless it is this small, which any file may claim.
constexpr std::uint64_t kAlwaysAllowedRleRaster = std::uint64_t{16} << 20;

// A temporary file takes a random name; a clash with another file of the
// same name means another save is at work, so after this many clashes
// something else is wrong.
constexpr int kTemporaryNameAttempts = 16;
// Saves under way at once, each recording a named temporary file for the
// signal handler to remove: the batch tool's largest --jobs.
constexpr int kMaxSavesAtOnce = 1024;

// The open dialog's preview decodes no file larger than this, so that moving
// through a folder of huge pictures stays quick.
constexpr std::int64_t kMaxPreviewFileBytes = std::int64_t{64} << 20;

}  // namespace platform::limits
