/*
 * Drives the window's save button and picture menu as a user would, then checks the files written,
 * the clipboard and the messages shown. A test usually composes or loads a pair, then starts a
 * command with a list of answers, one for each modal window in the order they open. The command
 * returns a record of the windows seen, so a test can check how many there were as well as their
 * text. The suggested file name is global state that grows with each press of the save button, so
 * the number of presses within a test matters.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLayout>
#include <QMimeData>
#include <cstdlib>
#include <sys/resource.h>

#include "platform/graphics/jpeg.h"
#include "tests/ui/window_fixture.h"

namespace {

using Save = Window;

// Tells a file's format from its first bytes, so a test can show that the name and the content
// disagree. Each size check comes before the indexing, so an empty or very short file falls
// through to "other". Only little-endian TIFF ("II", 42, 0) is recognised. "none" means that
// nothing exists at the path.
std::string Kind(const std::string& path) {
  const auto bytes = ReadFile(path);
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return "BMP";
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return "JPEG";
  if (bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return "PNG";
  if (bytes.size() >= 4 && bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) return "TIFF";
  return std::filesystem::exists(path) ? "other" : "none";
}

TEST_F(Save, SaveFileOffersTheSuggestedNameAndWritesTheComposition) {
  Compose();
  const auto d = Press(form->BitBtn1, {DD::Open(dir.File("out.bmp"))});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].title, "save composition of both pictures");
  EXPECT_EQ(d[0].text, "t-Add");
  platform::TBitmap saved;
  saved.LoadFromFile(dir.File("out.bmp"));
  EXPECT_EQ(saved.Width(), 6);
  EXPECT_EQ(saved.Format().bitsPerPixel, 24);
  // Colours hold blue in the high byte and red in the low one. The fluorescence adds 0x30 to the
  // transparent picture's red 0x60, giving 0x90, while green 0x40 and blue 0x20 stay. (5,3) is the
  // last pixel of the 6 by 4 picture.
  EXPECT_EQ(core::ReadPixel(saved.Raster(), 5, 3), 0x204090u);
  EXPECT_TRUE(form->BitBtn1->isEnabled());
}

TEST_F(Save, CancelWritesNothingAndEveryPressAddsOneMoreAdd) {
  Compose();
  Press(form->BitBtn1, {DD::Cancel()});
  // A cancelled save still keeps the lengthened name, so the next press starts from "t-Add" and
  // offers "t-Add-Add".
  EXPECT_EQ(MirvaneUnit::BaseFileName, dir.File("t-Add"));
  const auto d = Press(form->BitBtn1, {DD::Cancel()});
  EXPECT_EQ(d[0].text, "t-Add-Add");
  EXPECT_EQ(dir.Names().size(), 4u) << "only the fixtures";
}

TEST_F(Save, TheChosenPathAloneDecidesTheFormat) {
  Compose();
  std::filesystem::create_directory(dir.File("jpg"));
  // "jpg" anywhere in the path, folder included and in either case, gives JPEG, and it wins over a
  // .png ending. "c.jpeg" does not contain those three letters and becomes a BMP. PNG and TIFF go
  // by the final extension alone, so "h.png.bmp" is a BMP. The cases expecting another format also
  // need a test folder whose own path has no "jpg" in it.
  const std::pair<std::string, std::string> cases[] = {
      {"a.jpg", "JPEG"}, {"b.JPG", "JPEG"}, {"jpg/cell.bmp", "JPEG"}, {"myjpgs.bmp", "JPEG"},
      {"c.jpeg", "BMP"}, {"d.bmp", "BMP"},
      {"e.png", "PNG"}, {"f.tif", "TIFF"}, {"g.TIFF", "TIFF"}, {"jpg/cell.png", "JPEG"}, {"h.png.bmp", "BMP"},
  };
  for (const auto& [name, kind] : cases) {
    Press(form->BitBtn1, {DD::Open(dir.File(name))});
    EXPECT_EQ(Kind(dir.File(name)), kind) << name;
  }
  Press(form->BitBtn1, {DD::Open(dir.File("plain"))});
  EXPECT_EQ(Kind(dir.File("plain.bmp")), "BMP") << "the default extension is added";
  // The second filter selected does not make a .bmp name a JPEG file.
  Press(form->BitBtn1, {[&](QWidget* w) {
          auto* combo = w->findChild<QComboBox*>("fileTypeCombo");
          ASSERT_EQ(combo->count(), 2);
          EXPECT_EQ(combo->itemText(0).toStdString(), "bitmap file (*.bmp)");
          EXPECT_EQ(combo->itemText(1).toStdString(), "jpeg file (*.jpg)");
          combo->setCurrentIndex(1);
          // Setting the index from code does not emit activated, which Qt keeps for a user's
          // choice, so the test emits it to make the dialog take the filter.
          emit combo->activated(1);
          DD::Open(dir.File("second.bmp"))(w);
        }});
  EXPECT_EQ(Kind(dir.File("second.bmp")), "BMP");
}

TEST_F(Save, AnExistingFileIsOverwrittenOnlyAfterTheQuestion) {
  Compose();
  WriteFile(dir.File("old.bmp"), {1, 2, 3});
  // No returns to the same file dialog, which must then be cancelled. That dialog is therefore
  // recorded twice, before and after the question, making three entries.
  const auto d = Press(form->BitBtn1, {DD::Open(dir.File("old.bmp")), DD::Button(QMessageBox::No), DD::Cancel()});
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[1].kind, "message");
  EXPECT_EQ(ReadFile(dir.File("old.bmp")), (std::vector<std::uint8_t>{1, 2, 3}));
  Press(form->BitBtn1, {DD::Open(dir.File("old.bmp")), DD::Button(QMessageBox::Yes)});
  EXPECT_EQ(Kind(dir.File("old.bmp")), "BMP");
}

TEST_F(Save, TheSaveDialogShowsAReadOnlyBoxAndCannotBeResized) {
  Compose();
  Press(form->BitBtn1, {[](QWidget* w) {
          auto* box = w->findChild<QCheckBox*>("readOnlyCheck");
          ASSERT_NE(box, nullptr);
          EXPECT_TRUE(box->isVisible());
          EXPECT_FALSE(static_cast<QDialog*>(w)->isSizeGripEnabled());
          EXPECT_EQ(w->layout()->sizeConstraint(), QLayout::SetFixedSize);
          // The answer has to close the dialog as well as inspect it, or the modal loop would go
          // on and the press would not return.
          DD::Cancel()(w);
        }});
}

TEST_F(Save, FilesThatCannotBeCreated) {
  Compose();
  // The folder "missing" is never created, so both writes fail on opening. The two formats report
  // this differently: the bitmap under the title "Error", the JPEG under the application's title.
  const std::string bmp = dir.File("missing/out.bmp"), jpg = dir.File("missing/out.jpg");
  auto d = Press(form->BitBtn1, {DD::Open(bmp), DD::Ok()});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].title, "Error");
  EXPECT_EQ(d[1].text, "I/O-error on file " + bmp);
  EXPECT_EQ(d[1].icon, QMessageBox::Critical);
  d = Press(form->BitBtn1, {DD::Open(jpg), DD::Ok()});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].title, platform::TApplication::Instance().Title());
  EXPECT_EQ(d[1].text, "Cannot create file " + jpg + ".");
  // Two failed saves lengthen the name twice, just as successful or cancelled ones do.
  EXPECT_EQ(MirvaneUnit::BaseFileName, dir.File("t-Add-Add"));
  EXPECT_TRUE(form->BitBtn1->isEnabled());
}

// A save that cannot be finished (a file-size limit; a full file system,
// where the test is given one) reports it and leaves the file it would have
// replaced byte for byte, with nothing beside it.
TEST_F(Save, AFailedSaveLeavesTheOldFileWhole) {
  WriteFile(dir.File("t.bmp"), Plain(200, 100, 0x204060));  // 60 kB composed
  WriteFile(dir.File("f.bmp"), Plain(200, 100, 0x000030));
  Compose();
  struct Case {
    std::string name;
    std::string folder;
    rlim_t fileSizeLimit;
  };
  // The composition takes 54 + 600 * 100 = 60054 bytes, so a limit of 20000 stops it partway. The
  // full-disk case runs only when the environment names a folder for it, and that folder must hold
  // nothing else, since the files in it are counted below.
  std::vector<Case> cases = {{"file-size limit", dir.File("limited"), 20000}};
  if (const char* full = std::getenv("MIRVANE_TEST_SMALL_FOLDER")) cases.push_back({"full disk", full, RLIM_INFINITY});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.folder);
    const std::string out = c.folder + "/out.bmp";
    const std::vector<std::uint8_t> old = Plain(40, 40, 0x123456);  // a good earlier save that fits
    WriteFile(out, old);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit limit = before;
    // Only the soft limit is lowered, because an unprivileged process cannot raise a hard limit
    // again. Past the soft limit the system sends SIGXFSZ, and the write fails with an error only
    // where that signal does not end the process.
    limit.rlim_cur = c.fileSizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit applies to the whole process, so it covers just this press and is restored before
    // any check can leave the test.
    const auto d = Press(form->BitBtn1, {DD::Open(out), DD::Button(QMessageBox::Yes), DD::Ok()});
    ::setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_EQ(d.size(), 3u) << Describe(d);
    EXPECT_EQ(d[2].text, "I/O-error on file " + out);
    EXPECT_EQ(ReadFile(out), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.folder), {}), 1) << "nothing beside it";
  }
}

TEST_F(Save, CopyPutsTheWholePictureAndNothingElseOnTheClipboard) {
  Compose();
  // Text is put there first so that the last check can show the copy replaced it instead of adding
  // to it.
  QGuiApplication::clipboard()->setText("earlier text");
  Choose(form->copypicturetoclibboard1, {});
  const QImage image = QGuiApplication::clipboard()->image();
  ASSERT_EQ(image.size(), QSize(6, 4));
  EXPECT_EQ(image.pixel(5, 3), qRgb(0x90, 0x40, 0x20));
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
}

TEST_F(Save, ACompositionAfterTheCopyLeavesTheClipboardsPictureAsCopied) {
  Compose();
  Choose(form->copypicturetoclibboard1, {});
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  // Only formats made quickly and off the window's thread: no image type from which Qt would offer XPM.
  EXPECT_EQ(copied->formats(), QStringList({"image/png", "image/bmp"}));
  // These bytes are taken before the picture changes, as the reference for the comparison at the
  // end.
  const QByteArray bmp = copied->data("image/bmp");
  ASSERT_EQ(bmp.size(), 54 + 6 * 3 * 4 + 4 * 2);  // rows of 18 bytes padded to 20
  // Composed again in place: the copy shares these very pixels until this write.
  platform::ComposePictures(form->Image1->Picture(), form->Image2->Picture());
  // The red overlay is added a second time: 0x90 + 0x30 = 0xC0.
  EXPECT_EQ(PixelOf(form->Image1, 0, 0), 0x2040C0u);
  // And a new load and composition.
  Load({DD::Open(dir.File("t.bmp")), DD::Open(dir.File("t.bmp"))});
  // The same value by another sum: t.bmp serves as both pictures, so its red 0x60 is added to
  // itself.
  EXPECT_EQ(PixelOf(form->Image1, 0, 0), 0x2040C0u);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("image/bmp"), bmp);
  EXPECT_EQ(QGuiApplication::clipboard()->image().pixel(0, 0), qRgb(0x90, 0x40, 0x20));
}

TEST_F(Save, APictureLargerThanTheBoxIsCopiedWholeAlsoBeforeAnyComposition) {
  WriteFile(dir.File("big.bmp"), Plain(1000, 800, 0x123456));
  Load({DD::Open(dir.File("big.bmp")), DD::Cancel()});
  // Makes sure the picture really is larger than the visible part, since otherwise a copy of the
  // view alone could pass.
  EXPECT_GT(form->Image1->width(), form->ScrollBox1->viewport()->width());
  Choose(form->copypicturetoclibboard1, {});
  const QImage image = QGuiApplication::clipboard()->image();
  EXPECT_EQ(image.size(), QSize(1000, 800));
  EXPECT_EQ(image.pixel(999, 799), qRgb(0x56, 0x34, 0x12));
  Choose(form->savepicturetofile1, {DD::Open(dir.File("big-out.bmp"))});
  // A row of 1000 pixels takes 3000 bytes, already a multiple of four, so there is no padding to
  // count.
  EXPECT_EQ(ReadFile(dir.File("big-out.bmp")).size(), 54u + 3000u * 800u);
}

TEST_F(Save, WithNothingLoadedTheUserIsToldAndNothingChanges) {
  QGuiApplication::clipboard()->setText("keep me");
  auto d = Choose(form->copypicturetoclibboard1, {DD::Ok()});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].text, "There is no picture to copy.");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "keep me");
  for (const std::string& name : {std::string("none.bmp"), std::string("none.jpg")}) {
    d = Choose(form->savepicturetofile1, {DD::Open(dir.File(name)), DD::Ok()});
    // Saving asks for a name before it finds that there is no picture, so the file dialog comes
    // first and the message second. Copying shows the message alone.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].text, "") << "the context menu offers no name";
    EXPECT_EQ(d[1].text, "There is no picture to save.");
    EXPECT_EQ(Kind(dir.File(name)), "none");
  }
  EXPECT_EQ(form->Image1->Picture().Graphic(), nullptr) << "no empty bitmap was put in its place";
}

TEST_F(Save, APictureOfAnotherKindIsCopiedAndSavedWithoutChangingIt) {
  // A JPEG chosen as the transparent picture, second question cancelled.
  WritePlainJpeg(dir.File("p.jpg"), 5, 3, 0x80);
  Load({DD::Open(dir.File("p.jpg")), DD::Cancel()});
  // Kept to compare identity later: saving or copying must not swap the shown JPEG for a converted
  // bitmap.
  const platform::TGraphic* shown = form->Image1->Picture().Graphic();
  Choose(form->copypicturetoclibboard1, {});
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(5, 3));
  Choose(form->savepicturetofile1, {DD::Open(dir.File("own.bmp"))});
  EXPECT_EQ(ReadFile(dir.File("own.bmp")), ReadFile(dir.File("p.jpg"))) << "its own kind: the JPEG data";
  Choose(form->savepicturetofile1, {DD::Open(dir.File("again.jpg"))});
  EXPECT_EQ(Kind(dir.File("again.jpg")), "JPEG");
  EXPECT_EQ(form->Image1->Picture().Graphic(), shown) << "the picture shown stays";
  EXPECT_EQ(form->Image1->Picture().Width(), 5);
}

}  // namespace

namespace {

TEST_F(Save, ANameWithoutExtensionGetsTheSelectedEntrysExtension) {
  Compose();
  auto chooseJpegAndType = [&](const std::string& name) {
    return [this, name](QWidget* w) {
      auto* combo = w->findChild<QComboBox*>("fileTypeCombo");
      combo->setCurrentIndex(1);
      emit combo->activated(1);
      DD::Open(dir.File(name))(w);
    };
  };
  Press(form->BitBtn1, {chooseJpegAndType("typed")});
  EXPECT_EQ(Kind(dir.File("typed.jpg")), "JPEG");
  Press(form->BitBtn1, {chooseJpegAndType("kept.bmp")});
  EXPECT_EQ(Kind(dir.File("kept.bmp")), "BMP") << "a typed extension stays, and the path decides";
  // A new dialog starts again at the bitmap entry; the JPEG entry chosen in the earlier ones does
  // not carry over.
  Press(form->BitBtn1, {DD::Open(dir.File("first"))});
  EXPECT_EQ(Kind(dir.File("first.bmp")), "BMP");
}

TEST_F(Save, ATypedNameIsOneNameAndTheQuestionIsAskedForIt) {
  Compose();
  WriteFile(dir.File("icon.png"), {9});
  // Qt would read the quotes as a list of names and write over icon.png without asking.
  const std::string typed = "a<img src=\"" + dir.File("icon.png") + "\">.bmp";
  auto d = Press(form->BitBtn1, {DD::Open(typed), DD::Ok()});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].text, "I/O-error on file " + dir.File(typed)) << "the name as typed, in a folder that does not exist";
  // Shown as plain text, the img tag in the name stays visible as typed and is not rendered as
  // markup.
  EXPECT_TRUE(d[1].plainText);
  EXPECT_EQ(ReadFile(dir.File("icon.png")), std::vector<std::uint8_t>{9});
  // Quoted names without a folder: one file of exactly that name, asked about when it exists.
  const std::string quoted = "\"x.bmp\" \"y.bmp\"";
  Press(form->BitBtn1, {DD::Open(quoted)});
  EXPECT_EQ(Kind(dir.File(quoted)), "BMP");
  d = Press(form->BitBtn1, {DD::Open(quoted), DD::Button(QMessageBox::No), DD::Cancel()});
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[1].text, quoted + " already exists.\nDo you want to replace it?");
  // Had the quoted text been split into a list, x.bmp would have been written as a file of its
  // own.
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.bmp")));
}

}  // namespace
