#pragma once

namespace platform {

class ByteSink;
class TBitmap;

// Compresses the bitmap as an 8-bit RGB PNG, built for speed rather than
// size: zlib's fastest level and one cheap filter for every row, in bands
// deflated on every CPU this process may use and joined into one stream,
// written to `out` band by band as they are done (from the calling thread
// alone), so that a 100-megapixel picture takes a second or two. The rows
// are read straight from the raster, never from a converted copy of it. An
// empty bitmap writes nothing. Throws Exception "PNG error: ...", and what
// the sink throws.
void EncodePng(const TBitmap& bitmap, ByteSink& out);

}  // namespace platform
