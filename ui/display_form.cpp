/*
 * Edits a copy of the display settings, settings_, and reports each accepted change through
 * OnChange. Boxes, sliders and buttons all lead to SetRange, the boxes and sliders by way of SetLo
 * or SetHi, which write both ends as text. SetRange stores the parsed range, shows its ends where
 * it names them, and calls Changed. In the other direction, ShowPair replaces the settings and
 * refills both sides with signals blocked, so nothing is reported back. A range such as auto names
 * no ends, so its numbers appear only when the owner calls ShowPair again after drawing.
 */
#include "ui/display_form.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/overlay_colour.h"
#include "core/text.h"
#include "platform/forms/histogram.h"

namespace MirvaneUnit {

namespace {

// QSlider counts in whole numbers, so a floating-point span is cut into this many parts: over 0 to
// 2, position 250 stands for 0.5.
constexpr int kFloatSteps = 1000;  // a slider's positions over floating-point values
constexpr int kBitsOffered[] = {12, 14, 16};
constexpr const char* kNamedColours[] = {"red", "green", "blue", "magenta", "cyan", "yellow", "white"};
// The handler in the constructor recognises this entry by its text, so it must differ from the
// colour names and from any #RRGGBB text.
const QString kCustomColour = "custom...";

}  // namespace

TDisplayForm::TDisplayForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle("display range and colour");
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  MakeSide(kTransparent, "transparent picture");
  MakeSide(kFluorescence, "fluorescence picture");
  layout->addWidget(sides_[kTransparent].box);
  layout->addWidget(sides_[kFluorescence].box);

  auto* colourRow = new QHBoxLayout;
  auto* colourLabel = new QLabel("&colour the fluorescence is added in:", this);
  colour_ = new QComboBox(this);
  colour_->setObjectName("colour");
  colourLabel->setBuddy(colour_);
  colourRow->addWidget(colourLabel);
  colourRow->addWidget(colour_);
  colourRow->addStretch();
  layout->addLayout(colourRow);
  // activated comes only from the user's choice, not from setCurrentIndex, and also when the
  // current entry is chosen again. ShowColour can therefore refill the list without coming back
  // here.
  connect(colour_, &QComboBox::activated, this, [this](int index) {
    if (colour_->itemText(index) != kCustomColour) {
      std::string why;
      if (const auto chosen = core::ParseOverlayColour(colour_->itemText(index).toStdString(), why)) SetColour(*chosen);
      return;
    }
    const core::Colour now = settings_.overlay;
    const QColor picked = QColorDialog::getColor(QColor(core::RedOf(now), core::GreenOf(now), core::BlueOf(now)), this,
                                                 "colour the fluorescence is added in", QColorDialog::DontUseNativeDialog);
    if (picked.isValid()) {
      SetColour(core::MakeColour(std::uint8_t(picked.red()), std::uint8_t(picked.green()), std::uint8_t(picked.blue())));
    } else {
      ShowColour();  // cancelled: the colour in use stays chosen
    }
  });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setAutoDefault(false);  // Enter in a box takes its number, never closes
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Starts in the state without a pair. It has to come last, since Fill and ShowColour use the
  // widgets made above.
  ShowPair(nullptr, nullptr, settings_);
}

void TDisplayForm::keyPressEvent(QKeyEvent* event) {
  // No button is the default: Enter has done its work in the box that had it (a number taken), and goes no further.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return event->accept();
  QDialog::keyPressEvent(event);
}

void TDisplayForm::MakeSide(Role role, const QString& title) {
  Side& s = SideOf(role);
  const QString name = role == kTransparent ? "transparent" : "fluorescence";
  s.box = new QGroupBox(title, this);
  s.box->setObjectName(name);
  auto* grid = new QGridLayout(s.box);
  s.about = new QLabel(s.box);
  s.about->setTextFormat(Qt::PlainText);  // a file's own text, never markup
  grid->addWidget(s.about, 0, 0, 1, 3);
  s.histogram = new platform::THistogram(s.box);
  grid->addWidget(s.histogram, 1, 0, 1, 3);
  // Makes one row and hands its box and slider back through the reference parameters. The object
  // name drops the mnemonic mark, so both "&LO" and "L&O" end in LO, as in transparentLO.
  const auto end = [&](const QString& label, int row, QDoubleSpinBox*& spin, QSlider*& slider) {
    auto* caption = new QLabel(label, s.box);
    spin = new QDoubleSpinBox(s.box);
    spin->setObjectName(name + caption->text().remove('&'));
    spin->setKeyboardTracking(false);  // a number typed is taken on Enter, not digit by digit
    caption->setBuddy(spin);
    slider = new QSlider(Qt::Horizontal, s.box);
    grid->addWidget(caption, row, 0);
    grid->addWidget(spin, row, 1);
    grid->addWidget(slider, row, 2);
  };
  // The two sides use different letters, so that each Alt key reaches one box only.
  end(role == kTransparent ? "&LO" : "L&O", 2, s.lo, s.loSlider);
  end(role == kTransparent ? "&HI" : "H&I", 3, s.hi, s.hiSlider);
  connect(s.lo, &QDoubleSpinBox::valueChanged, this, [this, role](double v) { SetLo(role, v); });
  connect(s.hi, &QDoubleSpinBox::valueChanged, this, [this, role](double v) { SetHi(role, v); });
  // The position is turned into a value when the signal arrives, with the span of the picture
  // shown then, so these connections stay right after Fill changes the span.
  connect(s.loSlider, &QSlider::valueChanged, this, [this, role](int at) { SetLo(role, ValueAt(SideOf(role), at)); });
  connect(s.hiSlider, &QSlider::valueChanged, this, [this, role](int at) { SetHi(role, ValueAt(SideOf(role), at)); });

  auto* presets = new QHBoxLayout;
  const auto preset = [&](const std::string& spec) {
    auto* button = new QPushButton(QString::fromStdString(spec), s.box);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, role, spec] { SetRange(role, spec); });
    presets->addWidget(button);
    return button;
  };
  s.automatic = preset("auto");
  for (int bits : kBitsOffered) s.bits.push_back(preset("bits:" + std::to_string(bits)));
  s.full = preset("full");
  presets->addStretch();
  grid->addLayout(presets, 4, 0, 1, 3);
  grid->setColumnStretch(2, 1);
}

void TDisplayForm::ShowPair(const platform::PictureValues* transparent, const platform::PictureValues* fluorescence,
                            const platform::DisplaySettings& shown) {
  // Set before the sides are filled, because ShowEnds reads the range of each side from settings_
  // for the tool tip.
  settings_ = shown;
  Fill(kTransparent, transparent);
  Fill(kFluorescence, fluorescence);
  ShowColour();
  // Testing one picture is enough as long as callers pass both or neither, as
  // TAddForm::ShowInDisplayForm does.
  colour_->setEnabled(transparent != nullptr);
}

void TDisplayForm::Fill(Role role, const platform::PictureValues* values) {
  Side& s = SideOf(role);
  s.values = values ? *values : platform::PictureValues();
  const platform::PictureValues& v = s.values;
  s.box->setEnabled(v.mappable);
  if (values == nullptr) {
    s.about->setText("no pair composed");
  } else if (!v.mappable) {
    s.about->setText("shown as read: display ranges are for TIFF pages");
  } else {
    s.about->setText(QString::fromStdString(v.description));
  }
  s.histogram->SetCounts(v.bins.counts, v.bins.lowest, v.bins.highest);
  const bool whole = !v.isFloat;
  const bool unsigned16 = whole && v.type == core::SampleType{16, false};
  for (QPushButton* b : s.bits) b->setVisible(unsigned16);  // for 8-bit samples bits:8 is full
  s.full->setEnabled(whole);

  // The spin boxes take what mirvane-batch takes; the sliders span the values the picture has.
  // Floating-point values reach as far as ten times their largest size: a box
  // as wide as every float's text would not fit a screen.
  const double reach = 10 * std::max({std::abs(v.bins.lowest), std::abs(v.bins.highest), std::abs(v.lo), std::abs(v.hi), 1.0});
  const double lowest = whole ? double(v.type.Lowest()) : -reach, highest = whole ? double(v.type.Highest()) : reach;
  // A picture of one single value has a span of 0, whose logarithm is not finite; the small floor
  // keeps the next line defined.
  const double span = std::max(v.bins.highest - v.bins.lowest, 1e-30);
  // Gives the box a step of about a thousandth of the span or finer: a span of 250 has
  // floor(log10) 2, so 1 decimal and a step of 0.1; a span of 0.02 has -2, so 5 decimals. From
  // 1000 upwards none are left.
  const int decimals = whole ? 0 : std::clamp(int(3 - std::floor(std::log10(span))), 0, 12);
  s.step = std::pow(10.0, -decimals);
  for (QDoubleSpinBox* spin : {s.lo, s.hi}) {
    // New decimals or limits can alter the value held, and the signal for that would reach SetLo
    // or SetHi as if the user had made a change.
    const QSignalBlocker quiet(spin);
    // Comes before setRange, which rounds its limits to the decimals in force.
    spin->setDecimals(decimals);
    spin->setRange(lowest, highest);
    spin->setSingleStep(s.step);
  }
  // Samples of 8 bits get the whole range of their type. Others get the span of their values,
  // widened to hold the range shown: values 100 to 3000 with the range 0:4095 give 0 to 4095.
  if (whole && v.type.bits == 8) {
    s.sliderLow = double(v.type.Lowest()), s.sliderHigh = double(v.type.Highest());
  } else {
    s.sliderLow = std::min(v.bins.lowest, v.lo), s.sliderHigh = std::max(v.bins.highest, v.hi);
  }
  for (QSlider* slider : {s.loSlider, s.hiSlider}) {
    const QSignalBlocker quiet(slider);
    slider->setRange(whole ? int(s.sliderLow) : 0, whole ? int(s.sliderHigh) : kFloatSteps);
  }
  ShowEnds(role, v.lo, v.hi);
}

void TDisplayForm::ShowEnds(Role role, double lo, double hi) {
  Side& s = SideOf(role);
  // Kept as given, before the boxes round them to their decimals. SetLo and SetHi take the end
  // that was not touched from here.
  s.values.lo = lo, s.values.hi = hi;
  // Unblocked, each setValue would call SetLo or SetHi, and so SetRange and this method again,
  // while only some of the controls hold the new ends.
  for (QWidget* w : std::initializer_list<QWidget*>{s.lo, s.hi, s.loSlider, s.hiSlider}) w->blockSignals(true);
  s.lo->setValue(lo);
  s.hi->setValue(hi);
  s.loSlider->setValue(SliderAt(s, lo));
  s.hiSlider->setValue(SliderAt(s, hi));
  for (QWidget* w : std::initializer_list<QWidget*>{s.lo, s.hi, s.loSlider, s.hiSlider}) w->blockSignals(false);
  s.histogram->SetRange(lo, hi);
  const auto& spec = SpecOf(role);
  s.box->setToolTip(QString::fromStdString((spec ? spec->Text() : "default") + ": " + core::NumberText(lo) + ":" + core::NumberText(hi)));
}

int TDisplayForm::SliderAt(const Side& s, double value) const {
  // For whole numbers the position is the value itself, held within the slider's ends.
  if (!s.values.isFloat) return int(std::clamp(value, s.sliderLow, s.sliderHigh));
  const double span = s.sliderHigh - s.sliderLow;
  // The inverse of ValueAt, to the nearest position; values outside the span go to the nearer end.
  // An empty span gives 0 instead of a division by zero.
  return span > 0 ? int(std::lround(std::clamp((value - s.sliderLow) / span, 0.0, 1.0) * kFloatSteps)) : 0;
}

double TDisplayForm::ValueAt(const Side& s, int position) const {
  if (!s.values.isFloat) return position;
  return s.sliderLow + (s.sliderHigh - s.sliderLow) * position / kFloatSteps;
}

void TDisplayForm::SetLo(Role role, double lo) {
  const Side& s = SideOf(role);
  if (!s.values.isFloat) lo = std::round(lo);
  double hi = s.values.hi;
  if (hi <= lo) {  // the other end moves, by the least step shown: a range is never empty
    // At the top of the type there is no room above, so lo gives way instead: with unsigned 16-bit
    // samples, 65535 becomes the range 65534:65535. Elsewhere hi moves: 4000 set over 100:4000
    // gives 4000:4001.
    if (!s.values.isFloat && lo >= double(s.values.type.Highest())) lo = double(s.values.type.Highest()) - s.step;
    hi = lo + s.step;
  }
  SetRange(role, core::NumberText(lo) + ":" + core::NumberText(hi));
}

void TDisplayForm::SetHi(Role role, double hi) {
  const Side& s = SideOf(role);
  if (!s.values.isFloat) hi = std::round(hi);
  double lo = s.values.lo;
  if (lo >= hi) {
    // The mirror of SetLo: for unsigned samples, 0 becomes the range 0:1, while 100 set over
    // 100:4000 gives 99:100.
    if (!s.values.isFloat && hi <= double(s.values.type.Lowest())) hi = double(s.values.type.Lowest()) + s.step;
    lo = hi - s.step;
  }
  SetRange(role, core::NumberText(lo) + ":" + core::NumberText(hi));
}

void TDisplayForm::SetRange(Role role, const std::string& text) {
  std::string why;
  const auto spec = core::RangeSpec::Parse(text, why);
  const platform::PictureValues& v = SideOf(role).values;
  // A refused text leaves settings and controls untouched and reports nothing. The check against
  // the sample type applies to whole-number samples only.
  if (!spec || (!v.isFloat && !core::RangeRefusal(*spec, v.type).empty())) return;  // the controls offer none such
  // Stored before ShowEnds, whose tool tip shows the text of the new range.
  SpecOf(role) = spec;
  if (spec->kind == core::RangeSpec::Kind::kFixed) ShowEnds(role, double(spec->fixed.lo), double(spec->fixed.hi));
  if (spec->kind == core::RangeSpec::Kind::kDecimal) ShowEnds(role, spec->decimalLo, spec->decimalHi);
  Changed();
}

void TDisplayForm::SetColour(core::Colour colour) {
  settings_.overlay = colour;
  ShowColour();
  Changed();
}

// Builds the list anew each time, so at most one #RRGGBB entry exists, the colour in use, and it
// goes once a named colour is chosen.
void TDisplayForm::ShowColour() {
  const QSignalBlocker quiet(colour_);
  colour_->clear();
  for (const char* name : kNamedColours) colour_->addItem(name);
  const QString now = QString::fromStdString(core::OverlayColourText(settings_.overlay));
  if (colour_->findText(now) < 0) colour_->addItem(now);  // a colour of its own, as #RRGGBB
  colour_->addItem(kCustomColour);
  colour_->setCurrentIndex(colour_->findText(now));
}

void TDisplayForm::Changed() {
  // OnChange may be empty, as it is until the owner sets it after construction; calling an empty
  // std::function would throw.
  if (OnChange) OnChange(settings_);
}

}  // namespace MirvaneUnit
