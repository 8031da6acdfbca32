#pragma once

namespace platform {

class ByteSink;
class TBitmap;

// Compresses the bitmap as an 8-bit RGB PNG, built for speed rather than
// size: zlib's fastest level and one cheap filter for every row, so that a
// 100-megapixel picture takes seconds, not tens of seconds. The rows are
// read straight from the raster, never from a converted copy of it. An empty
// bitmap writes nothing. Throws Exception "PNG error: ..." with libpng's
// message, and what the sink throws.
void EncodePng(const TBitmap& bitmap, ByteSink& out);

}  // namespace platform
