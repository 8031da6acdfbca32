#include "platform/forms/controls.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/forms/image.h"
#include "platform/graphics/box_mean.h"

namespace platform {

namespace {

constexpr double kZoomStep = 1.25;
constexpr double kMaxZoom = 32;
// Drawn straight from the picture down to this zoom: at most 4 picture
// pixels are converted for each one shown. Below it, from a reduced copy.
constexpr double kDirectZoom = 0.5;
// The first reduced copy, made from the picture itself, is smaller by this
// much each way; coarser ones, made from it, by powers of 2 up to the last.
constexpr int kFirstReduction = 4;
constexpr int kCoarsestReduction = 1 << 16;

// The graphic's pixels of `area`, to draw.
QImage RenderedArea(const TGraphic& graphic, const QRect& area) {
  return ToImage(graphic.Render({area.x(), area.y(), area.width(), area.height()}));
}

}  // namespace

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

TImage* TScrollBox::Image() const { return dynamic_cast<TImage*>(widget()); }

void TScrollBox::ZoomAround(double zoom, QPoint anchor) {
  TImage* image = Image();
  if (image == nullptr || !image->HasPixels()) return;
  const double before = image->Zoom();
  const QPointF point = (QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()) + anchor) / before;
  image->SetZoom(zoom);
  const QPointF scroll = point * image->Zoom() - anchor;
  horizontalScrollBar()->setValue(int(std::lround(scroll.x())));
  verticalScrollBar()->setValue(int(std::lround(scroll.y())));
}

void TScrollBox::ZoomToFit() {
  TImage* image = Image();
  if (image == nullptr || !image->HasPixels()) return;
  // The box's inner area without scroll bars, which a fitted picture does not need.
  const QSize inner = size() - QSize(2 * frameWidth(), 2 * frameWidth());
  image->SetZoom(std::min(double(inner.width()) / image->Picture().Width(), double(inner.height()) / image->Picture().Height()));
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
}

void TScrollBox::ZoomActualSize() {
  TImage* image = Image();
  if (image == nullptr || !image->HasPixels()) return;
  image->SetZoom(1);
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
}

void TScrollBox::ZoomIn() {
  if (TImage* image = Image()) ZoomAround(image->Zoom() * kZoomStep, viewport()->rect().center());
}

void TScrollBox::ZoomOut() {
  if (TImage* image = Image()) ZoomAround(image->Zoom() / kZoomStep, viewport()->rect().center());
}

void TScrollBox::wheelEvent(QWheelEvent* event) {
  TImage* image = Image();
  if (!(event->modifiers() & Qt::ControlModifier) || image == nullptr) return QScrollArea::wheelEvent(event);
  event->accept();
  const double notches = event->angleDelta().y() / double(QWheelEvent::DefaultDeltasPerStep);
  if (notches != 0)
    ZoomAround(image->Zoom() * std::pow(kZoomStep, notches), viewport()->mapFrom(this, event->position().toPoint()));
}

TImage::TImage(QWidget* parent, int width, int height) : QWidget(parent) {
  resize(Scaled(width), Scaled(height));
  picture_.OnChange = [this] { PictureChanged(); };
}

void TImage::PictureChanged() {
  baseImage_ = reduced_ = QImage();
  base_ = Pixels();
  reducedFactor_ = 0;
  if (picture_.Graphic() != shown_) zoom_ = 1;  // every picture opens at 1:1
  shown_ = picture_.Graphic();
  if (HasPixels()) SetZoom(zoom_);
  update();
}

void TImage::SetZoom(double zoom) {
  if (!HasPixels()) return;
  // At least one pixel on a side, and no side past what a widget can be
  // (which wins: a picture longer than a widget is shown smaller than 1:1).
  const double smallest = 1.0 / std::min(picture_.Width(), picture_.Height());
  const double largest = std::min(kMaxZoom, double(QWIDGETSIZE_MAX) / std::max(picture_.Width(), picture_.Height()));
  zoom_ = std::min(std::max(zoom, smallest), largest);
  resize(std::max(1, int(std::lround(picture_.Width() * zoom_))), std::max(1, int(std::lround(picture_.Height() * zoom_))));
  update();
}

const QImage& TImage::Reduced(int factor) const {
  const TGraphic& graphic = *picture_.Graphic();
  if (base_.Empty()) {  // the one pass over the whole picture
    base_ = BoxMean([&](const Area& area) { return graphic.Render(area); },
                    Blocks::OfSize(graphic.Width(), kFirstReduction), Blocks::OfSize(graphic.Height(), kFirstReduction));
    baseImage_ = ImageOver(base_);
  }
  if (factor == kFirstReduction) return baseImage_;
  if (reducedFactor_ != factor) {
    const int more = factor / kFirstReduction;
    reduced_ = ToImage(BoxMean([&](const Area& area) { return base_.Copy(area); }, Blocks::OfSize(base_.Width(), more),
                               Blocks::OfSize(base_.Height(), more)));
    reducedFactor_ = factor;
  }
  return reduced_;
}

void TImage::paintEvent(QPaintEvent* event) {
  const std::unique_lock pixels(picture_.PixelsLock());  // no band is being written while they are read
  const TGraphic* graphic = picture_.Graphic();
  if (graphic == nullptr) return;
  const QRect exposed = event->rect() & rect();
  if (exposed.isEmpty()) return;
  QPainter painter(this);
  if (zoom_ == 1) {
    const QRect area = exposed & QRect(0, 0, graphic->Width(), graphic->Height());
    if (!area.isEmpty()) painter.drawImage(area.topLeft(), RenderedArea(*graphic, area));
    return;
  }
  // The picture's pixels under the exposed part, whole.
  const QRect source = QRectF(exposed.x() / zoom_, exposed.y() / zoom_, exposed.width() / zoom_, exposed.height() / zoom_)
                           .toAlignedRect() &
                       QRect(0, 0, graphic->Width(), graphic->Height());
  if (source.isEmpty()) return;
  const QRectF target(source.x() * zoom_, source.y() * zoom_, source.width() * zoom_, source.height() * zoom_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1);  // a zoom in shows the pixels as squares
  if (zoom_ >= kDirectZoom) return painter.drawImage(target, RenderedArea(*graphic, source));
  // The coarsest copy that still has a pixel for each one shown; the first, by 4, is drawn a little enlarged.
  const int factor = std::clamp(1 << int(std::floor(std::log2(1 / zoom_))), kFirstReduction, kCoarsestReduction);
  const QImage& reduced = Reduced(factor);
  const QRectF part(source.x() / double(factor), source.y() / double(factor), source.width() / double(factor),
                    source.height() / double(factor));
  painter.drawImage(target, reduced, part);
}

void TImage::contextMenuEvent(QContextMenuEvent* event) {
  // Only the mouse opens it: an image area never takes the keyboard focus.
  if (popup_ == nullptr || event->reason() != QContextMenuEvent::Mouse) return QWidget::contextMenuEvent(event);
  popup_->popup(event->globalPos());
}

}  // namespace platform
