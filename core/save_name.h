#pragma once

#include <string>
#include <string_view>

// The rules that decide which name the save dialog offers and in which format
// the file is written. Names are 8-bit strings; positions count bytes.
namespace core {

// The name without its first "." and the 254 characters after it; characters
// past those stay. A name without "." is returned unchanged.
std::string CutAtFirstDot(std::string_view name);

// CutAtFirstDot of the path, then "-Add".
std::string SuggestSaveName(std::string_view path);

// True when the path contains "JPG" in any letter case of a to z, anywhere:
// extension, base name or folder. ".jpeg" does not count. No locale is used.
bool IsJpegFileName(std::string_view path);

// The kinds of file a composition is written as.
enum class OutputKind { kBmp, kJpeg, kTiff, kPng };

// The kind an output's name asks for: JPEG by IsJpegFileName first, then a
// name ending in ".tif" or ".tiff" TIFF, ".png" PNG (any letter case), else BMP.
OutputKind OutputKindOf(std::string_view path);

// The extension a name made for a kind ends in: ".bmp", ".jpg", ".tif", ".png".
std::string_view ExtensionOf(OutputKind kind);

}  // namespace core
