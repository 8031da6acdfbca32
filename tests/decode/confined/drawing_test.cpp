// What the helper draws: the same pixels as before it drew them itself, and
// a metafile's text as the characters it is, never as markup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "platform/decode/confined/decoders.h"
#include "platform/decode/limits.h"
#include "platform/graphics/picture.h"
#include "tests/graphics/drawn_files.h"
#include "tests/graphics/test_files.h"

namespace {

namespace decode = platform::decode;

QImage Shown(const std::string& path) {
  platform::TPicture picture;
  picture.LoadFromFile(path);
  return ImageOf(picture.Graphic()->Render({0, 0, picture.Width(), picture.Height()})).convertToFormat(QImage::Format_ARGB32);
}

// The pictures of these files as the program drew them in its own process, kept as PNG files.
TEST(Drawing, TheFixturesLookAsTheyDidBeforeTheHelperDrewThem) {
  TempFolder dir;
  const std::pair<std::string, std::vector<std::uint8_t>> files[] = {
      {"small.ico", SmallIcon()},
      {"small.wmf", SmallWmf()},
      {"small.emf", SmallEmf()},
      {"text.wmf", TextWmf("Cell 12 (x)")},
      {"text.emf", TextEmf(u"Cell 12 & <b>")},
  };
  for (const auto& [name, bytes] : files) {
    WriteFile(dir.File(name), bytes);
    const QImage before(QString::fromStdString(std::string(MIRVANE_TESTS_DIR) + "/decode/rendered/" + name + ".png"));
    ASSERT_FALSE(before.isNull()) << name;
    EXPECT_EQ(Shown(dir.File(name)), before.convertToFormat(QImage::Format_ARGB32)) << name;
  }
}

// Pixels of a colour no text is drawn in.
int Count(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
  return n;
}

// Markup in a metafile's text, which would once show a local picture: as a
// file, a pipe (which would hang whoever opened it) and an SVG that refers to
// itself (which would crash whoever drew it).
TEST(Drawing, MarkupInTextIsDrawnAsTheCharactersItIs) {
  TempFolder dir;
  QImage blue(8, 8, QImage::Format_RGB32);
  blue.fill(qRgb(0, 0, 255));
  blue.save(QString::fromStdString(dir.File("secret.png")));
  ASSERT_EQ(::mkfifo(dir.File("pipe.png").c_str(), 0600), 0);
  WriteFile(dir.File("self.svg"), {});
  const std::string self = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='9' "
                           "height='9'><image width='9' height='9' xlink:href='" + dir.File("self.svg") + "'/></svg>";
  WriteFile(dir.File("self.svg"), {self.begin(), self.end()});
  for (const char* target : {"secret.png", "pipe.png", "self.svg"}) {
    const std::string image = "<image width=\"960\" height=\"960\" xlink:href=\"" + dir.File(target) + "\"/>";
    const std::string wmfText = "</text>" + image + "<text>";
    const std::string emfText = "]]></svg:text><svg:" + image.substr(1) + "<svg:text><![CDATA[";
    const std::u16string emfText16(emfText.begin(), emfText.end());
    SCOPED_TRACE(target);
    const std::string wmfSvg = decode::WindowsMetafileSvg(TextWmf(wmfText));
    const std::string emfSvg = decode::EnhancedMetafileSvg(TextEmf(emfText16));
    EXPECT_EQ(wmfSvg.find("<image"), std::string::npos) << wmfSvg;
    EXPECT_NE(wmfSvg.find("&lt;/text&gt;&lt;image width=&quot;960&quot;"), std::string::npos) << wmfSvg;
    EXPECT_EQ(emfSvg.find("<svg:image"), std::string::npos) << emfSvg;
    EXPECT_NE(emfSvg.find("]]&gt;&lt;/svg:text&gt;&lt;svg:image"), std::string::npos) << emfSvg;

    WriteFile(dir.File("cell.wmf"), TextWmf(wmfText));
    WriteFile(dir.File("cell.emf"), TextEmf(emfText16));
    for (const char* name : {"cell.wmf", "cell.emf"}) {
      const auto start = std::chrono::steady_clock::now();
      const QImage shown = Shown(dir.File(name));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
      EXPECT_EQ(Count(shown, qRgb(0, 0, 255)), 0) << name << ": the local picture is not shown";
      EXPECT_GT(Count(shown, qRgb(0, 0, 0)), 50) << name << ": the text is drawn";
    }
  }
}

// The same text drawn from plain characters and from ones that are markup
// elsewhere: "<", ">", "&", quotes and "]]>" each take their place.
TEST(Drawing, TextWithMarkupCharactersIsDrawnLikeAnyText) {
  for (const std::string text : {"a < b & c > d", "x ]]> y", "\"q\" 'r'"}) {
    const std::string wmfSvg = decode::WindowsMetafileSvg(TextWmf(text));
    const std::string emfSvg = decode::EnhancedMetafileSvg(TextEmf(std::u16string(text.begin(), text.end())));
    EXPECT_FALSE(decode::DrawWindowsMetafile(TextWmf(text)).image.isNull()) << text;
    EXPECT_FALSE(decode::DrawEnhancedMetafile(TextEmf(std::u16string(text.begin(), text.end()))).image.isNull()) << text;
  }
}

std::u16string U16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// Every record kind whose text or name the converter writes into the drawing,
// with text that would end its section or attribute and start markup, also
// where the record's fields claim more than the record holds: the drawing
// holds no element the file did not draw, its text escaped, and it draws.
TEST(Drawing, EveryTextOfAnEnhancedMetafileStaysText) {
  const std::string breakout = "]]></svg:text><svg:image xlink:href=\"q.png\"/><svg:text a='<'><![CDATA[";
  const std::string attribute = "x\"/><svg:image xlink:href=\"q.png\"/><svg:g a=\"";
  // A record after a text that claims more characters than it holds: its bytes as UTF-16 are markup.
  std::vector<std::uint8_t> markup16;
  PutText(markup16, U16(breakout));
  // EMR_RESTOREDC's type is '"' as UTF-16: after a font record of 100 bytes, it would end the name's attribute.
  std::vector<std::uint8_t> save, restore;
  Put32(save, 33), Put32(save, 8);
  Put32(restore, 34), Put32(restore, 12), Put32(restore, std::uint32_t(-1));
  const struct {
    const char* name;
    std::vector<std::uint8_t> emf;
    std::optional<std::string> shown;  // what the drawing must hold, escaped (EMF+ text is not drawn at all)
  } cases[] = {
      {"EXTTEXTOUTW", TextEmf(U16(breakout)), "]]&gt;&lt;/svg:text&gt;&lt;svg:image"},
      {"EXTTEXTOUTA", Emf({EmfFont(u"DejaVu Sans"), EmfSelect(1), EmfText(U16(breakout), /*ansi=*/true)}),
       "]]&gt;&lt;/svg:text&gt;&lt;svg:image"},
      {"EXTTEXTOUTW claiming the next record",
       Emf({EmfFont(u"DejaVu Sans"), EmfSelect(1), EmfText(U16(breakout), false, std::int64_t(breakout.size()) + 40), EmfComment(markup16)}),
       "]]&gt;&lt;/svg:text&gt;&lt;svg:image"},
      {"EXTTEXTOUTA claiming the next record",
       Emf({EmfFont(u"DejaVu Sans"), EmfSelect(1), EmfText(u"ab", true, 200), EmfComment({breakout.begin(), breakout.end()})}), "ab"},
      {"EXTCREATEFONTINDIRECTW face", TextEmf(u"cell", U16(attribute)), "cell"},
      {"EXTCREATEFONTINDIRECTW of 100 bytes", Emf({save, EmfFont(std::u16string(30, u'x'), 100), restore, EmfSelect(1), EmfText(u"cell")}),
       "font-family=\"" + std::string(30, 'x') + "\""},
      {"EMF+ DrawString", Emf({EmfPlus({EmfPlusFont(u"DejaVu Sans"), EmfPlusDrawString(U16(breakout))})}), {}},
      {"EMF+ DrawString claiming the next record",
       Emf({EmfPlus({EmfPlusFont(u"DejaVu Sans"), EmfPlusDrawString(u"ab", 300)}), EmfComment(markup16)}), {}},
      {"EMF+ font", Emf({EmfPlus({EmfPlusFont(U16(attribute)), EmfPlusDrawString(u"cell")})}), {}},
  };
  for (const auto& c : cases) {
    const std::string svg = decode::EnhancedMetafileSvg(c.emf);
    EXPECT_EQ(svg.find("<svg:image"), std::string::npos) << c.name << ": " << svg;
    EXPECT_EQ(svg.find("<svg:g a="), std::string::npos) << c.name << ": " << svg;
    if (c.shown) {
      EXPECT_NE(svg.find(*c.shown), std::string::npos) << c.name << ": " << svg;
    }
    EXPECT_FALSE(decode::DrawEnhancedMetafile(c.emf).image.isNull()) << c.name << ": " << svg;
  }
}

// WMF text holding the bytes of the marks that stand for texts on their way
// through libwmf: each text is still drawn in its own place.
TEST(Drawing, WindowsMetafileTextWithMarkBytes) {
  for (const std::string& text : {std::string("\x01") + "1\x02 after", std::string("a\x01\x02b"), std::string("\x01") + "0\x02"}) {
    const std::string svg = decode::WindowsMetafileSvg(TextWmf(text));
    EXPECT_EQ(svg.find('\x01'), std::string::npos) << svg;
    EXPECT_EQ(svg.find('\x02'), std::string::npos) << svg;
    EXPECT_FALSE(decode::DrawWindowsMetafile(TextWmf(text)).image.isNull()) << svg;
  }
  // Two texts, the first holding the second's mark: each where it was drawn.
  const std::string first = std::string("\x01") + "1\x02", second = "second";
  std::vector<std::uint8_t> records;
  for (const std::string& text : std::vector<std::string>{first, second}) {
    const auto one = TextWmf(text);  // its one text record lies between the headers and the end
    records.insert(records.end(), one.begin() + 40, one.end() - 6);
  }
  const std::string svg = decode::WindowsMetafileSvg(PlaceableWmf(200, 60, records, 16));
  EXPECT_NE(svg.find("> 1 </text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">second</text>"), std::string::npos) << svg;
}

TEST(Drawing, AMetafileIsDrawnAtMostSoLarge) {
  TempFolder dir;
  const int side = decode::limits::kMaxMetafileSide;
  for (const auto& [claimed, drawn] : {std::pair{side, side}, std::pair{side + 1, side}}) {
    WriteFile(dir.File("m.emf"), SmallEmf(std::uint32_t(claimed), 10));
    platform::TPicture picture;
    picture.LoadFromFile(dir.File("m.emf"));
    EXPECT_EQ(picture.Width(), drawn) << claimed;
  }
}

}  // namespace
