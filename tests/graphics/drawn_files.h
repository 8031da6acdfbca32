#pragma once

// Small icon and metafile files built in memory.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <cstdint>
#include <initializer_list>
#include <string>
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

// A placeable Windows metafile of width x height units at 96 units an inch:
// its headers, the records (whole, little-endian) and the end-of-file record.
inline std::vector<std::uint8_t> PlaceableWmf(std::uint16_t width, std::uint16_t height,
                                              const std::vector<std::uint8_t>& records, std::uint32_t largestRecordWords) {
  std::vector<std::uint8_t> b;
  auto w16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto w32 = [&](std::uint32_t v) { w16(v & 0xFFFF), w16(v >> 16); };
  w32(0x9AC6CDD7);
  const std::uint16_t placeable[] = {0, 0, 0, width, height, 96, 0, 0};
  for (auto v : placeable) w16(v);
  std::uint16_t checksum = 0;
  for (std::size_t i = 0; i < b.size(); i += 2) checksum ^= std::uint16_t(b[i] | b[i + 1] << 8);
  w16(checksum);
  const std::uint32_t words = 9 + std::uint32_t(records.size() / 2) + 3;
  w16(1), w16(9), w16(0x0300), w32(words), w16(0), w32(largestRecordWords), w16(0);
  b.insert(b.end(), records.begin(), records.end());
  w32(3), w16(0);  // end of file
  return b;
}

// Little-endian 16-bit words, as metafile records are written.
inline std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> words) {
  std::vector<std::uint8_t> b;
  for (std::uint16_t w : words) b.insert(b.end(), {std::uint8_t(w), std::uint8_t(w >> 8)});
  return b;
}

// 100 x 50 units holding one rectangle.
inline std::vector<std::uint8_t> SmallWmf() {
  return PlaceableWmf(100, 50, Words({7, 0, 0x041B, 40, 90, 10, 10}), 7);  // rectangle: bottom, right, top, left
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

// 200 x 60 units holding one line of text, drawn with the player's default font.
inline std::vector<std::uint8_t> TextWmf(const std::string& text) {
  const std::uint16_t words = std::uint16_t(3 + 1 + (text.size() + 1) / 2 + 2);
  std::vector<std::uint8_t> record = Words({words, 0, 0x0521, std::uint16_t(text.size())});  // text out
  record.insert(record.end(), text.begin(), text.end());
  if (text.size() % 2) record.push_back(0);
  const std::vector<std::uint8_t> position = Words({40, 10});  // y, x
  record.insert(record.end(), position.begin(), position.end());
  return PlaceableWmf(200, 60, record, words);
}

// An enhanced metafile of 200 x 60 pixels holding one line of UTF-16 text,
// drawn in a font of that face and 20 pixels high.
inline std::vector<std::uint8_t> TextEmf(const std::u16string& text, const std::u16string& face = u"DejaVu Sans") {
  std::vector<std::uint8_t> b;
  auto w32 = [&](std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  };
  const std::uint32_t chars = std::uint32_t(text.size());
  const std::uint32_t stringBytes = (chars * 2 + 3) / 4 * 4;
  const std::uint32_t textRecord = 76 + stringBytes + chars * 4;
  const std::uint32_t total = 88 + 104 + 12 + textRecord + 20;
  w32(1), w32(88);
  w32(0), w32(0), w32(200), w32(60);
  w32(0), w32(0), w32(5292), w32(1588);
  w32(0x464D4520), w32(0x10000), w32(total), w32(5);
  w32(2);                                    // handles 2, reserved 0
  w32(0), w32(0), w32(0);
  w32(1024), w32(768), w32(271), w32(203);
  w32(82), w32(104), w32(1);                 // EMR_EXTCREATEFONTINDIRECTW, object 1
  w32(std::uint32_t(-20)), w32(0), w32(0), w32(0), w32(400), w32(0), w32(0);  // height, ..., weight, flags
  for (std::size_t i = 0; i < 32; ++i) {
    const char16_t c = i < face.size() ? face[i] : 0;
    b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
  }
  w32(37), w32(12), w32(1);                  // EMR_SELECTOBJECT
  w32(84), w32(textRecord);                  // EMR_EXTTEXTOUTW
  w32(0), w32(0), w32(200), w32(60);         // bounds
  w32(1), w32(0x3F800000), w32(0x3F800000);  // graphics mode, x and y scale 1.0
  w32(10), w32(40), w32(chars), w32(76), w32(0);  // reference point, characters, their offset, options
  w32(0), w32(0), w32(200), w32(60);              // rectangle
  w32(76 + stringBytes);                          // offset of the advances
  for (char16_t c : text) b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
  b.resize(b.size() + stringBytes - chars * 2, 0);
  for (std::uint32_t i = 0; i < chars; ++i) w32(12);
  w32(14), w32(20), w32(0), w32(16), w32(20);  // end of file
  return b;
}
