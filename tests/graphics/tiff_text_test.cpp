// What a record says of a TIFF page, made by the program from the helper's
// facts: no text of the file's can pass for a fact or hide in the line.
#include <gtest/gtest.h>

#include "platform/graphics/tiff.h"

namespace platform {
namespace {

TEST(TiffText, ANameEndsTheRecordQuotedWithNothingHidden) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"GFP", " name 'GFP'"},
      {"", ""},
      {"DIC (x) range 0:1", " name 'DIC (x) range 0:1'"},  // a bracket and words of the record's own
      {"it's", " name 'it''s'"},
      {"G\tF\nP", " name 'GFP'"},                                  // controls
      {"G\xE2\x80\xAE" "FP\xEF\xBB\xBF", " name 'GFP'"},        // U+202E, U+FEFF
      {"caf\xC3\xA9 \xE2\x80\xA8x", " name 'caf\xC3\xA9 x'"},  // U+2028
      {"bad\xFF", " name 'bad'"},                                   // bytes that are no character
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedName(c.name), c.text) << c.name;
}

TEST(TiffText, APixelSizeIsWrittenFromItsNumbersAndUnits) {
  EXPECT_EQ(PixelSizeText({0.65, 0.65, "\xC2\xB5m", "\xC2\xB5m"}), "0.65x0.65 \xC2\xB5m");
  EXPECT_EQ(PixelSizeText({2, 2, "nm", "\xC2\xB5m"}), "2 nm x 2 \xC2\xB5m");
  EXPECT_EQ(PixelSizeText({1.0 / 3, 0.5, "mm", "mm"}), "0.333333x0.5 mm");
}

}  // namespace
}  // namespace platform
