#pragma once

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <string>

#include "platform/graphics/picture.h"

namespace platform {

// Layout is given in pixels of a 96 dpi screen; other screens scale it.
int Scaled(int pixels);

// Places a control at (left, top) in its parent's client area with the given size.
void SetBounds(QWidget* control, int left, int top, int width, int height);

// A top-level window of a fixed outer size, centred on the primary screen when first shown.
class TForm : public QWidget {
 public:
  TForm(const std::string& caption, int outerWidth, int outerHeight);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int outerWidth_, outerHeight_;
  bool placed_ = false;
};

class TButton : public QPushButton {
 public:
  TButton(QWidget* parent, const std::string& caption);
};

// A button that could carry a glyph; ours show their caption only.
using TBitBtn = TButton;

class TImage;

// A scroll box: a sunken frame that shows scroll bars when its content is
// larger. Over an image area it zooms: Ctrl and the wheel around the
// pointer, and the steps below for the window's keys.
class TScrollBox : public QScrollArea {
 public:
  explicit TScrollBox(QWidget* parent);

  // The picture as a whole inside the box; 1:1 from the top-left corner;
  // one step larger or smaller around the box's centre.
  void ZoomToFit();
  void ZoomActualSize();
  void ZoomIn();
  void ZoomOut();
  // Zooms to `zoom`, keeping the picture's point under `anchor` (in the box's inner area) in its place.
  void ZoomAround(double zoom, QPoint anchor);

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  TImage* Image() const;
};

class TMenuItem : public QAction {
 public:
  TMenuItem(QObject* parent, const std::string& caption) : QAction(QString::fromStdString(caption), parent) {}
};

class TPopupMenu : public QMenu {
 public:
  explicit TPopupMenu(QWidget* parent) : QMenu(parent) {}
};

// An image area: shows its picture at its top-left corner and sizes itself
// to every picture whose width and height are both above 0. Each new picture
// is shown at 1:1; a zoom changes only the view, never the picture. Only the
// exposed part is drawn: straight from the picture's raster, or, zoomed far
// out, from a reduced copy made once for the picture when first needed.
class TImage : public QWidget {
 public:
  TImage(QWidget* parent, int width, int height);

  TPicture& Picture() { return picture_; }
  // A right click on the image area opens this menu at the mouse pointer.
  void SetPopupMenu(TPopupMenu* menu) { popup_ = menu; }

  // Shown pixels per picture pixel; 1 for a new picture.
  double Zoom() const { return zoom_; }
  // Clamped to what can be shown, never past 32 nor a widget's largest size;
  // a picture without pixels takes none.
  void SetZoom(double zoom);
  bool HasPixels() const { return picture_.Width() > 0 && picture_.Height() > 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void PictureChanged();
  // The picture reduced by `factor` (a power of 2, at least kFirstReduction) in each direction.
  const QImage& Reduced(int factor) const;

  TPicture picture_;
  TPopupMenu* popup_ = nullptr;
  double zoom_ = 1;
  const TGraphic* shown_ = nullptr;  // the graphic the zoom belongs to
  mutable Pixels base_;                   // by kFirstReduction
  mutable QImage baseImage_, reduced_;    // base_ to draw, and by the factor last drawn from
  mutable int reducedFactor_ = 0;
};

}  // namespace platform
