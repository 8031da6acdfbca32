#pragma once

// Small icon and metafile files built in memory.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> SmallIcon() {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "ico").write(image);
  return {data.begin(), data.end()};
}

// A placeable Windows metafile of 100 x 50 units at 96 units an inch, holding one rectangle.
inline std::vector<std::uint8_t> SmallWmf() {
  std::vector<std::uint8_t> b;
  auto w16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto w32 = [&](std::uint32_t v) { w16(v & 0xFFFF), w16(v >> 16); };
  w32(0x9AC6CDD7);
  const std::uint16_t placeable[] = {0, 0, 0, 100, 50, 96, 0, 0};
  for (auto v : placeable) w16(v);
  std::uint16_t checksum = 0;
  for (std::size_t i = 0; i < b.size(); i += 2) checksum ^= std::uint16_t(b[i] | b[i + 1] << 8);
  w16(checksum);
  const std::uint32_t words = 9 + 7 + 3;
  w16(1), w16(9), w16(0x0300), w32(words), w16(0), w32(7), w16(0);
  w32(7), w16(0x041B), w16(40), w16(90), w16(10), w16(10);  // rectangle: bottom, right, top, left
  w32(3), w16(0);                                          // end of file
  return b;
}

// An enhanced metafile of width x height pixels, holding one rectangle.
inline std::vector<std::uint8_t> SmallEmf(std::uint32_t width = 100, std::uint32_t height = 50) {
  std::vector<std::uint8_t> b;
  auto w32 = [&](std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  };
  const std::uint32_t total = 88 + 24 + 20;
  w32(1), w32(88);
  w32(0), w32(0), w32(width), w32(height);  // bounds in device pixels, right and bottom as the size
  w32(0), w32(0), w32(2619), w32(1296);     // frame in 0.01 mm
  w32(0x464D4520), w32(0x10000), w32(total), w32(3);
  w32(1);                                    // handles 1, reserved 0
  w32(0), w32(0), w32(0);                    // no description, no palette
  w32(1024), w32(768), w32(271), w32(203);   // device in pixels and millimetres
  w32(43), w32(24), w32(10), w32(10), w32(90), w32(40);  // rectangle
  w32(14), w32(20), w32(0), w32(16), w32(20);            // end of file
  return b;
}
