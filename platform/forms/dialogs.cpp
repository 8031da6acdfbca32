#include "platform/forms/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "platform/exceptions.h"
#include "platform/graphics/limits.h"
#include "platform/graphics/picture.h"

namespace platform {

namespace {

// Each entry as the user sees it, and the patterns Qt filters by (Qt splits
// patterns at blanks, the list shows them joined by ";").
struct FileType {
  std::string shown;
  std::string filter;
};
const std::vector<FileType> kPictureTypes = {
    {"All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)", "All (*.jpg *.jpeg *.bmp *.ico *.emf *.wmf)"},
    {"JPEG Image File (*.jpg)", "JPEG Image File (*.jpg)"},
    {"JPEG Image File (*.jpeg)", "JPEG Image File (*.jpeg)"},
    {"Bitmaps (*.bmp)", "Bitmaps (*.bmp)"},
    {"Icons (*.ico)", "Icons (*.ico)"},
    {"Enhanced Metafiles (*.emf)", "Enhanced Metafiles (*.emf)"},
    {"Metafiles (*.wmf)", "Metafiles (*.wmf)"},
};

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

QFileDialog* NewFileDialog(QWidget* owner, const std::string& title, const std::string& defaultExt) {
  auto* dialog = new QFileDialog(owner, QString::fromStdString(title));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setDefaultSuffix(QString::fromStdString(defaultExt));
  return dialog;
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
      picture.LoadFromFile(path.toStdString());
    } catch (const Exception&) {
      return;  // no preview for what cannot be read; the load itself will say why
    }
    if (picture.Graphic() == nullptr || picture.Graphic()->Empty()) return;
    image->setPixmap(QPixmap::fromImage(picture.Graphic()->Thumbnail(QSize(kPreviewSide, kPreviewSide))));
    size->setText(QString("%1 x %2").arg(picture.Width()).arg(picture.Height()));
  });
}

bool TOpenPictureDialog::Execute() {
  std::unique_ptr<QFileDialog> owned(NewFileDialog(owner_, Title, DefaultExt));
  QFileDialog& dialog = *owned;
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);  // a typed name of a missing file is accepted
  SetFileTypes(dialog, kPictureTypes, filterIndex_);
  if (!folder_.empty()) dialog.setDirectory(QString::fromStdString(folder_));
  dialog.selectFile(QString::fromStdString(FileName));
  AddPicturePreview(dialog);
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  filterIndex_ = SelectedFileType(dialog);
  FileName = dialog.selectedFiles().first().toStdString();
  folder_ = QFileInfo(QString::fromStdString(FileName)).absolutePath().toStdString();
  return true;
}

bool TSaveDialog::Execute() {
  std::unique_ptr<QFileDialog> owned(NewFileDialog(owner_, Title, DefaultExt));
  QFileDialog& dialog = *owned;
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, (Options & ofOverwritePrompt) == 0);
  SetFileTypes(dialog, ParseFilter(Filter), 0);
  dialog.selectFile(QString::fromStdString(FileName));
  if ((Options & ofHideReadOnly) == 0) {
    // Shown, as asked, though nothing reads it.
    auto* readOnly = new QCheckBox("Open as &read-only", &dialog);
    readOnly->setObjectName("readOnlyCheck");
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(readOnly, grid->rowCount(), 0, 1, -1);
  }
  dialog.setSizeGripEnabled((Options & ofEnableSizing) != 0);
  if ((Options & ofEnableSizing) == 0) dialog.layout()->setSizeConstraint(QLayout::SetFixedSize);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().first().toStdString();
  return true;
}

void MessageDlg(const std::string& text, TMsgDlgType, std::initializer_list<TMsgDlgBtn>, int) {
  QMessageBox box(QMessageBox::Critical, "Error", QString::fromStdString(text), QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.adjustSize();
  box.move(box.screen()->geometry().center() - box.rect().center());
  box.exec();
}

}  // namespace platform
