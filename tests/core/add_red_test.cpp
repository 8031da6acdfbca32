/*
 * Checks that adding fluorescence changes only the red in a colour's low byte, and that the sum
 * stops at 255 instead of carrying into green.
 */
#include <gtest/gtest.h>

#include "core/colour.h"

namespace {

struct AddRedCase {
  core::Colour transparent, fluorescence, expected;
};

TEST(AddRed, WorkedExamples) {
  const AddRedCase cases[] = {
      {0x00804020, 0x00000050, 0x00804070},  // 32 + 80
      {0x002060C8, 0x00FFFF64, 0x002060FF},  // 200 + 100, capped
      {0x00336699, 0x00000000, 0x00336699},  // + 0
      {0x0000007F, 0x00000080, 0x000000FF},  // exactly 255
      {0x000000FF, 0x00000001, 0x000000FF},  // already 255
      {0x00A0B0C0, 0xFFFFFFFF, 0x00A0B0FF},  // invalid colour: red 255
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::AddRed(c.transparent, c.fluorescence), c.expected)
        << std::hex << c.transparent << " + " << c.fluorescence;
  }
}

TEST(AddRed, OnlyRedOfFluorescenceCountsAndTransparentHighBitsPass) {
  // The low bytes add, 0x10 + 0x05 = 0x15; 0xAB1234 stays and 0x7FFFFF is ignored.
  EXPECT_EQ(core::AddRed(0xAB123410, 0x7FFFFF05), 0xAB123415u);
}

}  // namespace
