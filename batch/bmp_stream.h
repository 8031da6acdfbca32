#pragma once

#include <cstddef>
#include <string>

#include "platform/graphics/file_io.h"

namespace batch {

// Composes two uncompressed BMP files band by band straight into a BMP file:
// the same bytes as loading both pictures, ComposePictures and SaveToFile,
// with neither picture ever whole in memory. Returns false, having written
// nothing, when either file is no such BMP (another extension, empty, or
// run-length encoded); the errors are those of loading the pictures.
bool ComposeBmpFiles(const std::string& transparent, const std::string& fluorescence, const std::string& output,
                     platform::IfExists ifExists, std::size_t bandBytes = std::size_t{1} << 20);

}  // namespace batch
