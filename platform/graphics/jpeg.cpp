#include "platform/graphics/jpeg.h"

// libjpeg's header needs these first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <exception>
#include <memory>

#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace {

constexpr int kQuality = 90;
constexpr std::size_t kOutputBufferSize = 1 << 16;


// libjpeg reports errors by calling error_exit, which must not return; it
// jumps back to the setjmp of the call that started the work. No C++
// exception ever passes through libjpeg's frames.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void IgnoreMessage(j_common_ptr) {}  // warnings are not shown

void InstallErrorManager(j_common_ptr cinfo, ErrorManager& err) {
  cinfo->err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JumpOnError;
  err.pub.output_message = IgnoreMessage;
}

EJPEG LibraryError(const ErrorManager& err) { return EJPEG("JPEG error #" + std::to_string(err.pub.msg_code)); }

// Compressed data goes to the output file in blocks; a failed write is noted
// and turned into a library error, so that it leaves libjpeg by its own path.
struct Destination {
  jpeg_destination_mgr pub;
  ByteSink* out;
  std::exception_ptr writeError;  // the sink's own, rethrown once libjpeg has let go
  JOCTET buffer[kOutputBufferSize];

  bool Flush(std::size_t n) noexcept {
    try {
      out->Write(buffer, n);
      return true;
    } catch (...) {
      writeError = std::current_exception();
      return false;
    }
  }
  static Destination& Of(j_compress_ptr c) { return *reinterpret_cast<Destination*>(c->dest); }
  static void Init(j_compress_ptr c) {
    Destination& d = Of(c);
    d.pub.next_output_byte = d.buffer;
    d.pub.free_in_buffer = kOutputBufferSize;
  }
  static boolean Empty(j_compress_ptr c) {
    Destination& d = Of(c);
    if (!d.Flush(kOutputBufferSize)) (*c->err->error_exit)(reinterpret_cast<j_common_ptr>(c));
    Init(c);
    return TRUE;
  }
  static void Term(j_compress_ptr c) {
    Destination& d = Of(c);
    if (!d.Flush(kOutputBufferSize - d.pub.free_in_buffer)) (*c->err->error_exit)(reinterpret_cast<j_common_ptr>(c));
  }
};

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  Decompressor() {
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), err);
    jpeg_create_decompress(&cinfo);
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  Compressor() {
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), err);
    jpeg_create_compress(&cinfo);
  }
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

// Rows of 24-bit and plain 32-bit rasters go to libjpeg as they lie in memory
// (libjpeg-turbo reads blue-green-red order itself); other formats are
// converted one row at a time to 24 bits.
J_COLOR_SPACE DirectColourSpace(const core::PixelFormat& f) {
  if (f.IsBgr24()) return JCS_EXT_BGR;
  const bool bgr = f.red.mask == 0xFF0000 && f.green.mask == 0x00FF00 && f.blue.mask == 0x0000FF;
  if (bgr && f.bitsPerPixel == 32) return JCS_EXT_BGRX;
  return JCS_UNKNOWN;
}

// The work that calls into libjpeg, each part in a frame of its own that
// holds only plain values, so that the library's jump back skips no destructor.
// Each returns false when the library reported an error.
bool ReadHeader(Decompressor& d, std::span<const std::uint8_t> data) {
  if (setjmp(d.err.jump)) return false;
  jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  d.cinfo.out_color_space = JCS_EXT_BGR;  // straight into the rows of a 24-bit bitmap
  jpeg_calc_output_dimensions(&d.cinfo);
  return true;
}

bool ReadRows(Decompressor& d, const core::RasterView& raster) {
  if (setjmp(d.err.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = raster.Row(int(d.cinfo.output_scanline));
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

bool Start(Compressor& c, int width, int height, J_COLOR_SPACE direct) {
  if (setjmp(c.err.jump)) return false;
  c.cinfo.image_width = JDIMENSION(width);
  c.cinfo.image_height = JDIMENSION(height);
  c.cinfo.input_components = direct == JCS_EXT_BGRX ? 4 : 3;
  c.cinfo.in_color_space = direct == JCS_UNKNOWN ? JCS_EXT_BGR : direct;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, kQuality, TRUE);
  jpeg_start_compress(&c.cinfo, TRUE);
  return true;
}

bool WriteRows(Compressor& c, const core::RasterView& rows, J_COLOR_SPACE direct, JSAMPLE* bgr) {
  if (setjmp(c.err.jump)) return false;
  for (int y = 0; y < rows.height; ++y) {
    JSAMPROW row = rows.Row(y);
    if (direct == JCS_UNKNOWN) {
      core::ReadRowBgr(rows, y, bgr);
      row = bgr;
    }
    jpeg_write_scanlines(&c.cinfo, &row, 1);
  }
  return true;
}

bool Finish(Compressor& c) {
  if (setjmp(c.err.jump)) return false;
  jpeg_finish_compress(&c.cinfo);
  return true;
}

}  // namespace

TBitmap DecodeJpeg(std::span<const std::uint8_t> data, const std::string& path) {
  Decompressor d;
  if (!ReadHeader(d, data)) throw LibraryError(d.err);
  const int width = int(d.cinfo.output_width), height = int(d.cinfo.output_height);
  const std::uint64_t bytes = BitmapShape{.width = width, .height = height}.PixelBytes();
  if (bytes > limits::kAlwaysAllowedJpegRaster && bytes / limits::kMaxJpegExpansion > data.size())
    throw CannotLoad(path, "its data is too short for a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");
  TBitmap bitmap(BitmapShape{.width = width, .height = height, .topDown = true}, path);
  if (!ReadRows(d, bitmap.Raster())) throw LibraryError(d.err);
  return bitmap;
}

struct JpegWriter::State {
  Destination destination{};
  Compressor compressor;
  J_COLOR_SPACE direct = JCS_UNKNOWN;
  std::vector<JSAMPLE> bgr;

  void Check(bool done) const {
    if (done) return;
    if (destination.writeError) std::rethrow_exception(destination.writeError);
    throw LibraryError(compressor.err);
  }
};

JpegWriter::JpegWriter(int width, int height, const core::PixelFormat& format, ByteSink& out)
    : state_(std::make_unique<State>()), height_(height) {
  State& s = *state_;
  s.direct = DirectColourSpace(format);
  s.bgr.resize(s.direct == JCS_UNKNOWN ? std::size_t(width) * 3 : 0);
  s.destination.out = &out;
  s.destination.pub.init_destination = Destination::Init;
  s.destination.pub.empty_output_buffer = Destination::Empty;
  s.destination.pub.term_destination = Destination::Term;
  s.compressor.cinfo.dest = &s.destination.pub;
  s.Check(Start(s.compressor, width, height, s.direct));
}

JpegWriter::~JpegWriter() = default;

void JpegWriter::WriteRows(const core::RasterView& rows) {
  state_->Check(platform::WriteRows(state_->compressor, rows, state_->direct, state_->bgr.data()));
  written_ += rows.height;
}

void JpegWriter::Finish() {
  if (written_ != height_) throw EJPEG("JPEG error: " + std::to_string(written_) + " of " + std::to_string(height_) + " rows written");
  state_->Check(platform::Finish(state_->compressor));
}

void EncodeJpeg(const TBitmap& bitmap, ByteSink& out) {
  if (bitmap.Empty()) return;
  JpegWriter writer(bitmap.Width(), bitmap.Height(), bitmap.Format(), out);
  writer.WriteRows(bitmap.Raster());
  writer.Finish();
}

void TJPEGImage::Assign(const TBitmap& bitmap) {
  bitmap_ = bitmap;
  compressed_.clear();
}

void TJPEGImage::LoadFromSource(const ByteSource& source, const std::string& path) {
  std::vector<std::uint8_t> data = source.ReadAll();
  bitmap_ = DecodeJpeg(data, path);
  compressed_ = std::move(data);
}

void TJPEGImage::SaveToFile(const std::string& path, IfExists ifExists) const {
  AtomicOutputFile out(path, ifExists);
  if (!compressed_.empty()) {
    out.Write(compressed_.data(), compressed_.size());
  } else {
    EncodeJpeg(bitmap_, out);
  }
  out.Commit();
}

}  // namespace platform
