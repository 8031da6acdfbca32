#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

// The decoders of files we do not trust and did not write: libwmf, libemf2svg,
// Qt's icon reader and Qt SVG. They run only in the decoding helper, confined.
namespace platform::decode {

// What a decoder makes of a file: its pixels, or why it has none.
struct Decoded {
  QImage image;
  std::string error;
};

// The first image of an icon file.
Decoded ReadIcon(const std::vector<std::uint8_t>& bytes);

// A Windows or enhanced metafile drawn on white at the size its header
// gives, at most limits::kMaxMetafileSide on a side. The metafile's text
// reaches the drawing as the characters it is, never as markup.
Decoded DrawWindowsMetafile(const std::vector<std::uint8_t>& bytes);
Decoded DrawEnhancedMetafile(const std::vector<std::uint8_t>& bytes);

// The SVG text the metafile libraries make of a file; "" when they cannot
// read it. For tests of what reaches the drawing.
std::string WindowsMetafileSvg(const std::vector<std::uint8_t>& bytes);
std::string EnhancedMetafileSvg(const std::vector<std::uint8_t>& bytes);

// Loads now what the decoders would otherwise load from files as they work:
// Qt's icon plug-in, iconv's tables, and for drawing the font database and
// a first drawing of text.
void LoadLibrariesAhead(bool drawing);

}  // namespace platform::decode
