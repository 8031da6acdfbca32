#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/limits.h"

// A fresh folder for one test's files, removed with the test.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirvane-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return (path / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    return names;
  }
};

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The message of the platform error that f raises, or "(no error)".
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A JPEG file of one grey value, written by the project's own encoder.
inline void WritePlainJpeg(const std::string& path, int width, int height, std::uint8_t value) {
  platform::TBitmap bitmap(platform::BitmapShape{.width = width, .height = height});
  std::fill_n(bitmap.MutableBits(), bitmap.PixelBytes(), value);
  platform::TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  jpeg.SaveToFile(path);
}

// The machine's raster limit set to `bytes` for one scope.
class RasterLimit {
 public:
  explicit RasterLimit(std::uint64_t bytes) : before_(platform::limits::MaxRasterBytes()) {
    platform::limits::SetMaxRasterBytes(bytes);
  }
  ~RasterLimit() { platform::limits::SetMaxRasterBytes(before_); }
  RasterLimit(const RasterLimit&) = delete;
  RasterLimit& operator=(const RasterLimit&) = delete;

 private:
  std::uint64_t before_;
};
