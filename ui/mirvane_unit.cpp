#include "ui/mirvane_unit.h"

#include <QCursor>
#include <QPainter>
#include <QShortcut>
#include <QTimer>

#include "core/save_name.h"
#include "platform/exceptions.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/application.h"
#include "platform/graphics/tiff.h"
#include "platform/program/cpus.h"

namespace MirvaneUnit {

TAddForm* AddForm = nullptr;
std::string BaseFileName;

namespace {

// The window's own icon: 32 x 32 in a few plain colours, red over green.
QIcon FormIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(QColor(0, 128, 0));
  QPainter painter(&pixmap);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 0, 0));
  painter.drawEllipse(8, 8, 16, 16);
  painter.setBrush(QColor(255, 255, 0));
  painter.drawEllipse(13, 13, 6, 6);
  return QIcon(pixmap);
}

// The pair kept to be drawn again, let go where its composition fails.
class KeptWhileComposing {
 public:
  explicit KeptWhileComposing(platform::PairDisplay& display) : display_(display) {}
  ~KeptWhileComposing() {
    if (!composed_) display_.Forget();
  }
  KeptWhileComposing(const KeptWhileComposing&) = delete;
  KeptWhileComposing& operator=(const KeptWhileComposing&) = delete;
  void Composed() { composed_ = true; }

 private:
  platform::PairDisplay& display_;
  bool composed_ = false;
};

}  // namespace

TAddForm::TAddForm() : TForm("Add red of fluorescence to green tranparent picture", 853, 701) {
  using namespace platform;
  QFont font("MS Sans Serif");  // fontconfig picks the closest sans-serif where it is missing
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  setFont(font);
  setWindowIcon(FormIcon());

  Button1 = new TButton(this, "load files");
  SetBounds(Button1, 768, 272, 65, 41);

  PopupMenu2 = new TPopupMenu(this);
  copypicturetoclibboard1 = new TMenuItem(PopupMenu2, "&copy picture to clipboard");
  savepicturetofile1 = new TMenuItem(PopupMenu2, "&save picture to file");
  displayrangeandcolour1 = new TMenuItem(PopupMenu2, "&display range and colour");
  displayrangeandcolour1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  PopupMenu2->addAction(copypicturetoclibboard1);
  PopupMenu2->addAction(savepicturetofile1);
  PopupMenu2->addAction(displayrangeandcolour1);
  addAction(displayrangeandcolour1);  // its key works in the window, not only in the open menu

  OpenPictureDialog1.DefaultExt = "bmp";

  ScrollBox1 = new TScrollBox(this);
  SetBounds(ScrollBox1, 8, 8, 745, 369);
  Image1 = new TImage(nullptr, 817, 369);
  ScrollBox1->setWidget(Image1);
  Image1->SetPopupMenu(PopupMenu2);

  ScrollBox2 = new TScrollBox(this);
  SetBounds(ScrollBox2, 8, 384, 745, 281);
  Image2 = new TImage(nullptr, 801, 293);
  ScrollBox2->setWidget(Image2);

  BitBtn1 = new TBitBtn(this, "save file");
  SetBounds(BitBtn1, 768, 336, 65, 41);
  BitBtn1->setEnabled(false);

  // Only the buttons take the focus, in tab order: "load files", then "save file".
  ScrollBox1->setFocusPolicy(Qt::NoFocus);
  ScrollBox2->setFocusPolicy(Qt::NoFocus);
  setTabOrder(Button1, BitBtn1);
  Button1->setFocus();

  AddZoomKeys();

  OnClick(Button1, [this] { Button1Click(Button1); });
  OnClick(BitBtn1, [this] { BitBtn1Click(BitBtn1); });
  OnClick(copypicturetoclibboard1, [this] { copypicturetoclibboard1Click(copypicturetoclibboard1); });
  OnClick(savepicturetofile1, [this] { savepicturetofile1Click(savepicturetofile1); });
  OnClick(displayrangeandcolour1, [this] { displayrangeandcolour1Click(displayrangeandcolour1); });
}

void TAddForm::AddZoomKeys() {
  using platform::TScrollBox;
  // Zoom keys act on the image area under the pointer; the upper one when it is over neither.
  const auto zoomed = [this] {
    return ScrollBox2->rect().contains(ScrollBox2->mapFromGlobal(QCursor::pos())) ? ScrollBox2 : ScrollBox1;
  };
  const std::pair<QKeySequence, void (TScrollBox::*)()> zoomKeys[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_0), &TScrollBox::ZoomToFit},
      {QKeySequence(Qt::CTRL | Qt::Key_1), &TScrollBox::ZoomActualSize},
      {QKeySequence(Qt::CTRL | Qt::Key_Plus), &TScrollBox::ZoomIn},
      {QKeySequence(Qt::CTRL | Qt::Key_Equal), &TScrollBox::ZoomIn},
      {QKeySequence(Qt::CTRL | Qt::Key_Minus), &TScrollBox::ZoomOut},
  };
  for (const auto& [keys, step] : zoomKeys)
    QObject::connect(new QShortcut(keys, this), &QShortcut::activated, this, [zoomed, step = step] { (zoomed()->*step)(); });
}

void TAddForm::Button1Click(QObject*) {
  bool transparentLoaded = false;
  bool fluorescenceLoaded = false;
  BitBtn1->setEnabled(false);

  std::string FileName, FluorescenceFileName;
  std::optional<std::uint32_t> Channel;
  if (AskPicture("transparent microscope image (only bitmap files)", 0, FileName, Channel)) {
    ReplacingPair();
    Image1->Picture().LoadFromFile(FileName, {Settings.transparentRange, platform::decode::PageChoice::Of(Channel)});
    transparentLoaded = true;
    BaseFileName = FileName;
  }

  // The fluorescence is by default the channel after the transparent one of the same file.
  const std::uint32_t next = transparentLoaded && Channel ? *Channel + 1 : 1;
  if (AskPicture("fluorescence microscope image (only bitmap files)", next, FileName, Channel)) {
    ReplacingPair();
    // Only read and shown, never saved: a grey page takes a byte a pixel.
    Image2->Picture().LoadFromFile(FileName, {Settings.fluorescenceRange, platform::decode::PageChoice::Of(Channel), true});
    fluorescenceLoaded = true;
    FluorescenceFileName = FileName;
  }

  if (transparentLoaded && fluorescenceLoaded) {
    display_.Keep(Image1->Picture(), Image2->Picture(), Shown(), BaseFileName, FluorescenceFileName);
    KeptWhileComposing kept(display_);
    CombinePictures();
    kept.Composed();
    BitBtn1->setEnabled(true);
    ShowInDisplayForm();
  } else {  // no pair to draw again: a picture loaded alone keeps no samples
    Image1->Picture().TakeSamples();
    Image2->Picture().TakeSamples();
  }
}

bool TAddForm::AskPicture(const std::string& Title, std::uint32_t Preselected, std::string& FileName,
                          std::optional<std::uint32_t>& Channel) {
  Channel.reset();
  if (!given_.empty()) {  // a picture given at start: its channel is asked as for one picked, unless given too
    FileName = given_.front().path;
    Channel = given_.front().channel;
    given_.pop_front();
    if (Channel) return true;
  } else {
    OpenPictureDialog1.FileName = "*.bmp";
    OpenPictureDialog1.Title = Title;
    if (!OpenPictureDialog1.Execute()) return false;
    FileName = OpenPictureDialog1.FileName;
  }
  if (!platform::IsTiff(FileName)) return true;
  std::vector<std::string> names;
  try {
    const platform::TCursorScope busy(platform::crHourGlass);
    names = platform::TiffChannels(FileName);
  } catch (const platform::Exception&) {  // a file that cannot be read: the load says why
    return true;
  }
  if (names.size() < 2) return true;
  // Cancelling the channel's question is cancelling the picture's.
  const std::string picture = Title.substr(0, Title.find(" ("));
  Channel = platform::AskChannel(this, "channel of the " + picture, names, Preselected % std::uint32_t(names.size()));
  return Channel.has_value();
}

void TAddForm::LoadAtStart(const Start& Given) {
  Settings = Given.picture;
  if (Given.pictures.empty()) return;
  std::vector<TAddForm::Given> answers;
  if (const auto& channels = Settings.channels) {
    answers = {{Given.pictures[0], channels->transparent}, {Given.pictures[0], channels->fluorescence}};
  } else {
    for (const std::string& path : Given.pictures) answers.push_back({path, std::nullopt});
  }
  QTimer::singleShot(0, this, [this, answers] {
    given_.assign(answers.begin(), answers.end());
    platform::TApplication::Instance().Execute([this] { Button1Click(Button1); });
    given_.clear();  // also after a failed load left an answer unused
  });
}

void TAddForm::CombinePictures() {
  const platform::TCursorScope busy(platform::crHourGlass);
  platform::ComposePictures(Image1->Picture(), Image2->Picture(), Settings.overlay);
}

platform::DisplaySettings TAddForm::Shown() const {
  return {Settings.transparentRange, Settings.fluorescenceRange, Settings.overlay};
}

void TAddForm::displayrangeandcolour1Click(QObject*) {
  if (DisplayForm == nullptr) {
    DisplayForm = new TDisplayForm(this);
    DisplayForm->OnChange = [this](const platform::DisplaySettings& shown) {
      Settings.transparentRange = shown.transparent;
      Settings.fluorescenceRange = shown.fluorescence;
      Settings.overlay = shown.overlay;
      platform::TApplication::Instance().Execute([&] { Redraw(shown); });  // from a control's signal: nothing escapes
    };
    ShowInDisplayForm();
  }
  DisplayForm->show();
  DisplayForm->raise();
  DisplayForm->activateWindow();
}

void TAddForm::ReplacingPair() {
  redraw_.Stop();
  if (!display_.Kept()) return;
  display_.Forget();  // before the new pictures are read: never both pairs' samples at once
  ShowInDisplayForm();
}

void TAddForm::ShowInDisplayForm() {
  if (DisplayForm == nullptr) return;
  const bool kept = display_.Kept();
  DisplayForm->ShowPair(kept ? &display_.Transparent() : nullptr, kept ? &display_.Fluorescence() : nullptr, Shown());
}

void TAddForm::Redraw(const platform::DisplaySettings& shown) {
  if (!display_.Kept()) return;
  // The rasters are taken here, where their pixels are unshared: the drawing only writes them.
  platform::TPicture& upper = Image1->Picture();
  platform::TPicture& lower = Image2->Picture();
  const platform::ShownRaster transparent{platform::TCanvas(upper).Raster(), &upper.PixelsLock()};
  const platform::ShownRaster fluorescence{platform::TCanvas(lower).Raster(), &lower.PixelsLock()};
  redraw_.Run([this, transparent, fluorescence, shown](const std::atomic<bool>& stop) {
        display_.Draw(transparent, fluorescence, shown, stop, platform::UsableCpus());
      },
      [this](std::exception_ptr failure) {
        Image1->Picture().Changed();
        Image2->Picture().Changed();
        ShowInDisplayForm();
        if (failure) platform::TApplication::Instance().HandleException(failure);
      });
}

platform::OutputFacts TAddForm::Published() const {
  // A picture shown alone was not composed: only what made the file is said.
  if (!display_.Kept()) return {0, 0, {{"software", platform::Software()}}};
  return platform::PublishedFacts(display_.Made(), display_.TransparentPixelSize());
}

void TAddForm::BitBtn1Click(QObject*) {
  redraw_.Wait();  // what is saved is what the last change shows
  BaseFileName = core::SuggestSaveName(BaseFileName);
  SavePicture(BaseFileName, this, Image1->Picture(), Published());
}

void TAddForm::copypicturetoclibboard1Click(QObject*) {
  redraw_.Wait();
  CopyPictureToClipboard(Image1);
}

void TAddForm::savepicturetofile1Click(QObject*) {
  redraw_.Wait();
  SavePicture("", this, Image1->Picture(), Published());
}

void SavePicture(std::string Name, QWidget* Owner, platform::TPicture& Picture, const platform::OutputFacts& Published) {
  using namespace platform;
  Name = core::CutAtFirstDot(Name);
  TSaveDialog SaveDialog(Owner);
  SaveDialog.Title = "save composition of both pictures";
  SaveDialog.Filter = "bitmap file (*.bmp)|*.BMP|jpeg file (*.jpg)|*.JPG";
  SaveDialog.FileName = Name;
  SaveDialog.DefaultExt = "bmp";
  SaveDialog.Options = TSaveDialog::ofOverwritePrompt;
  if (!SaveDialog.Execute()) return;
  const std::string path = SaveDialog.FileName;
  // With nothing to save the user is told so; nothing is written.
  if (Picture.Graphic() == nullptr) throw NothingToSave();
  const core::OutputKind kind = core::OutputKindOf(path);
  if (kind == core::OutputKind::kJpeg) {
    SaveAsJpeg(Picture, path);  // from a copy: the picture shown never changes, whatever its kind
    return;
  }
  try {
    if (kind == core::OutputKind::kBmp) {
      Picture.SaveToFile(path);
    } else {  // TIFF or PNG, as mirvane-batch writes them, from a copy
      const TBitmap bitmap = Picture.BitmapCopy();
      if (bitmap.Empty()) throw NothingToSave();
      SavePublished(bitmap.Raster(), path, kind, Published);
    }
  } catch (const EStreamError&) {  // the file cannot be created, or not written completely
    MessageDlg("I/O-error on file " + path, mtError, {mbOK}, 0);
  }
}

void CopyPictureToClipboard(platform::TImage* Image) {
  const platform::TBitmap bitmap = Image->Picture().BitmapCopy();
  if (bitmap.Empty()) throw platform::EInvalidOperation("There is no picture to copy");
  platform::Clipboard.Assign(bitmap);
}

}  // namespace MirvaneUnit
