#include "platform/forms/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <functional>
#include <vector>

#include "core/text.h"
#include "platform/decode/helper.h"
#include "platform/decode/limits.h"
#include "platform/exceptions.h"
#include "platform/forms/image.h"
#include "platform/graphics/limits.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/picture_kinds.h"

namespace platform {

namespace {

// Each entry as the user sees it, and the patterns Qt filters by (Qt splits
// patterns at blanks, the list shows them joined by ";").
const std::vector<FileType> kPictureTypes = PictureFileTypes();

constexpr int kPreviewSide = 160;

// Qt filters by the patterns inside the parentheses of each name filter; the
// list then shows the entries' own descriptions instead.
void SetFileTypes(QFileDialog& dialog, const std::vector<FileType>& types, int selected) {
  QStringList filters;
  for (const auto& type : types) filters << QString::fromStdString(type.filter);
  dialog.setNameFilters(filters);
  if (auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo"))
    for (int i = 0; i < combo->count() && i < int(types.size()); ++i) combo->setItemText(i, QString::fromStdString(types[i].shown));
  dialog.selectNameFilter(filters.value(selected));
}

int SelectedFileType(const QFileDialog& dialog) {
  const auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo");
  return combo ? std::max(0, combo->currentIndex()) : 0;
}

// "description|pattern|..." as the entries of a file-type list.
std::vector<FileType> ParseFilter(const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(filter.substr(start, bar - start));
  parts.push_back(filter.substr(start));
  std::vector<FileType> types;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns = parts[i + 1];
    for (char& c : patterns)
      if (c == ';') c = ' ';
    types.push_back({parts[i], parts[i] + " (" + patterns + ")"});
  }
  return types;
}

// Qt's own widget dialog (never a native one), reading what is typed in its
// name field as the user means it: a pattern with "*" or "?" filters the list
// and the dialog stays open; any other text, quotes and all, is one name.
class FileDialog : public QFileDialog {
 public:
  FileDialog(QWidget* owner, const std::string& title) : QFileDialog(owner, QString::fromStdString(title)) {
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);  // asked below, for the file actually chosen
    setFileMode(QFileDialog::AnyFile);  // a typed name of a missing file is accepted
  }

  // The extension a name typed without one gets ("" for none).
  std::function<QString()> Extension;
  bool ConfirmOverwrite = false;
  // The full path of the confirmed file.
  QString Chosen;

 protected:
  void accept() override {
    auto* edit = findChild<QLineEdit*>("fileNameEdit");
    const QString typed = edit ? edit->text() : QString();
    if (typed.isEmpty()) return;
    if (typed.contains(u'*') || typed.contains(u'?')) {
      if (auto* model = findChild<QFileSystemModel*>()) model->setNameFilters(typed.split(u' ', Qt::SkipEmptyParts));
      return;
    }
    // Without "." or ".." segments, as "save file" cuts the name at its first "."; links stay as typed.
    QString path = QDir::cleanPath(directory().absoluteFilePath(typed));
    if (QFileInfo(path).isDir()) {  // a folder typed is entered, as Qt's own dialog does
      setDirectory(path);
      edit->clear();
      return;
    }
    const QString extension = Extension ? Extension() : QString();
    if (QFileInfo(path).suffix().isEmpty() && !extension.isEmpty()) path += u'.' + extension;
    if (ConfirmOverwrite && QFileInfo::exists(path) && !ReplaceConfirmed(path)) return;
    Chosen = path;
    QDialog::accept();
  }

 private:
  bool ReplaceConfirmed(const QString& path) {
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QString("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
};

// The extension of a file-type entry's first pattern, in lower case: "jpg" for "(*.JPG)".
QString PatternExtension(const std::string& filter) {
  const auto dot = filter.find("*.");
  if (dot == std::string::npos) return {};
  const auto end = filter.find_first_of(" ;)", dot);
  return QString::fromStdString(core::AsciiLowerCase(filter.substr(dot + 2, end - dot - 2)));
}

}  // namespace

void AddPicturePreview(QFileDialog& dialog) {
  auto* panel = new QWidget(&dialog);
  auto* image = new QLabel(panel);
  auto* size = new QLabel(panel);
  image->setObjectName("previewImage");
  size->setObjectName("previewSize");
  image->setFixedSize(kPreviewSide, kPreviewSide);
  image->setAlignment(Qt::AlignCenter);
  image->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  size->setAlignment(Qt::AlignCenter);
  auto* column = new QVBoxLayout(panel);
  column->addWidget(image);
  column->addWidget(size);
  column->addStretch();
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1);
  QObject::connect(&dialog, &QFileDialog::currentChanged, panel, [image, size](const QString& path) {
    image->clear();
    size->clear();
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > limits::kMaxPreviewFileBytes) return;
    TPicture picture;
    try {
      const decode::TimeLimit quick(decode::limits::kPreviewTimeLimit);  // browsing never stalls on a slow file
      picture.LoadFromFile(path.toStdString());
    } catch (const Exception&) {
      return;  // no preview for what cannot be read; the load itself will say why
    }
    if (picture.Graphic() == nullptr || picture.Graphic()->Empty()) return;
    image->setPixmap(QPixmap::fromImage(ToImage(picture.Graphic()->Thumbnail(kPreviewSide))));
    size->setText(QString("%1 x %2").arg(picture.Width()).arg(picture.Height()));
  });
}

bool TOpenPictureDialog::Execute() {
  FileDialog dialog(owner_, Title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.Extension = [this] { return QString::fromStdString(DefaultExt); };
  SetFileTypes(dialog, kPictureTypes, filterIndex_);
  if (!folder_.empty()) dialog.setDirectory(QString::fromStdString(folder_));
  dialog.selectFile(QString::fromStdString(FileName));
  AddPicturePreview(dialog);
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted) return false;
  filterIndex_ = SelectedFileType(dialog);
  FileName = dialog.Chosen.toStdString();
  folder_ = QFileInfo(QString::fromStdString(FileName)).absolutePath().toStdString();
  return true;
}

bool TSaveDialog::Execute() {
  FileDialog dialog(owner_, Title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.ConfirmOverwrite = (Options & ofOverwritePrompt) != 0;
  const std::vector<FileType> types = ParseFilter(Filter);
  // A name typed without an extension gets the selected entry's; DefaultExt where it has none.
  dialog.Extension = [&] {
    const int selected = SelectedFileType(dialog);
    const QString own = selected < int(types.size()) ? PatternExtension(types[std::size_t(selected)].filter) : QString();
    return own.isEmpty() ? QString::fromStdString(DefaultExt) : own;
  };
  SetFileTypes(dialog, types, 0);
  dialog.selectFile(QString::fromStdString(FileName));
  if ((Options & ofHideReadOnly) == 0) {
    // Shown, as asked, though nothing reads it.
    auto* readOnly = new QCheckBox("Open as &read-only", &dialog);
    readOnly->setObjectName("readOnlyCheck");
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(readOnly, grid->rowCount(), 0, 1, -1);
  }
  dialog.setSizeGripEnabled((Options & ofEnableSizing) != 0);
  if ((Options & ofEnableSizing) == 0) dialog.layout()->setSizeConstraint(QLayout::SetFixedSize);
  if (dialog.exec() != QDialog::Accepted) return false;
  FileName = dialog.Chosen.toStdString();
  return true;
}

std::optional<std::uint32_t> AskChannel(QWidget* owner, const std::string& title, const std::vector<std::string>& names,
                                        std::uint32_t selected) {
  QDialog dialog(owner);
  dialog.setWindowTitle(QString::fromStdString(title));
  auto* list = new QListWidget(&dialog);
  list->setObjectName("channelList");
  for (std::size_t c = 0; c < names.size(); ++c)
    list->addItem(QString::number(c) + (names[c].empty() ? "" : " " + QString::fromStdString(names[c])));
  list->setCurrentRow(int(std::min<std::size_t>(selected, names.size() - 1)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);  // a double click, or Enter
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(list);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return std::nullopt;
  return std::uint32_t(list->currentRow());
}

void MessageDlg(const std::string& text, TMsgDlgType, std::initializer_list<TMsgDlgBtn>, int) {
  QMessageBox box(QMessageBox::Critical, "Error", QString::fromStdString(text), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);  // a file name is shown as it stands, never as markup
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.adjustSize();
  box.move(box.screen()->geometry().center() - box.rect().center());
  box.exec();
}

}  // namespace platform
