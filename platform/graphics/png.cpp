#include "platform/graphics/png.h"

#include <png.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/file_io.h"

namespace platform {

namespace {

// libpng reports errors by longjmp to the setjmp of the call that started the
// work, and a sink's exception must not cross libpng's frames either: both
// end up as a flag and a jump, in frames that hold only plain values.
struct Writer {
  ByteSink* out;
  std::exception_ptr sinkError;
  char message[128];  // libpng's own, for an error of its own
};

[[noreturn]] void JumpOnError(png_structp png, png_const_charp message) {
  auto* writer = static_cast<Writer*>(png_get_error_ptr(png));
  std::snprintf(writer->message, sizeof writer->message, "%s", message);
  png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

void WriteData(png_structp png, png_bytep data, png_size_t n) {
  auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
  try {
    writer->out->Write(data, n);
    return;
  } catch (...) {
    writer->sinkError = std::current_exception();
  }
  png_error(png, "the output cannot be written");  // leaves by the jump, outside the handler
}
void Flush(png_structp) {}

bool WriteRows(png_structp png, png_infop info, const core::RasterView& raster, png_bytep bgr) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // any bitmap we hold is written
  png_set_IHDR(png, info, png_uint_32(raster.width), png_uint_32(raster.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 1 with the "sub" filter: most of zlib's gain on photographs at a
  // fraction of its default cost; the choice of filter per row is skipped.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  png_set_bgr(png);
  const bool direct = raster.format->IsBgr24();
  for (int y = 0; y < raster.height; ++y) {
    png_bytep row = raster.Row(y);
    if (!direct) {
      core::ReadRowBgr(raster, y, bgr);
      row = bgr;
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

void EncodePng(const TBitmap& bitmap, ByteSink& out) {
  if (bitmap.Empty()) return;
  const core::RasterView raster = bitmap.Raster();
  std::vector<png_byte> bgr(std::size_t(raster.width) * 3);
  Writer writer{&out, nullptr, "out of memory"};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, JumpOnError, IgnoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw Exception("PNG error: out of memory");
  }
  png_set_write_fn(png, &writer, WriteData, Flush);
  const bool written = WriteRows(png, info, raster, bgr.data());
  png_destroy_write_struct(&png, &info);
  if (writer.sinkError) std::rethrow_exception(writer.sinkError);
  if (!written) throw Exception(std::string("PNG error: ") + writer.message);
}

}  // namespace platform
