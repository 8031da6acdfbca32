// The display dialog: each picture's range and the colour, and the pair
// drawn again from the samples as read at each change.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <cstring>

#include "tests/graphics/tiff_builder.h"
#include "tests/ui/window_fixture.h"

namespace {

using MirvaneUnit::TDisplayForm;

// The display rule, worked out here in floating point.
std::uint8_t Mapped(double v, double lo, double hi) { return std::uint8_t(std::clamp(std::floor((v - lo) * 255 / (hi - lo) + 0.5), 0.0, 255.0)); }

class Display : public Window {
 protected:
  static constexpr int kWidth = 9, kHeight = 6;
  void SetUp() override {
    Window::SetUp();
    for (int i = 0; i < kWidth * kHeight; ++i) {
      transparent.push_back(std::uint16_t(100 + i * i * 3));  // 100 to 8527
      fluorescence.push_back(std::uint16_t(4000 - i * 50));   // 4000 down to 1350
    }
    WriteFile(dir.File("t.tif"), Grey16Tiff(kWidth, kHeight, transparent));
    WriteFile(dir.File("f.tif"), Grey16Tiff(kWidth, kHeight, fluorescence));
  }
  TDisplayForm* Open() {
    form->displayrangeandcolour1->trigger();
    return form->DisplayForm;
  }
  // Waits for the drawing, and for what it ends with to reach the window.
  void Drawn() {
    form->WaitForDrawing();
    QCoreApplication::processEvents();
  }
  double Spin(const char* name) const {
    const auto* spin = form->DisplayForm->findChild<QDoubleSpinBox*>(name);
    return spin ? spin->value() : -1;
  }
  // Every pixel of both pictures against the rule, for these ranges and colour.
  void ExpectComposed(double tLo, double tHi, double fLo, double fHi, Colour overlay) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::size_t i = std::size_t(y * kWidth + x);
        const int t = Mapped(transparent[i], tLo, tHi), f = Mapped(fluorescence[i], fLo, fHi);
        const auto added = [&](std::uint8_t c) { return std::min(255, t + (f * c + 127) / 255); };
        ASSERT_EQ(PixelOf(form->Image2, x, y), core::MakeColour(std::uint8_t(f), std::uint8_t(f), std::uint8_t(f))) << x << "," << y;
        ASSERT_EQ(PixelOf(form->Image1, x, y),
                  core::MakeColour(std::uint8_t(added(core::RedOf(overlay))), std::uint8_t(added(core::GreenOf(overlay))),
                                   std::uint8_t(added(core::BlueOf(overlay)))))
            << x << "," << y;
      }
    }
  }
  std::vector<std::uint16_t> transparent, fluorescence;
};

constexpr Colour kRed = core::MakeColour(255, 0, 0), kGreen = core::MakeColour(0, 255, 0);

TEST_F(Display, ShowsEachPicturesRangeAndDrawsThePairAgainAtEachChange) {
  Load({DD::Open(dir.File("t.tif")), DD::Open(dir.File("f.tif"))});
  TDisplayForm* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  EXPECT_EQ(d->windowTitle().toStdString(), "display range and colour");
  // auto over 54 samples saturates none: the smallest and the largest.
  EXPECT_EQ(Spin("transparentLO"), 100);
  EXPECT_EQ(Spin("transparentHI"), 8527);
  EXPECT_EQ(Spin("fluorescenceLO"), 1350);
  EXPECT_EQ(Spin("fluorescenceHI"), 4000);
  ExpectComposed(100, 8527, 1350, 4000, kRed);

  d->SetLo(TDisplayForm::kTransparent, 1000);
  Drawn();
  ExpectComposed(1000, 8527, 1350, 4000, kRed);
  d->SetHi(TDisplayForm::kFluorescence, 2000);  // the lower picture shows what is added
  Drawn();
  ExpectComposed(1000, 8527, 1350, 2000, kRed);
  d->SetRange(TDisplayForm::kTransparent, "bits:12");
  Drawn();
  EXPECT_EQ(Spin("transparentHI"), 4095);
  ExpectComposed(0, 4095, 1350, 2000, kRed);
  d->SetColour(kGreen);
  Drawn();
  ExpectComposed(0, 4095, 1350, 2000, kGreen);
  d->SetLo(TDisplayForm::kFluorescence, 2500);  // past HI: HI moves with it
  Drawn();
  EXPECT_EQ(Spin("fluorescenceHI"), 2501);
  ExpectComposed(0, 4095, 2500, 2501, kGreen);
  d->SetRange(TDisplayForm::kFluorescence, "full");
  d->SetRange(TDisplayForm::kTransparent, "auto");
  Drawn();
  EXPECT_EQ(Spin("transparentLO"), 100);  // what auto found
  ExpectComposed(100, 8527, 0, 65535, kGreen);

  // The settings hold for the next loads of the run.
  EXPECT_EQ(form->Settings.fluorescenceRange->Text(), "full");
  EXPECT_EQ(form->Settings.overlay, kGreen);
  Load({DD::Open(dir.File("t.tif")), DD::Open(dir.File("f.tif"))});
  ExpectComposed(100, 8527, 0, 65535, kGreen);
  EXPECT_EQ(Spin("fluorescenceHI"), 65535);
}

TEST_F(Display, ChangesInARowEndAsTheLastAsked) {
  Load({DD::Open(dir.File("t.tif")), DD::Open(dir.File("f.tif"))});
  TDisplayForm* d = Open();
  for (int lo = 0; lo <= 3000; lo += 10) d->SetLo(TDisplayForm::kTransparent, lo);  // no wait between them
  d->SetColour(kGreen);
  d->SetColour(kRed);
  Drawn();
  EXPECT_EQ(Spin("transparentLO"), 3000);
  ExpectComposed(3000, 8527, 1350, 4000, kRed);
  // A load while a drawing is under way waits for it to stop, and shows the new pair.
  d->SetLo(TDisplayForm::kTransparent, 50);  // 50:8527, held for the load
  Load({DD::Open(dir.File("f.tif")), DD::Open(dir.File("t.tif"))});
  std::swap(transparent, fluorescence);
  Drawn();
  ExpectComposed(50, 8527, 100, 8527, kRed);
}

TEST_F(Display, OnlyTiffPagesHaveRangesAndBitmapsAreDrawnAgainAsRead) {
  Compose();  // t.bmp, f.bmp
  TDisplayForm* d = Open();
  for (const char* side : {"transparent", "fluorescence"}) {
    auto* box = d->findChild<QGroupBox*>(side);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEnabled()) << side;
    EXPECT_EQ(box->findChild<QLabel*>()->text().toStdString(), "shown as read: display ranges are for TIFF pages");
  }
  const Colour composed = PixelOf(form->Image1, 0, 0);
  EXPECT_EQ(composed, 0x204090u);  // red 0x60 + 0x30
  d->SetColour(kGreen);
  Drawn();
  EXPECT_EQ(PixelOf(form->Image1, 5, 3), 0x207060u);  // green 0x40 + 0x30 on the picture as read, red as read
  d->SetColour(kRed);
  Drawn();
  EXPECT_EQ(PixelOf(form->Image1, 5, 3), composed);  // never added twice

  // A bitmap is read again from its file when first drawn anew: a file
  // changed since is refused, and what is shown stays.
  Compose();
  WriteFile(dir.File("t.bmp"), Plain(6, 4, 0x102030));
  DD driver;
  driver.Then(DD::Ok());
  driver.Run([&] {
    d->SetColour(kGreen);
    Drawn();
  });
  ASSERT_EQ(driver.Log().size(), 1u);
  EXPECT_EQ(driver.Log()[0].text, "The transparent picture's file " + dir.File("t.bmp") +
                                      " is no longer what was loaded: load files again to show the pair otherwise.");
  EXPECT_EQ(PixelOf(form->Image1, 5, 3), composed);
}

TEST_F(Display, OpensEmptyAndTakesAPairLoadedLater) {
  TDisplayForm* d = Open();
  EXPECT_FALSE(d->findChild<QGroupBox*>("transparent")->isEnabled());
  EXPECT_EQ(d->findChild<QGroupBox*>("transparent")->findChild<QLabel*>()->text().toStdString(), "no pair composed");
  d->SetColour(kGreen);  // nothing to draw; the colour holds for the load
  Load({DD::Open(dir.File("t.tif")), DD::Open(dir.File("f.tif"))});
  EXPECT_TRUE(d->findChild<QGroupBox*>("transparent")->isEnabled());
  EXPECT_EQ(Spin("transparentHI"), 8527);
  ExpectComposed(100, 8527, 1350, 4000, kGreen);
  // 16-bit unsigned samples are offered bits:12, 14 and 16.
  int bits = 0;
  for (auto* b : d->findChild<QGroupBox*>("fluorescence")->findChildren<QPushButton*>())
    bits += b->text().startsWith("bits:") && b->isVisible();
  EXPECT_EQ(bits, 3);
}

// A pair whose composition fails (a JPEG does not compose) is not kept: the
// dialog shows none, and nothing of the pair before it is drawn again.
TEST_F(Display, APairThatFailsToComposeIsNotKept) {
  TDisplayForm* d = Open();
  Load({DD::Open(dir.File("t.tif")), DD::Open(dir.File("f.tif"))});
  ASSERT_TRUE(d->findChild<QGroupBox*>("transparent")->isEnabled());
  WritePlainJpeg(dir.File("pic.jpg"), 4, 4, 0x55);
  const auto seen = Load({DD::Open(dir.File("t.tif")), DD::Open(dir.File("pic.jpg")), DD::Ok()});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().text, "Can only modify an image if it contains a bitmap.");
  EXPECT_FALSE(d->findChild<QGroupBox*>("transparent")->isEnabled());
  EXPECT_EQ(d->findChild<QGroupBox*>("transparent")->findChild<QLabel*>()->text().toStdString(), "no pair composed");
  EXPECT_FALSE(form->BitBtn1->isEnabled());
  // The transparent picture saved alone says no pair made it.
  Choose(form->savepicturetofile1, {DD::Open(dir.File("alone.tif"))});
  const std::vector<std::uint8_t> saved = ReadFile(dir.File("alone.tif"));
  const std::string text(saved.begin(), saved.end());
  EXPECT_NE(text.find("software=mirvane "), std::string::npos);
  EXPECT_EQ(text.find("fluorescence="), std::string::npos);
}

// 8-bit, signed and floating-point samples each get the controls their
// values take, and are drawn again by the same rule.
TEST_F(Display, EachKindOfSamplesGetsTheControlsItsValuesTake) {
  const auto bytesOf = [](const auto& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(values[0]));
    std::memcpy(bytes.data(), values.data(), bytes.size());  // this machine's order: little-endian, as the file says
    return bytes;
  };
  std::vector<std::uint8_t> eight;
  std::vector<std::int16_t> signed16;
  std::vector<float> floats;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    eight.push_back(std::uint8_t(20 + i * 4));       // 20 to 232
    signed16.push_back(std::int16_t(-500 + i * 22));  // -500 to 666
    floats.push_back(-3 + 0.25f * float(i));          // -3 to 10.25
  }
  const struct {
    const char* name;
    GreySamples samples;
    std::vector<double> values;
    double lo, hi;  // as shown first
    bool full;      // offered
    double newLo;   // typed
  } kinds[] = {
      {"8-bit", {8, 1, {eight}}, {eight.begin(), eight.end()}, 0, 255, true, 100},  // 8-bit samples as they are
      {"signed", {16, 2, {bytesOf(signed16)}}, {signed16.begin(), signed16.end()}, -500, 666, true, -100},
      {"float", {32, 3, {bytesOf(floats)}}, {floats.begin(), floats.end()}, -3, 10.25, false, 0.5},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    WriteFile(dir.File("kind.tif"), GreyTiffPages(kWidth, kHeight, kind.samples));
    Load({DD::Open(dir.File("kind.tif")), DD::Open(dir.File("f.tif"))});
    TDisplayForm* d = Open();
    EXPECT_EQ(Spin("transparentLO"), kind.lo);
    EXPECT_EQ(Spin("transparentHI"), kind.hi);
    auto* box = d->findChild<QGroupBox*>("transparent");
    for (auto* b : box->findChildren<QPushButton*>()) {
      if (b->text().startsWith("bits:")) {
        EXPECT_FALSE(b->isVisible()) << "bits:N is for unsigned 16-bit samples";
      }
      if (b->text() == "full") {
        EXPECT_EQ(b->isEnabled(), kind.full);
      }
    }
    d->SetLo(TDisplayForm::kTransparent, kind.newLo);
    Drawn();
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const std::uint8_t t = Mapped(kind.values[std::size_t(i)], kind.newLo, kind.hi);
      const std::uint8_t f = Mapped(fluorescence[std::size_t(i)], 1350, 4000);
      ASSERT_EQ(PixelOf(form->Image1, i % kWidth, i / kWidth), core::MakeColour(std::uint8_t(std::min(255, t + f)), t, t)) << i;
    }
    d->SetHi(TDisplayForm::kTransparent, kind.newLo);  // onto LO: LO moves below it
    EXPECT_LT(Spin("transparentLO"), kind.newLo);
    EXPECT_EQ(Spin("transparentHI"), kind.newLo);
    d->SetRange(TDisplayForm::kTransparent, "auto");
    Drawn();
  }
}

}  // namespace
