#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

// The decoders of files we do not trust and did not write: libwmf, libemf2svg
// and Qt's icon reader. They run only in the decoding helper, confined.
namespace platform::decoders {

// Each converter returns the drawing as SVG text, or "" when the library cannot read it.
std::string WmfToSvg(const std::vector<std::uint8_t>& bytes);
std::string EmfToSvg(const std::vector<std::uint8_t>& bytes);

// The first image of an icon file; a null image and the reader's words in `error` when it has none.
QImage ReadIcon(const std::vector<std::uint8_t>& bytes, std::string& error);

// Loads now what the decoders would otherwise load from files as they work.
void LoadLibrariesAhead();

}  // namespace platform::decoders
