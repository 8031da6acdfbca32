/*
 * Takes a scale bar from text to pixels: ParseScaleLength reads the length, LayOutScaleBar places
 * it in picture coordinates or refuses it, and DrawScaleBar paints it. Drawing asks
 * ScaleBar::White about each pixel and its neighbours and keeps no state, so one layout serves a
 * picture drawn band by band.
 */
#include "core/scale_bar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/colour.h"
#include "core/text.h"

namespace core {

namespace {

// Glyphs five font pixels high, a string a row, '#' lit.
struct Glyph {
  char32_t code;
  const char* rows[5];
};
constexpr Glyph kGlyphs[] = {
    {U'0', {"###", "#.#", "#.#", "#.#", "###"}}, {U'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {U'2', {"###", "..#", "###", "#..", "###"}}, {U'3', {"###", "..#", "###", "..#", "###"}},
    {U'4', {"#.#", "#.#", "###", "..#", "..#"}}, {U'5', {"###", "#..", "###", "..#", "###"}},
    {U'6', {"###", "#..", "###", "#.#", "###"}}, {U'7', {"###", "..#", "..#", "..#", "..#"}},
    {U'8', {"###", "#.#", "###", "#.#", "###"}}, {U'9', {"###", "#.#", "###", "..#", "###"}},
    {U'.', {".", ".", ".", ".", "#"}},           {U' ', {"..", "..", "..", "..", ".."}},
    {U'µ', {"...", "#.#", "#.#", "###", "#.."}}, {U'm', {".....", "##.#.", "#.#.#", "#.#.#", "#.#.#"}},
    {U'n', {"...", "##.", "#.#", "#.#", "#.#"}},
};
constexpr int kGlyphRows = 5;

// The glyph of a character the text is made of.
const Glyph& GlyphOf(char32_t c) {
  for (const Glyph& g : kGlyphs)
    if (g.code == c) return g;
  return GlyphOf(U' ');  // never: the text is made of the glyphs' characters
}

// Measured on the first row alone, so a glyph's five strings must be equally long.
int WidthOf(const Glyph& g) { return int(std::char_traits<char>::length(g.rows[0])); }

// The text's width in font pixels: its glyphs one apart.
int FontWidth(std::u32string_view text) {
  // Starts at -1 because each glyph adds a gap and the last one has none: "10 µm" is 3 + 3 + 2 + 3
  // + 5 and four gaps, 20 in all.
  int width = -1;
  for (char32_t c : text) width += WidthOf(GlyphOf(c)) + 1;
  return std::max(width, 0);
}

// The bar's text as code points: the number, a space, the unit.
std::u32string Codes(const std::string& number, const std::string& unit) {
  std::u32string codes(number.begin(), number.end());
  codes += U' ';
  codes += unit == "mm" ? U"mm" : unit == "nm" ? U"nm" : U"µm";
  return codes;
}

}  // namespace

std::optional<ScaleLength> ParseScaleLength(std::string_view text) {
  static constexpr std::pair<std::string_view, const char*> kUnits[] = {
      {"um", "µm"}, {"\xC2\xB5m", "µm"}, {"\xCE\xBCm", "µm"}, {"", "µm"}, {"mm", "mm"}, {"nm", "nm"}};
  const auto end = text.find_first_not_of("0123456789.");
  // substr would throw for npos, which a bare number gives, so that case gets an empty unit.
  const std::string_view number = text.substr(0, end), unit = end == std::string_view::npos ? "" : text.substr(end);
  if (number.empty() || number.size() > 12 || std::count(number.begin(), number.end(), '.') > 1 || number.front() == '.' ||
      number.back() == '.')
    return std::nullopt;
  double value = 0;
  // The number holds only digits and at most one inner point by now, so from_chars reads it to its
  // end; a value of zero is refused.
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc() || !(value > 0)) return std::nullopt;
  for (const auto& [written, shown] : kUnits) {
    if (unit != written) continue;
    const std::string_view u = shown;
    const double microns = u == "mm" ? value * 1e3 : u == "nm" ? value * 1e-3 : value;
    return ScaleLength{std::string(number), std::string(shown), microns};
  }
  return std::nullopt;
}

std::optional<ScaleBar> LayOutScaleBar(const ScaleLength& length, int width, int height, double micronsPerPixel, std::string& why) {
  const std::string named = "a scale bar of " + length.number + " " + length.unit;
  if (!(micronsPerPixel > 0)) {
    why = named + " needs the picture's pixel size, which it does not give: give it with --pixel-size";
    return std::nullopt;
  }
  // For 1000 x 600 pixels the side is 600: bar height 6, font pixel 2, margin 12.
  const int side = std::min(width, height);
  ScaleBar bar;
  bar.barHeight = std::max(2, side / 100);
  bar.fontPixel = std::max(1, side / 300);
  const int margin = std::max(2, side / 50);
  const double pixels = std::round(length.microns / micronsPerPixel);
  // Tested as a double and negated so that NaN fails too; what passes lies between 1 and the
  // picture's width, so the cast to int below holds.
  if (!(pixels >= 1) || pixels > double(width - 2 * margin)) {
    // Counted in whole pixels while it may be; a bar longer than any picture in its own numbers.
    const std::string length = !std::isfinite(pixels) ? "more than " + NumberText(std::numeric_limits<double>::max())
                               : pixels < 1e15           ? std::to_string(std::llround(pixels))
                                                         : NumberText(pixels);
    why = named + " is " + length + " pixels long at " + NumberText(micronsPerPixel) + " µm a pixel, which does not fit a picture " +
          std::to_string(width) + " pixels wide within its margins of " + std::to_string(margin);
    return std::nullopt;
  }
  bar.barWidth = int(pixels);
  bar.barLeft = width - margin - bar.barWidth;
  bar.barTop = height - margin - bar.barHeight;
  bar.codes = Codes(length.number, length.unit);
  bar.text = length.number + " " + length.unit;
  bar.textWidth = FontWidth(bar.codes) * bar.fontPixel;
  bar.textTop = bar.barTop - bar.barHeight - kGlyphRows * bar.fontPixel;
  // Text wider than the bar could cross the right margin when centred, so it is moved left. In a
  // 1000 x 600 picture a 20 pixel bar starts at 968 and "10 µm" is 40 wide: centring gives 958,
  // the margin allows 948, and 948 is taken.
  bar.textLeft = std::min(bar.barLeft + (bar.barWidth - bar.textWidth) / 2, width - margin - bar.textWidth);
  if (bar.textLeft < margin || bar.textTop < margin) {
    why = named + " and its text do not fit a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    return std::nullopt;
  }
  return bar;
}

bool ScaleBar::White(int x, int y) const {
  if (x >= barLeft && x < barLeft + barWidth && y >= barTop && y < barTop + barHeight) return true;
  // Past this test row is 0 to 4 and column is not negative, so both can index the glyph.
  if (x < textLeft || x >= textLeft + textWidth || y < textTop || y >= textTop + kGlyphRows * fontPixel) return false;
  int column = (x - textLeft) / fontPixel;
  const int row = (y - textTop) / fontPixel;
  for (char32_t c : codes) {
    const Glyph& g = GlyphOf(c);
    if (column < WidthOf(g)) return g.rows[row][column] == '#';
    // Makes column relative to the next glyph: after a glyph 3 wide, 3 becomes -1, the gap, and 4
    // becomes 0.
    column -= WidthOf(g) + 1;
    if (column < 0) return false;  // the column between glyphs
  }
  return false;
}

// The margin is at least 2, so this one-pixel edge stays inside the picture.
int ScaleBar::Left() const { return std::min(barLeft, textLeft) - 1; }
int ScaleBar::Top() const { return textTop - 1; }
int ScaleBar::Right() const { return std::max(barLeft + barWidth, textLeft + textWidth) + 1; }
int ScaleBar::Bottom() const { return barTop + barHeight + 1; }

void DrawScaleBar(const ScaleBar& bar, const RasterView& rows, int firstRow) {
  // Rows are the picture's here; a band that misses the bar leaves top at or past bottom and draws
  // nothing.
  const int top = std::max(bar.Top(), firstRow), bottom = std::min(bar.Bottom(), firstRow + rows.height);
  for (int y = top; y < bottom; ++y) {
    for (int x = bar.Left(); x < bar.Right(); ++x) {
      bool white = bar.White(x, y), edge = false;
      // Neighbours are asked of the whole bar, not read from the raster, so an edge comes out the
      // same across band borders.
      for (int dy = -1; dy <= 1 && !white && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx) edge = bar.White(x + dx, y + dy);
      if (white || edge) WritePixel(rows, x, y - firstRow, white ? MakeColour(255, 255, 255) : MakeColour(0, 0, 0));
    }
  }
}

}  // namespace core
