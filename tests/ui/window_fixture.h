/*
 * Gives a window test a fresh form, a folder of small BMP files and a way through the modal
 * windows the form opens. The answers are queued first; then the control is triggered inside the
 * driver's Run, and the log of what was shown comes back. An answer left over, or a window without
 * one, fails the test, so answers and windows must match one to one.
 */
#pragma once

#include <QTest>
#include <memory>
#include <vector>

#include "platform/forms/application.h"
#include "tests/graphics/bmp_builder.h"
#include "tests/graphics/test_files.h"
#include "tests/ui/dialog_driver.h"
#include "ui/mirvane_unit.h"

using core::Colour;
using DD = DialogDriver;
using MirvaneUnit::TAddForm;

// A 24-bit BMP whose every pixel has the given colour.
inline std::vector<std::uint8_t> Plain(int width, int height, Colour c) {
  BmpBuilder b;
  b.width = width;
  b.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) b.pixels.insert(b.pixels.end(), {core::BlueOf(c), core::GreenOf(c), core::RedOf(c)});
    // BMP rows end on a four-byte boundary: 6 pixels take 18 bytes and are padded to 20.
    b.pixels.resize(std::size_t(core::RowBytes(width, 24) * (y + 1)), 0);
  }
  return b.Build();
}

inline Colour PixelOf(platform::TImage* image, int x, int y) {
  const auto* bitmap = dynamic_cast<const platform::TBitmap*>(image->Picture().Graphic());
  // 0xDEADBEEF means no bitmap, be it no picture or one of another kind; its high byte sets it
  // apart from a 24-bit colour.
  return bitmap ? core::ReadPixel(bitmap->Raster(), x, y) : 0xDEADBEEF;
}

class Window : public testing::Test {
 protected:
  void SetUp() override {
    // A global that outlives the form: without this it would carry the previous test's path over.
    MirvaneUnit::BaseFileName.clear();
    form = std::make_unique<TAddForm>();
    form->show();
    WriteFile(dir.File("t.bmp"), Plain(6, 4, 0x204060));  // transparent: red 0x60
    WriteFile(dir.File("f.bmp"), Plain(6, 4, 0x000030));  // fluorescence: red 0x30
    WriteFile(dir.File("small.bmp"), Plain(3, 2, 0x000010));
    WriteFile(dir.File("zero.bmp"), {});
  }
  void TearDown() override { EXPECT_EQ(platform::Screen.Cursor(), platform::crDefault); }

  // Presses a button and answers, in order, the windows it opens; what they showed.
  std::vector<DD::Seen> Press(QAbstractButton* button, std::vector<DD::Answer> answers) {
    DD driver;
    for (auto& a : answers) driver.Then(std::move(a));
    driver.Run([&] { QTest::mouseClick(button, Qt::LeftButton); });
    EXPECT_EQ(driver.Unanswered(), 0u);
    EXPECT_EQ(driver.Unexpected(), 0) << Describe(driver.Log());
    return driver.Log();
  }
  static std::string Describe(const std::vector<DD::Seen>& log) {
    std::string s;
    for (const auto& seen : log) s += seen.kind + " [" + seen.title + "] " + seen.text + "\n";
    return s;
  }
  std::vector<DD::Seen> Load(std::vector<DD::Answer> answers) { return Press(form->Button1, std::move(answers)); }
  // Chooses a context-menu item and answers what it opens.
  std::vector<DD::Seen> Choose(QAction* item, std::vector<DD::Answer> answers) {
    DD driver;
    for (auto& a : answers) driver.Then(std::move(a));
    driver.Run([&] { item->trigger(); });
    EXPECT_EQ(driver.Unanswered(), 0u);
    EXPECT_EQ(driver.Unexpected(), 0) << Describe(driver.Log());
    return driver.Log();
  }
  void Compose() { Load({DD::Open(dir.File("t.bmp")), DD::Open(dir.File("f.bmp"))}); }

  TempFolder dir;
  // Declared after dir, so it is destroyed first.
  std::unique_ptr<TAddForm> form;
};

