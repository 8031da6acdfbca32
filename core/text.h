#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

// Byte-string rules shared by the layers: paths split at "/", letter case of
// A to Z only (no locale; every other byte stays as it is).
namespace core {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}
inline std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// A whole number in decimal, the text and nothing else (no blank, no "+",
// "-" only where T is signed); nothing where it does not fit T.
template <class T>
std::optional<T> ParseWhole(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The file's own name: what follows the last "/" (the whole path without one).
constexpr std::string_view FileNamePart(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folder with its final "/" ("" for a path without one).
constexpr std::string_view FolderPart(std::string_view path) {
  return path.substr(0, path.size() - FileNamePart(path).size());
}

// The code point that starts at `i` of UTF-8 text, and its length in bytes
// (0 where the bytes there are no character: overlong forms, surrogates,
// anything past U+10FFFF, a cut sequence).
struct CodePoint {
  char32_t code = 0;
  std::size_t length = 0;
};
constexpr CodePoint CodePointAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || text.size() - i < length) return {};
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next >> 6) != 0x2) return {};
    code = code << 6 | (next & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// Whether the bytes are UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
constexpr bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint c = CodePointAt(text, i);
    if (c.length == 0) return false;
    i += c.length;
  }
  return true;
}

// Characters that change how a line reads without being seen: controls (C0,
// DEL, C1), line and paragraph separators, and format characters (the
// bidirectional overrides and isolates, zero-width marks, the byte-order mark).
constexpr bool IsHiddenCharacter(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Text fit to stand in a line of a record: UTF-8, no hidden character, at most `maxBytes`.
constexpr bool IsPlainText(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) return false;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint c = CodePointAt(text, i);
    if (c.length == 0 || IsHiddenCharacter(c.code)) return false;
    i += c.length;
  }
  return true;
}

// The text with every byte that is no character and every hidden character
// dropped, cut at a character's boundary to at most `maxBytes`: text of a
// file's made fit to stand in a line.
inline std::string PlainText(std::string_view text, std::size_t maxBytes) {
  std::string plain;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint c = CodePointAt(text, i);
    const std::size_t length = c.length == 0 ? 1 : c.length;
    if (c.length != 0 && !IsHiddenCharacter(c.code)) {
      if (plain.size() + length > maxBytes) break;
      plain.append(text, i, length);
    }
    i += length;
  }
  return plain;
}

// The shortest text that reads back as the same number: "0.65", "1e-300".
inline std::string NumberText(double v) {
  char out[32];
  return std::string(out, std::to_chars(out, out + sizeof out, v).ptr);
}

// The text as one line of plain UTF-8 that keeps every byte: a backslash
// as "\\", each hidden character's bytes and each byte that is no
// character as "\xHH" (a file name of any bytes, in a file's metadata).
inline std::string OneLine(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint c = CodePointAt(text, i);
    const std::size_t length = c.length == 0 ? 1 : c.length;
    if (c.length == 0 || IsHiddenCharacter(c.code)) {
      for (std::size_t k = 0; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        line += "\\x", line += kHex[byte >> 4], line += kHex[byte & 15];
      }
    } else if (text[i] == '\\') {
      line += "\\\\";
    } else {
      line.append(text, i, length);
    }
    i += length;
  }
  return line;
}

}  // namespace core
