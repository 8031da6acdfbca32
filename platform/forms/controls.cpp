#include "platform/forms/controls.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

namespace platform {

int Scaled(int pixels) {
  static const double factor = [] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
  }();
  return int(std::lround(pixels * factor));
}

void SetBounds(QWidget* control, int left, int top, int width, int height) {
  control->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
}

TForm::TForm(const std::string& caption, int outerWidth, int outerHeight)
    : outerWidth_(Scaled(outerWidth)), outerHeight_(Scaled(outerHeight)) {
  setWindowTitle(QString::fromStdString(caption));
  resize(outerWidth_, outerHeight_);
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_) return;
  placed_ = true;
  // The size given is the outer size, frame included, as far as the window manager tells it.
  const QSize frame = frameGeometry().size() - geometry().size();
  resize(std::max(1, outerWidth_ - frame.width()), std::max(1, outerHeight_ - frame.height()));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  move(screen.x() + std::max(0, (screen.width() - outerWidth_) / 2),
       screen.y() + std::max(0, (screen.height() - outerHeight_) / 2));
}

TButton::TButton(QWidget* parent, const std::string& caption) : QPushButton(QString::fromStdString(caption), parent) {
  setAutoDefault(true);  // Enter presses the focused button, as space does
}

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setWidgetResizable(false);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

TImage::TImage(QWidget* parent, int width, int height) : QWidget(parent) {
  resize(Scaled(width), Scaled(height));
  picture_.OnChange = [this] { PictureChanged(); };
}

void TImage::PictureChanged() {
  if (picture_.Width() > 0 && picture_.Height() > 0) resize(picture_.Width(), picture_.Height());
  update();
}

void TImage::paintEvent(QPaintEvent* event) {
  const TGraphic* graphic = picture_.Graphic();
  if (graphic == nullptr) return;
  const QRect exposed = event->rect() & QRect(0, 0, graphic->Width(), graphic->Height());
  if (exposed.isEmpty()) return;
  QPainter painter(this);
  painter.drawImage(exposed.topLeft(), graphic->Render(exposed));
}

void TImage::contextMenuEvent(QContextMenuEvent* event) {
  // Only the mouse opens it: an image area never takes the keyboard focus.
  if (popup_ == nullptr || event->reason() != QContextMenuEvent::Mouse) return QWidget::contextMenuEvent(event);
  popup_->popup(event->globalPos());
}

}  // namespace platform
