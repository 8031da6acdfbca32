#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

namespace platform {

// A picture's values counted, as a histogram over their span: each bin's
// bar by the logarithm of its count (so that a few bright pixels still
// show beside a dark background), and the display range over it, the line
// from (LO, black) to (HI, white) that the values are mapped by.
class THistogram : public QWidget {
 public:
  explicit THistogram(QWidget* parent);

  // Bins of equal width from `lowest` to `highest`; none: nothing to show.
  void SetCounts(std::vector<std::uint64_t> bins, double lowest, double highest);
  void SetRange(double lo, double hi);
  QSize sizeHint() const override { return {256, 80}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<std::uint64_t> bins_;
  double lowest_ = 0, highest_ = 1, lo_ = 0, hi_ = 1;
};

}  // namespace platform
