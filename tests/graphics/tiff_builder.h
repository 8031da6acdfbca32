#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Grey samples as a TIFF page stores them: their bits, whether signed,
// unsigned or floating-point (SampleFormat 2, 1, 3), and each page's
// samples' bytes in the file's byte order.
struct GreySamples {
  std::uint16_t bits = 16;
  std::uint16_t format = 1;
  std::vector<std::vector<std::uint8_t>> pages;
};

// A classic TIFF file of uncompressed pages of grey samples (each page's
// samples, then its IFD, the next page after it), in either byte order,
// built in memory: pictures as a microscope's camera writes them, a page a
// channel, the first page's description (OME-XML, ImageJ's) before them
// where one is given; for tests that need no other kind.
inline std::vector<std::uint8_t> GreyTiffPages(std::uint32_t width, std::uint32_t height, const GreySamples& samples,
                                               bool bigEndian = false, const std::string& description = "") {
  std::vector<std::uint8_t> b;
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> 8 * (bigEndian ? bytes - 1 - i : i)));
  };
  const std::uint32_t dataBytes = width * height * samples.bits / 8;
  b.assign(2, bigEndian ? 'M' : 'I');
  put(42, 2);
  const std::uint32_t descriptionBytes = description.empty() ? 0 : std::uint32_t(description.size() + 2) / 2 * 2;  // NUL, even
  put(8 + descriptionBytes + dataBytes, 4);  // the first IFD follows the first page's samples
  b.insert(b.end(), description.begin(), description.end());
  b.resize(8 + descriptionBytes, 0);
  const auto& pages = samples.pages;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const std::uint32_t samplesAt = std::uint32_t(b.size());
    b.insert(b.end(), pages[p].begin(), pages[p].end());
    const struct {
      std::uint16_t tag, type;
      std::uint32_t value;
    } entries[] = {
        {256, 4, width},     {257, 4, height}, {258, 3, samples.bits}, {259, 3, 1},         {262, 3, 1},
        {273, 4, samplesAt}, {277, 3, 1},      {278, 4, height},       {279, 4, dataBytes}, {339, 3, samples.format},
    };
    const bool described = p == 0 && !description.empty();
    put(sizeof entries / sizeof entries[0] + (described ? 1 : 0), 2);
    for (const auto& e : entries) {
      if (described && e.tag == 273) {  // 270 comes before 273: ASCII, its count, where it lies
        put(270, 2), put(2, 2), put(std::uint32_t(description.size() + 1), 4), put(8, 4);
      }
      put(e.tag, 2);
      put(e.type, 2);
      put(1, 4);
      if (e.type == 3) {  // a short sits in the first two bytes of the field
        put(e.value, 2);
        put(0, 2);
      } else {
        put(e.value, 4);
      }
    }
    // The next page's IFD follows its samples, which follow this IFD.
    put(p + 1 < pages.size() ? std::uint32_t(b.size()) + 4 + dataBytes : 0, 4);
  }
  return b;
}

// Pages of 16-bit unsigned samples.
inline std::vector<std::uint8_t> Grey16TiffPages(std::uint32_t width, std::uint32_t height,
                                                 const std::vector<std::vector<std::uint16_t>>& pages, bool bigEndian = false,
                                                 const std::string& description = "") {
  GreySamples samples;
  for (const auto& page : pages) {
    auto& bytes = samples.pages.emplace_back();
    for (std::uint16_t v : page) {
      bytes.push_back(std::uint8_t(bigEndian ? v >> 8 : v));
      bytes.push_back(std::uint8_t(bigEndian ? v : v >> 8));
    }
  }
  return GreyTiffPages(width, height, samples, bigEndian, description);
}

inline std::vector<std::uint8_t> Grey16Tiff(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& samples,
                                            bool bigEndian = false) {
  return Grey16TiffPages(width, height, {samples}, bigEndian);
}
