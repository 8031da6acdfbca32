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

// A scroll box: a sunken frame that shows scroll bars when its content is larger.
class TScrollBox : public QScrollArea {
 public:
  explicit TScrollBox(QWidget* parent);
};

class TMenuItem : public QAction {
 public:
  TMenuItem(QObject* parent, const std::string& caption) : QAction(QString::fromStdString(caption), parent) {}
};

class TPopupMenu : public QMenu {
 public:
  explicit TPopupMenu(QWidget* parent) : QMenu(parent) {}
};

// An image area: shows its picture unscaled at its top-left corner and sizes
// itself to every picture whose width and height are both above 0. Only the
// exposed part is drawn, straight from the picture's raster.
class TImage : public QWidget {
 public:
  TImage(QWidget* parent, int width, int height);

  TPicture& Picture() { return picture_; }
  // A right click on the image area opens this menu at the mouse pointer.
  void SetPopupMenu(TPopupMenu* menu) { popup_ = menu; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void PictureChanged();

  TPicture picture_;
  TPopupMenu* popup_ = nullptr;
};

}  // namespace platform
