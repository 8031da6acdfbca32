#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/pair_display.h"

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QSlider;

namespace platform {
class THistogram;
}

namespace MirvaneUnit {

// How the composed pair is shown, beside the window and never blocking it:
// for each picture its histogram, its display range (LO and HI by spin box
// and slider; auto, bits:N and full), and the colour the fluorescence is
// added in. Each change goes to OnChange at once.
class TDisplayForm : public QDialog {
 public:
  explicit TDisplayForm(QWidget* owner);

  enum Role { kTransparent, kFluorescence };

  // The pair's pictures (nothing: none composed) and how they are shown.
  void ShowPair(const platform::PictureValues* transparent, const platform::PictureValues* fluorescence,
                const platform::DisplaySettings& shown);
  const platform::DisplaySettings& Settings() const { return settings_; }
  std::function<void(const platform::DisplaySettings&)> OnChange;

  // What the controls do: a range's end (the other moves where they would
  // cross), a range as mirvane-batch takes it ("auto", "bits:12", "full",
  // "100:4000"), the colour.
  void SetLo(Role role, double lo);
  void SetHi(Role role, double hi);
  void SetRange(Role role, const std::string& spec);
  void SetColour(core::Colour colour);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Side {
    QGroupBox* box = nullptr;
    QLabel* about = nullptr;
    platform::THistogram* histogram = nullptr;
    QDoubleSpinBox* lo = nullptr;
    QDoubleSpinBox* hi = nullptr;
    QSlider* loSlider = nullptr;
    QSlider* hiSlider = nullptr;
    QPushButton* automatic = nullptr;
    std::vector<QPushButton*> bits;
    QPushButton* full = nullptr;
    platform::PictureValues values;
    double sliderLow = 0, sliderHigh = 255;  // the values at the sliders' ends
    double step = 1;                         // the least change the spin boxes show
  };
  Side& SideOf(Role role) { return sides_[role]; }
  std::optional<core::RangeSpec>& SpecOf(Role role) {
    return role == kTransparent ? settings_.transparent : settings_.fluorescence;
  }
  void MakeSide(Role role, const QString& title);
  void Fill(Role role, const platform::PictureValues* values);
  // The ends shown, without telling anyone.
  void ShowEnds(Role role, double lo, double hi);
  void ShowColour();
  void Changed();
  int SliderAt(const Side& side, double value) const;
  double ValueAt(const Side& side, int position) const;

  Side sides_[2];
  QComboBox* colour_ = nullptr;
  platform::DisplaySettings settings_;
};

}  // namespace MirvaneUnit
