/*
 * Draws bin counts as log-scaled bars in a framed box, with a rising line and two dashed verticals
 * marking a range; the setters only store values and request a repaint, so they may be called in
 * either order.
 */
#include "platform/forms/histogram.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace platform {

THistogram::THistogram(QWidget* parent) : QWidget(parent) {
  setMinimumSize(128, 64);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void THistogram::SetCounts(std::vector<std::uint64_t> bins, double lowest, double highest) {
  bins_ = std::move(bins);
  lowest_ = lowest, highest_ = highest;
  update();
}

void THistogram::SetRange(double lo, double hi) {
  lo_ = lo, hi_ = hi;
  update();
}

void THistogram::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillRect(rect(), palette().base());
  painter.setPen(palette().mid().color());
  painter.drawRect(area);
  // Without bins max_element would give end(), which must not be dereferenced; the empty frame
  // stays.
  if (bins_.empty()) return;
  // Range marks outside the span are cut off at the frame.
  painter.setClipRect(area);
  // Logarithms keep small counts visible: beside a peak of 99, a count of 9 gets half the height,
  // ln 10 / ln 100.
  const double most = std::log1p(double(*std::max_element(bins_.begin(), bins_.end())));
  const double barWidth = area.width() / double(bins_.size());
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().text());
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    if (bins_[i] == 0) continue;
    const double h = most > 0 ? std::log1p(double(bins_[i])) / most * area.height() : 0;
    // With more bins than pixels, bars overlap rather than thin out below one pixel.
    painter.drawRect(QRectF(area.left() + double(i) * barWidth, area.bottom() - h, std::max(barWidth, 1.0), h));
  }
  // Where a value lies across the span; one value alone lies in the middle.
  const double span = highest_ - lowest_;
  const auto x = [&](double v) { return area.left() + (span > 0 ? (v - lowest_) / span : 0.5) * area.width(); };
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 120, 215), 1.5));
  painter.drawLine(QPointF(x(lo_), area.bottom()), QPointF(x(hi_), area.top()));
  painter.setPen(QPen(QColor(0, 120, 215), 1, Qt::DashLine));
  painter.drawLine(QPointF(x(lo_), area.top()), QPointF(x(lo_), area.bottom()));
  painter.drawLine(QPointF(x(hi_), area.top()), QPointF(x(hi_), area.bottom()));
}

}  // namespace platform
