#pragma once

// Small icon and metafile files built in memory.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/pixels.h"

// Pixels as a Qt image, to compare with one Qt drew.
inline QImage ImageOf(const platform::Pixels& pixels) {
  QImage image(pixels.Width(), pixels.Height(), pixels.Opaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < pixels.Height(); ++y) std::copy_n(pixels.Row(y), pixels.Width(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
  return image;
}

inline std::vector<std::uint8_t> SmallIcon() {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "ico").write(image);
  return {data.begin(), data.end()};
}

// An icon whose one entry is a PNG picture of side x side red pixels, as
// icons of 256 pixels are written (and some smaller ones).
inline std::vector<std::uint8_t> PngIcon(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(image);
  std::vector<std::uint8_t> b = {0, 0, 1, 0, 1, 0};  // an icon file of one entry
  const auto size = std::uint32_t(png.size());
  b.insert(b.end(), {std::uint8_t(side % 256), std::uint8_t(side % 256), 0, 0, 1, 0, 32, 0});
  b.insert(b.end(), {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16), std::uint8_t(size >> 24), 22, 0, 0, 0});
  b.insert(b.end(), png.begin(), png.end());
  return b;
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

// 100 x 50 units holding `lines` polylines of `points` points each: a large file cheap to draw.
inline std::vector<std::uint8_t> PolylineWmf(int lines, std::uint16_t points) {
  std::vector<std::uint8_t> records;
  const std::uint32_t words = 4 + 2 * std::uint32_t(points);
  for (int line = 0; line < lines; ++line) {
    const auto head = Words({std::uint16_t(words), std::uint16_t(words >> 16), 0x0325, points});
    records.insert(records.end(), head.begin(), head.end());
    for (std::uint16_t i = 0; i < points; ++i) {
      const auto point = Words({std::uint16_t(i % 100), std::uint16_t((i * 7 + line) % 50)});
      records.insert(records.end(), point.begin(), point.end());
    }
  }
  return PlaceableWmf(100, 50, records, words);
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

// Little-endian 32-bit words and UTF-16 characters, as enhanced metafile records are written.
inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
inline void PutText(std::vector<std::uint8_t>& b, const std::u16string& text) {
  for (char16_t c : text) b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
}

// An enhanced metafile of 200 x 60 pixels: its header, the records (each
// whole, its size in its second word) and the end-of-file record.
inline std::vector<std::uint8_t> Emf(const std::vector<std::vector<std::uint8_t>>& records, std::uint32_t handles = 2) {
  std::uint32_t total = 88 + 20;
  for (const auto& r : records) total += std::uint32_t(r.size());
  std::vector<std::uint8_t> b;
  Put32(b, 1), Put32(b, 88);
  for (std::uint32_t v : {0u, 0u, 200u, 60u}) Put32(b, v);      // bounds in device pixels
  for (std::uint32_t v : {0u, 0u, 5292u, 1588u}) Put32(b, v);   // frame in 0.01 mm
  Put32(b, 0x464D4520), Put32(b, 0x10000), Put32(b, total), Put32(b, std::uint32_t(records.size() + 2));
  Put32(b, handles);                                            // handles, reserved 0
  Put32(b, 0), Put32(b, 0), Put32(b, 0);                        // no description, no palette
  for (std::uint32_t v : {1024u, 768u, 271u, 203u}) Put32(b, v);  // device in pixels and millimetres
  for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
  for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put32(b, v);  // end of file
  return b;
}

// EMR_EXTCREATEFONTINDIRECTW: object 1, a font of this face 20 pixels high,
// the record cut or padded to `size` bytes (104: a whole LogFont).
inline std::vector<std::uint8_t> EmfFont(const std::u16string& face, std::uint32_t size = 104) {
  std::vector<std::uint8_t> b;
  Put32(b, 82), Put32(b, size), Put32(b, 1);
  for (std::uint32_t v : {std::uint32_t(-20), 0u, 0u, 0u, 400u, 0u, 0u}) Put32(b, v);  // height, ..., weight, flags
  std::u16string name = face;
  name.resize(32, u'\0');
  PutText(b, name);
  b.resize(size, 0);
  return b;
}

inline std::vector<std::uint8_t> EmfSelect(std::uint32_t object) {
  std::vector<std::uint8_t> b;
  Put32(b, 37), Put32(b, 12), Put32(b, object);
  return b;
}

// EMR_EXTTEXTOUTW (or with `ansi` EMR_EXTTEXTOUTA, a byte a character) of
// the text at (10, 40); `claimed` characters said, where not the text's own.
inline std::vector<std::uint8_t> EmfText(const std::u16string& text, bool ansi = false, std::int64_t claimed = -1) {
  const std::uint32_t chars = std::uint32_t(text.size()), unit = ansi ? 1 : 2;
  const std::uint32_t stringBytes = (chars * unit + 3) / 4 * 4;
  std::vector<std::uint8_t> b;
  Put32(b, ansi ? 83 : 84), Put32(b, 76 + stringBytes + chars * 4);
  for (std::uint32_t v : {0u, 0u, 200u, 60u}) Put32(b, v);        // bounds
  Put32(b, 1), Put32(b, 0x3F800000), Put32(b, 0x3F800000);        // graphics mode, x and y scale 1.0
  Put32(b, 10), Put32(b, 40), Put32(b, claimed < 0 ? chars : std::uint32_t(claimed)), Put32(b, 76), Put32(b, 0);
  for (std::uint32_t v : {0u, 0u, 200u, 60u}) Put32(b, v);        // rectangle
  Put32(b, 76 + stringBytes);                                     // offset of the advances
  for (char16_t c : text) {
    if (ansi) {
      b.push_back(std::uint8_t(c));
    } else {
      b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
    }
  }
  b.resize(b.size() + stringBytes - chars * unit, 0);
  for (std::uint32_t i = 0; i < chars; ++i) Put32(b, 12);
  return b;
}

// EMR_GDICOMMENT holding these bytes.
inline std::vector<std::uint8_t> EmfComment(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b;
  Put32(b, 70), Put32(b, std::uint32_t(12 + (data.size() + 3) / 4 * 4)), Put32(b, std::uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  b.resize((b.size() + 3) / 4 * 4, 0);
  return b;
}

// One EMF+ record (type, flags, data), as an EMF+ comment holds it.
inline std::vector<std::uint8_t> EmfPlusRecord(std::uint16_t type, std::uint16_t flags, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b = {std::uint8_t(type), std::uint8_t(type >> 8), std::uint8_t(flags), std::uint8_t(flags >> 8)};
  Put32(b, std::uint32_t(12 + data.size())), Put32(b, std::uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An EMF+ comment of these records, after the EMF+ header record.
inline std::vector<std::uint8_t> EmfPlus(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> data;
  Put32(data, 0x2B464D45);  // "EMF+"
  std::vector<std::uint8_t> header;
  Put32(header, 0xDBC01002), Put32(header, 1), Put32(header, 96), Put32(header, 96);  // version, dual, dpi
  const auto first = EmfPlusRecord(0x4001, 1, header);
  data.insert(data.end(), first.begin(), first.end());
  for (const auto& r : records) data.insert(data.end(), r.begin(), r.end());
  return EmfComment(data);
}

// EMF+ objects and drawing of text: font object 0 of a face, a string drawn with it.
inline std::vector<std::uint8_t> EmfPlusFont(const std::u16string& face) {
  std::vector<std::uint8_t> d;
  Put32(d, 0xDBC01002), Put32(d, 0x41A00000), Put32(d, 2), Put32(d, 0), Put32(d, 0), Put32(d, std::uint32_t(face.size()));
  PutText(d, face);
  d.resize((d.size() + 3) / 4 * 4, 0);
  return EmfPlusRecord(0x4008, 6 << 8, d);  // object of type font, id 0
}
inline std::vector<std::uint8_t> EmfPlusDrawString(const std::u16string& text, std::int64_t claimed = -1) {
  std::vector<std::uint8_t> d;
  Put32(d, 0xFF000000), Put32(d, 0xFFFFFFFF), Put32(d, claimed < 0 ? std::uint32_t(text.size()) : std::uint32_t(claimed));
  for (std::uint32_t v : {0x41200000u, 0x41200000u, 0x43480000u, 0x42700000u}) Put32(d, v);  // 10, 10, 200, 60
  PutText(d, text);
  d.resize((d.size() + 3) / 4 * 4, 0);
  return EmfPlusRecord(0x401C, 0x8000, d);  // font 0, brush as a colour
}

// EMR_POLYLINE16 of `points` points inside 200 x 60.
inline std::vector<std::uint8_t> EmfPolyline(std::uint32_t points) {
  std::vector<std::uint8_t> b;
  Put32(b, 87), Put32(b, 28 + 4 * points);
  for (std::uint32_t v : {0u, 0u, 200u, 60u}) Put32(b, v);
  Put32(b, points);
  for (std::uint32_t i = 0; i < points; ++i) Put32(b, (i % 200) | ((i * 7 % 60) << 16));
  return b;
}

// An enhanced metafile of 200 x 60 pixels holding one line of UTF-16 text,
// drawn in a font of that face and 20 pixels high.
inline std::vector<std::uint8_t> TextEmf(const std::u16string& text, const std::u16string& face = u"DejaVu Sans") {
  return Emf({EmfFont(face), EmfSelect(1), EmfText(text)});
}
