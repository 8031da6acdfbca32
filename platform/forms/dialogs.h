#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QFileDialog;

namespace platform {

// The open dialog for pictures: Qt's own file dialog (never a native one, so
// it behaves alike everywhere), every registered picture kind in its file-type
// list, a preview of the selected picture with its size. The file-type entry
// and the folder of the last confirmed showing are chosen again next time.
class TOpenPictureDialog {
 public:
  explicit TOpenPictureDialog(QWidget* owner) : owner_(owner) {}

  std::string FileName;    // preset before, the chosen full path after a confirmed Execute
  std::string Title;
  std::string DefaultExt;  // added to a name typed without an extension

  // Shows the dialog modally; true when the user confirmed a name. A name of a
  // file that does not exist is accepted.
  bool Execute();

 private:
  QWidget* owner_;
  int filterIndex_ = 0;
  std::string folder_;
};

// The save dialog. Filter is "description|pattern|description|pattern...";
// the first entry is selected. Only the options listed exist.
class TSaveDialog {
 public:
  explicit TSaveDialog(QWidget* owner) : owner_(owner) {}

  enum TOpenOption { ofOverwritePrompt = 1, ofHideReadOnly = 2, ofEnableSizing = 4 };

  std::string Title;
  std::string Filter;
  std::string FileName;  // preset before, the chosen full path after a confirmed Execute
  std::string DefaultExt;
  int Options = ofHideReadOnly | ofEnableSizing;

  bool Execute();

 private:
  QWidget* owner_;
};

enum TMsgDlgType { mtError };
enum TMsgDlgBtn { mbOK };

// A modal message box centred on the screen: for mtError the caption "Error"
// and the error icon, with the OK button as its default and cancel button.
void MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons, int helpContext);

// Which channel of a file a picture is: a modal list of its channels by
// number and name ("0 DIC", "1 GFP"; names as plain text), `selected` chosen
// at first; the chosen number, nothing when cancelled.
std::optional<std::uint32_t> AskChannel(QWidget* owner, const std::string& title, const std::vector<std::string>& names,
                                        std::uint32_t selected);

// Adds a preview of the selected file beside the file list of a Qt file dialog.
void AddPicturePreview(QFileDialog& dialog);

}  // namespace platform
