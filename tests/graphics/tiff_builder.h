#pragma once

#include <cstdint>
#include <vector>

// A classic TIFF file of one uncompressed page of 16-bit grey samples, in
// either byte order, built in memory: a picture as a microscope's camera
// writes it, for tests that need no other kind.
inline std::vector<std::uint8_t> Grey16Tiff(std::uint32_t width, std::uint32_t height,
                                            const std::vector<std::uint16_t>& samples, bool bigEndian = false) {
  std::vector<std::uint8_t> b;
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> 8 * (bigEndian ? bytes - 1 - i : i)));
  };
  const std::uint32_t dataBytes = width * height * 2;
  b.insert(b.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
  put(42, 2);
  put(8 + dataBytes, 4);  // the IFD follows the samples
  for (std::uint16_t v : samples) put(v, 2);
  const struct {
    std::uint16_t tag, type;
    std::uint32_t value;
  } entries[] = {
      {256, 4, width}, {257, 4, height}, {258, 3, 16}, {259, 3, 1},         {262, 3, 1},
      {273, 4, 8},     {277, 3, 1},      {278, 4, height}, {279, 4, dataBytes},
  };
  put(sizeof entries / sizeof entries[0], 2);
  for (const auto& e : entries) {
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
  put(0, 4);
  return b;
}
