#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/latest_work.h"
#include "platform/graphics/pair_display.h"
#include "platform/program/picture_options.h"
#include "ui/command_line.h"
#include "ui/display_form.h"

// The window unit: the one window, its commands, and the routines they share.
namespace MirvaneUnit {

class TAddForm : public platform::TForm {
 public:
  TAddForm();

  // The window's components, in declared order; the window owns them.
  platform::TButton* Button1;
  platform::TPopupMenu* PopupMenu2;
  platform::TMenuItem* copypicturetoclibboard1;
  platform::TMenuItem* savepicturetofile1;
  platform::TMenuItem* displayrangeandcolour1;
  platform::TOpenPictureDialog OpenPictureDialog1{this};
  platform::TScrollBox* ScrollBox1;
  platform::TImage* Image1;
  platform::TScrollBox* ScrollBox2;
  platform::TImage* Image2;
  platform::TBitBtn* BitBtn1;

  // "load files": asks for the transparent and the fluorescence picture and composes them.
  void Button1Click(QObject* Sender);
  // Takes the start's options for every load of the run, and runs "load
  // files" once the window shows, with the pictures given on the command
  // line as the answers to its first questions; the rest are asked.
  void LoadAtStart(const Start& Given);
  void copypicturetoclibboard1Click(QObject* Sender);
  void savepicturetofile1Click(QObject* Sender);
  // Opens the display dialog beside the window: each change of a range or
  // the colour draws the pair again from what was read, off this thread.
  void displayrangeandcolour1Click(QObject* Sender);
  // "save file": offers the suggested name and saves the composition.
  void BitBtn1Click(QObject* Sender);

  // How the pictures are read and composed: the start's options, for every
  // load of the run, then as the display dialog last set them.
  platform::PictureOptions Settings;
  // The display dialog, once opened.
  TDisplayForm* DisplayForm = nullptr;
  // Waits until the pair is drawn as last asked (a test, a benchmark).
  void WaitForDrawing() { redraw_.Wait(); }

 private:
  // Adds the red of Image2's picture into Image1's, under the busy cursor.
  void CombinePictures();
  // One question of "load files": a picture given on the command line, or
  // the open dialog, and for a TIFF file of several channels which channel
  // (`Preselected` chosen at first). True with the chosen path in FileName
  // when confirmed, and the channel it is (none: the file's first page).
  bool AskPicture(const std::string& Title, std::uint32_t Preselected, std::string& FileName, std::optional<std::uint32_t>& Channel);
  // A picture given on the command line, and its channel.
  struct Given {
    std::string path;
    std::optional<std::uint32_t> channel;
  };
  std::deque<Given> given_;

  // Zoom keys for the image areas (Ctrl+0, Ctrl+1, Ctrl+plus, Ctrl+minus).
  void AddZoomKeys();
  // A picture of the pair shown is about to be replaced: its drawing stops,
  // what was kept to draw it goes.
  void ReplacingPair();
  // How the pair is shown, as Settings say.
  platform::DisplaySettings Shown() const;
  // What a TIFF or PNG file of the upper picture carries: the pixel size and
  // how the pair was made, as mirvane-batch writes them.
  platform::OutputFacts Published() const;
  // Draws the pair again as `shown` says, off this thread; the newest wins.
  void Redraw(const platform::DisplaySettings& shown);
  // The display dialog shows the pair and how it is shown.
  void ShowInDisplayForm();
  platform::PairDisplay display_;
  platform::LatestWork redraw_{this};  // declared last: ends before what it draws
};

extern TAddForm* AddForm;

// Offers a name in the save dialog and writes the picture: JPEG when the
// chosen path contains "JPG" in any letter case, then TIFF or PNG for a path
// ending in ".tif", ".tiff" or ".png" (carrying `Published`), otherwise in
// its own kind. A file that cannot be created or written as TIFF, PNG or its
// own kind is reported in a message box; every other failure propagates.
void SavePicture(std::string Name, QWidget* Owner, platform::TPicture& Picture, const platform::OutputFacts& Published = {});

// Puts the image's picture on the clipboard as a bitmap of its full size.
void CopyPictureToClipboard(platform::TImage* Image);

// The transparent picture's path, then the name "save file" last suggested.
extern std::string BaseFileName;

}  // namespace MirvaneUnit
