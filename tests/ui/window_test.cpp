/*
 * Drives the main window with clicks, keys, wheel events and answered dialogs, then checks what it
 * shows, saves and reports; command-line parsing and error reports are tested without the form.
 * Typically a test loads a transparent and a fluorescence picture and reads pixels of Image1,
 * where the second's red has been added to the first's. Colours are written 0xBBGGRR, with red in
 * the low byte, whereas grabbed views are compared with qRgb. The steps of a test share one form
 * and the global BaseFileName, so their order matters: later cases start from what earlier ones
 * left.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileSystemModel>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QScreen>
#include <QTest>

#include <sys/stat.h>

#include <QDir>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <chrono>

#include "platform/decode/helper.h"
#include "ui/command_line.h"
#include "platform/exceptions.h"
#include "platform/graphics/jpeg.h"
#include "tests/graphics/tiff_builder.h"
#include "tests/ui/window_fixture.h"

namespace {

// Pins places, sizes, captions and tab order to fixed values, so a change of layout has to change
// these numbers too.
TEST_F(Window, LayoutIsTheDesignersOwn) {
  EXPECT_EQ(form->windowTitle().toStdString(), "Add red of fluorescence to green tranparent picture");
  struct Control {
    QWidget* widget;
    QRect bounds;
    std::string caption;
  };
  const Control controls[] = {
      {form->Button1, {768, 272, 65, 41}, "load files"},
      {form->ScrollBox1, {8, 8, 745, 369}, ""},
      {form->ScrollBox2, {8, 384, 745, 281}, ""},
      {form->BitBtn1, {768, 336, 65, 41}, "save file"},
  };
  for (const auto& c : controls) {
    EXPECT_EQ(c.widget->geometry(), c.bounds) << c.caption;
    // The scroll boxes are not buttons: the cast gives null and their caption goes unchecked.
    if (auto* b = qobject_cast<QAbstractButton*>(c.widget)) {
      EXPECT_EQ(b->text().toStdString(), c.caption);
    }
  }
  // Sizes before a picture is loaded; loading replaces them with the picture's own.
  EXPECT_EQ(form->Image1->size(), QSize(817, 369));
  EXPECT_EQ(form->Image2->size(), QSize(801, 293));
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_FALSE(form->BitBtn1->isEnabled());
  EXPECT_EQ(form->ScrollBox1->focusPolicy(), Qt::NoFocus);
  // Follows the focus chain past widgets that Tab skips. The comparison with Button1 ends the loop
  // if the chain comes full circle without finding one.
  QWidget* next = form->Button1->nextInFocusChain();
  while (next != form->Button1 && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  EXPECT_EQ(next, form->BitBtn1) << "tab order: load files, then save file";
  const auto items = form->PopupMenu2->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text().toStdString(), "&copy picture to clipboard");
  EXPECT_EQ(items[1]->text().toStdString(), "&save picture to file");
  EXPECT_EQ(items[2]->text().toStdString(), "&display range and colour");  // after the two, with its key
  EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  EXPECT_EQ(form->frameGeometry().size(), QSize(853, 701)) << "the outer size, frame included";
}

TEST_F(Window, CentredOnThePrimaryScreenByTheFormula) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Centred on the full geometry of the screen, not on what panels leave free. On 1920 x 1080 the
  // offsets are (1920 - 853) / 2 = 533 and (1080 - 701) / 2 = 189. On a screen smaller than the
  // window the difference is negative and max makes it 0, so the top-left corner stays on the
  // screen.
  const QPoint expected(screen.x() + std::max(0, (screen.width() - 853) / 2),
                        screen.y() + std::max(0, (screen.height() - 701) / 2));
  EXPECT_EQ(form->frameGeometry().topLeft(), expected);
}

TEST_F(Window, EnterOrSpaceRightAfterStartRunsLoadFiles) {
  // Focus belongs to the active window; until there is one, focusWidget has nothing to return.
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), form->Button1);
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    DD driver;
    // Cancelling the first question does not skip the second, so one press of the key takes two
    // answers.
    driver.Then(DD::Cancel()).Then(DD::Cancel());
    driver.Run([&] { QTest::keyClick(form->Button1, key); });
    ASSERT_EQ(driver.Log().size(), 2u) << key;
    EXPECT_EQ(driver.Log()[0].title, "transparent microscope image (only bitmap files)");
  }
}

// The controls have fixed places: a larger window neither moves nor stretches them.
TEST_F(Window, ResizingMovesNothing) {
  form->resize(1200, 900);
  EXPECT_EQ(form->Button1->geometry(), QRect(768, 272, 65, 41));
  EXPECT_EQ(form->ScrollBox2->geometry(), QRect(8, 384, 745, 281));
}

TEST_F(Window, BothConfirmedComposesAndEnablesSave) {
  const auto d = Load({DD::Open(dir.File("t.bmp")), DD::Open(dir.File("f.bmp"))});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].title, "transparent microscope image (only bitmap files)");
  EXPECT_EQ(d[1].title, "fluorescence microscope image (only bitmap files)");
  EXPECT_EQ(d[0].text, "*.bmp");
  EXPECT_EQ(d[1].text, "*.bmp");
  // Red is 0x60 + 0x30 = 0x90; green 0x40 and blue 0x20 stay those of the transparent picture.
  EXPECT_EQ(PixelOf(form->Image1, 5, 3), 0x204090u);
  // The fluorescence picture is only read by the composition and is shown as it was loaded.
  EXPECT_EQ(PixelOf(form->Image2, 5, 3), 0x000030u);
  EXPECT_EQ(form->Image1->size(), QSize(6, 4));
  EXPECT_TRUE(form->BitBtn1->isEnabled());
  // The path is the transparent picture's; the name proposed by "save file" is derived from it.
  EXPECT_EQ(MirvaneUnit::BaseFileName, dir.File("t.bmp"));
}

// The cases run in order on one form. A confirmed question replaces its own picture even when the
// other is cancelled, but composing needs both, so one cancelled question is enough to switch the
// save button off.
TEST_F(Window, OutcomesOfCancelledQuestions) {
  // Start from an earlier composition, so that "its former picture" is visible.
  Load({DD::Open(dir.File("t.bmp")), DD::Open(dir.File("f.bmp"))});
  const std::string former = MirvaneUnit::BaseFileName;
  WriteFile(dir.File("t2.bmp"), Plain(2, 2, 0x000001));
  WriteFile(dir.File("f2.bmp"), Plain(2, 2, 0x000002));
  struct Case {
    const char* name;
    bool first, second;
    Colour image1, image2;
    std::string base;
  };
  // In the second row Image1 still has t2.bmp from the first. Its red stays 0x01 instead of
  // becoming 0x01 + 0x02 = 0x03: a new fluorescence picture is not added to a transparent one from
  // an earlier load.
  const Case cases[] = {
      {"confirmed, cancelled", true, false, 0x000001, 0x000030, dir.File("t2.bmp")},
      {"cancelled, confirmed", false, true, 0x000001, 0x000002, dir.File("t2.bmp")},
      {"cancelled, cancelled", false, false, 0x000001, 0x000002, dir.File("t2.bmp")},
  };
  for (const auto& c : cases) {
    Load({c.first ? DD::Open(dir.File("t2.bmp")) : DD::Cancel(), c.second ? DD::Open(dir.File("f2.bmp")) : DD::Cancel()});
    EXPECT_EQ(PixelOf(form->Image1, 0, 0), c.image1) << c.name;
    EXPECT_EQ(PixelOf(form->Image2, 0, 0), c.image2) << c.name;
    EXPECT_FALSE(form->BitBtn1->isEnabled()) << c.name;
    EXPECT_EQ(MirvaneUnit::BaseFileName, c.base) << c.name;
  }
  // Makes sure the cases had something to show: the path is no longer that of the first
  // composition.
  EXPECT_NE(former, MirvaneUnit::BaseFileName);
}

// Loading is made to fail at different stages. The answers end with Ok for the message box, and
// image1 tells how far the load got before it.
TEST_F(Window, FailuresReachTheErrorReport) {
  // BMP content under a .gif name: the extension decides what is refused, not the bytes.
  WriteFile(dir.File("cell.gif"), Plain(2, 2, 0));
  WritePlainJpeg(dir.File("pic.jpg"), 4, 4, 0x55);
  struct Case {
    const char* name;
    std::vector<DD::Answer> answers;
    std::string message;
    Colour image1;  // 0: nothing loaded
  };
  const std::string missing = dir.File("missing.bmp");
  std::vector<Case> cases;
  cases.push_back({"transparent missing: no second question", {DD::Open(missing), DD::Ok()}, "Cannot open file " + missing + ".", 0});
  cases.push_back({"unknown extension: a period after ')' is not added",
                   {DD::Open(dir.File("cell.gif")), DD::Ok()}, "Unknown picture file extension (.gif)", 0});
  cases.push_back({"fluorescence missing: transparent shown, not composed",
                   {DD::Open(dir.File("t.bmp")), DD::Open(missing), DD::Ok()}, "Cannot open file " + missing + ".", 0x204060});
  // The JPEG itself loads; composing is what fails, so the transparent picture is on show with its
  // red still at 0x60.
  cases.push_back({"a JPEG cannot be composed",
                   {DD::Open(dir.File("t.bmp")), DD::Open(dir.File("pic.jpg")), DD::Ok()},
                   "Can only modify an image if it contains a bitmap.", 0x204060});
  for (auto& c : cases) {
    // A new form for each case, so that Image1 is empty unless this case loads something into it.
    form = std::make_unique<TAddForm>();
    // A marker that no load produces. It survives when the transparent picture fails, and gives
    // way to the path of t.bmp once that picture is loaded, even if the fluorescence picture then
    // fails.
    MirvaneUnit::BaseFileName = "before";
    const auto d = Load(std::move(c.answers));
    ASSERT_FALSE(d.empty()) << c.name;
    // The message box comes last, after one or two file questions.
    const auto& box = d.back();
    EXPECT_EQ(box.kind, "message") << c.name;
    EXPECT_EQ(box.text, c.message) << c.name;
    EXPECT_EQ(box.title, platform::TApplication::Instance().Title()) << c.name;
    EXPECT_EQ(box.icon, QMessageBox::Critical) << c.name;
    EXPECT_EQ(PixelOf(form->Image1, 0, 0), c.image1 ? c.image1 : 0xDEADBEEF) << c.name;
    EXPECT_FALSE(form->BitBtn1->isEnabled()) << c.name;
    EXPECT_EQ(MirvaneUnit::BaseFileName, c.image1 ? dir.File("t.bmp") : "before") << c.name;
  }
}

TEST_F(Window, CompositionEdgeCases) {
  struct Case {
    const char* name;
    std::string transparent, fluorescence;
    int x, y;
    Colour expected;
    bool saveEnabled;
  };
  // Red sums: 0x60 + 0x60 = 0xC0 for the same file, and 0x60 + 0x10 = 0x70 inside small.bmp. That
  // picture is 3 x 2, so (4, 3) lies outside it and gets red 255 instead of keeping 0x60. The
  // empty file loads without an error; reading a pixel of it gives kInvalidColour, and saving is
  // enabled all the same.
  const Case cases[] = {
      {"the same file twice doubles its red", "t.bmp", "t.bmp", 0, 0, 0x2040C0, true},
      {"beyond a smaller fluorescence picture red is 255", "t.bmp", "small.bmp", 4, 3, 0x2040FF, true},
      {"inside it the reds add", "t.bmp", "small.bmp", 1, 1, 0x204070, true},
      {"a zero-byte transparent picture composes to nothing", "zero.bmp", "f.bmp", 0, 0, core::kInvalidColour, true},
  };
  for (const auto& c : cases) {
    Load({DD::Open(dir.File(c.transparent)), DD::Open(dir.File(c.fluorescence))});
    EXPECT_EQ(PixelOf(form->Image1, c.x, c.y), c.expected) << c.name;
    EXPECT_EQ(form->BitBtn1->isEnabled(), c.saveEnabled) << c.name;
  }
  // Loading the same files again composes from the files, not from the composition.
  Load({DD::Open(dir.File("t.bmp")), DD::Open(dir.File("f.bmp"))});
  // Composing onto the first result would give red 0x90 + 0x30 = 0xC0; the 0x90 below shows that
  // the files were read afresh.
  Load({DD::Open(dir.File("t.bmp")), DD::Open(dir.File("f.bmp"))});
  EXPECT_EQ(PixelOf(form->Image1, 0, 0), 0x204090u);
}

TEST_F(Window, ANameTypedWithoutExtensionGetsBmp) {
  Load({DD::Open(dir.File("t")), DD::Open(dir.File("f"))});
  // The completed name is what is kept, not the name as typed.
  EXPECT_EQ(MirvaneUnit::BaseFileName, dir.File("t.bmp"));
  EXPECT_TRUE(form->BitBtn1->isEnabled());
}

TEST_F(Window, ReturnOnAPatternFiltersTheListAndTheQuestionStaysOpen) {
  WritePlainJpeg(dir.File("p.jpg"), 4, 4, 0x80);
  QStringList filtered;
  bool stillOpen = false;
  // One answer makes three entries in the same dialog. What the test needs is noted before the
  // last one, because a real file name closes the dialog.
  auto filterThenChoose = [&](QWidget* w) {
    DD::Type("*.bmp")(w);  // as preset: Return on it
    DD::Type("*.jpg")(w);
    stillOpen = w->isVisible();
    filtered = w->findChild<QFileSystemModel*>()->nameFilters();
    DD::Type(dir.File("t.bmp"))(w);
  };
  const auto d = Load({filterThenChoose, DD::Open(dir.File("f.bmp"))});
  // A pattern taken for a file name would fail to open and add an error box to the log.
  ASSERT_EQ(d.size(), 2u) << "both questions, and no error";
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(filtered, QStringList{"*.jpg"});
  EXPECT_TRUE(form->BitBtn1->isEnabled()) << "composed";
}

TEST_F(Window, EveryMessageShowsItsTextAsItStands) {
  // This file does not exist, and its name holds tags. A message box left to detect the format
  // itself could render them as markup, so the text has to come back unchanged and be marked as
  // plain.
  const std::string name = dir.File("<i>cell</i>.bmp");
  const auto d = Load({DD::Open(name), DD::Ok()});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].text, "Cannot open file " + name + ".");
  EXPECT_TRUE(d[1].plainText);
}

TEST_F(Window, TheDialogOffersEveryPictureKindAndRemembersTheConfirmedEntry) {
  std::vector<std::string> entries;
  // Not a valid row, so the last check also fails if the second dialog was never looked at.
  int selectedAtSecondShowing = -1;
  auto pickBitmaps = [&](QWidget* w) {
    auto* combo = w->findChild<QComboBox*>("fileTypeCombo");
    for (int i = 0; i < combo->count(); ++i) entries.push_back(combo->itemText(i).toStdString());
    EXPECT_EQ(combo->currentIndex(), 0);
    combo->setCurrentIndex(3);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself.
    emit combo->activated(3);
    DD::Open(dir.File("t.bmp"))(w);
  };
  // Answers the fluorescence question of the same Load: it should open on entry 3, the one the
  // transparent question was confirmed with.
  auto look = [&](QWidget* w) {
    selectedAtSecondShowing = w->findChild<QComboBox*>("fileTypeCombo")->currentIndex();
    DD::Cancel()(w);
  };
  Load({pickBitmaps, look});
  // The six kinds in their order, TIFF after them.
  const std::vector<std::string> expected = {
      "All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff)", "JPEG Image File (*.jpg)", "JPEG Image File (*.jpeg)",
      "Bitmaps (*.bmp)", "Icons (*.ico)", "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)",
      "TIFF Image File (*.tif)", "TIFF Image File (*.tiff)"};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(selectedAtSecondShowing, 3);
}

TEST_F(Window, ThePreviewShowsTheSelectedPictureAndItsSize) {
  std::string shown;
  Load({[&](QWidget* w) {
          auto* dialog = qobject_cast<QFileDialog*>(w);
          dialog->setDirectory(QString::fromStdString(dir.path.string()));
          // The signal a file dialog sends when the selection moves. The preview is made within
          // the emit, so the labels can be read straight after it.
          emit dialog->currentChanged(QString::fromStdString(dir.File("small.bmp")));
          shown = w->findChild<QLabel*>("previewSize")->text().toStdString();
          EXPECT_FALSE(w->findChild<QLabel*>("previewImage")->pixmap().isNull());
          DD::Cancel()(w);
        },
        DD::Cancel()});
  // Width comes first: small.bmp is 3 wide and 2 high.
  EXPECT_EQ(shown, "3 x 2");
}

// A stand-in for the decoding helper that answers only after `seconds`, for its lifetime.
struct SlowHelper {
  SlowHelper(const TempFolder& dir, const std::string& seconds) {
    const std::string path = dir.File("slow-helper");
    // cat drains what is sent to the helper, so the sender can finish writing. exec then turns the
    // shell into sleep itself, so ending that one process leaves no sleep running behind it.
    const std::string script = "#!/bin/sh\ncat >/dev/null\nexec /bin/sleep " + seconds + "\n";
    WriteFile(path, {script.begin(), script.end()});
    ::chmod(path.c_str(), 0755);
    platform::decode::SetHelperPathForTesting(path);
  }
  // The path is a setting of the whole process, so it has to be withdrawn here; otherwise later
  // tests would start the slow script.
  ~SlowHelper() { platform::decode::SetHelperPathForTesting(""); }
};

TEST_F(Window, WhileTheHelperWorksTheWindowPaintsAndShowsTheBusyCursor) {
  // The bytes need not be a real metafile, since the slow helper throws its input away.
  WriteFile(dir.File("slow.wmf"), {1, 2, 3});
  const SlowHelper helper(dir, "1");
  // Shorter than the helper's 1 s, so the limit is what ends the load, and the message quotes it
  // as 0.7 s.
  const platform::decode::TimeLimit limit(std::chrono::milliseconds(700));
  int painted = 0;
  bool busy = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ++painted;
    // Collected over the ticks, because the hourglass is there for only part of the run and is
    // gone by the time Load returns.
    busy = busy || platform::Screen.Cursor() == platform::crHourGlass;
  });
  // A tick every 50 ms makes about 14 in 700 ms; asking for 5 leaves room for a busy machine.
  tick.start(50);
  const auto d = Load({DD::Open(dir.File("slow.wmf")), DD::Ok()});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].text, "Cannot load " + dir.File("slow.wmf") + ": the decoder took longer than 0.7 s.");
  EXPECT_GE(painted, 5) << "the event loop ran while the helper worked";
  EXPECT_TRUE(busy);
  EXPECT_EQ(platform::Screen.Cursor(), platform::crDefault);
}

TEST_F(Window, ThePreviewGivesASlowHelperTwoSeconds) {
  WriteFile(dir.File("slow.wmf"), {1, 2, 3});
  // Far beyond both bounds below, so a time between them can only come from the preview giving up,
  // not from the helper finishing.
  const SlowHelper helper(dir, "30");
  std::chrono::steady_clock::duration took{};
  bool previewed = true;
  Load({[&](QWidget* w) {
          const auto start = std::chrono::steady_clock::now();
          // The preview waits within this emit, so the two clock readings enclose the whole wait.
          emit qobject_cast<QFileDialog*>(w)->currentChanged(QString::fromStdString(dir.File("slow.wmf")));
          took = std::chrono::steady_clock::now() - start;
          previewed = !w->findChild<QLabel*>("previewImage")->pixmap().isNull();
          DD::Cancel()(w);
        },
        DD::Cancel()});
  EXPECT_FALSE(previewed);
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// mirvane t.bmp f.bmp, and mirvane t.bmp with the fluorescence question then asked.
TEST_F(Window, PicturesFromTheCommandLineLoadAsLoadFilesDoes) {
  // With both names given no dialog opens, hence no driver. The load need not be finished when the
  // call returns: the test keeps the event loop running until the save button comes on.
  form->LoadAtStart({{dir.File("t.bmp"), dir.File("f.bmp")}, {}});
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->BitBtn1->isEnabled(); }));
  EXPECT_EQ(PixelOf(form->Image1, 0, 0), 0x204090u);
  EXPECT_EQ(MirvaneUnit::BaseFileName, dir.File("t.bmp"));

  // Red 0x10, so the new composition has 0x10 + 0x30 = 0x40 and cannot be mistaken for the earlier
  // 0x90.
  WriteFile(dir.File("t2.bmp"), Plain(6, 4, 0x204010));
  DD driver;
  driver.Then(DD::Open(dir.File("f.bmp")));
  bool composed = false;
  driver.Run([&] {
    form->LoadAtStart({{dir.File("t2.bmp")}, {}});
    // Neither condition is enough alone: the button may still be on from the first load, and the
    // path is set as soon as the transparent picture is loaded, before the fluorescence one is
    // added.
    composed = QTest::qWaitFor([&] { return MirvaneUnit::BaseFileName == dir.File("t2.bmp") && form->BitBtn1->isEnabled(); });
  });
  EXPECT_TRUE(composed);
  ASSERT_EQ(driver.Log().size(), 1u);
  EXPECT_EQ(driver.Log()[0].title, "fluorescence microscope image (only bitmap files)");
  EXPECT_EQ(PixelOf(form->Image1, 0, 0), 0x204040u);
  EXPECT_EQ(MirvaneUnit::BaseFileName, dir.File("t2.bmp"));
}

// A typed path with "." or ".." segments is taken as the clean absolute path, so
// "save file" cuts the name, not the "..", at its first ".".
TEST_F(Window, ATypedRelativePathIsTakenCleanAndAbsolute) {
  std::filesystem::create_directories(dir.File("fx"));
  std::filesystem::create_directories(dir.File("work"));
  WriteFile(dir.File("fx/t.bmp"), Plain(6, 4, 0x204060));
  Load({[&](QWidget* w) {
          // Seen from work, ../fx/t.bmp leads to fx/t.bmp: the base is the folder of the dialog,
          // not the current directory of the process.
          qobject_cast<QFileDialog*>(w)->setDirectory(QString::fromStdString(dir.File("work")));
          DD::Open("../fx/t.bmp")(w);
        },
        DD::Open(dir.File("f.bmp"))});
  EXPECT_EQ(MirvaneUnit::BaseFileName, dir.File("fx/t.bmp"));
  // Asking is enough: BaseFileName takes the proposed name, cut at the "." and with -Add appended,
  // even though the save dialog is cancelled.
  const auto d = Press(form->BitBtn1, {DD::Cancel()});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].text, "t-Add");
  EXPECT_EQ(MirvaneUnit::BaseFileName, dir.File("fx/t-Add"));
}

// A TIFF file of several channels asks which one each picture is; the same
// file for both questions with two channels is the usual case.
TEST_F(Window, AFileOfSeveralChannelsAsksWhichOne) {
  // Twelve samples a page, nearly uniform. The exceptions mark the pixels compared below: dim is
  // high only at pixel 0, bright is low only there, and mid is low at pixels 0 and 1.
  std::vector<std::uint16_t> dim(4 * 3, 100), bright(4 * 3, 3000), mid(4 * 3, 1500);
  bright[0] = 100;  // two values a channel, so that auto maps them 0 and 255
  dim[0] = 3000;
  mid[0] = mid[1] = 100;
  WriteFile(dir.File("three.tif"), Grey16TiffPages(4, 3, {dim, bright, mid}));  // a page a channel
  std::vector<std::string> listed;
  int preselected = -1;
  // Makes an answer that chooses the given row. The row is copied, because the parameter is gone
  // when the dialog opens; the rest is held by reference, so listed and preselected describe the
  // latest channel question.
  const auto pick = [&](int row) {
    return [&, row](QWidget* w) {
      auto* list = w->findChild<QListWidget*>("channelList");
      // Another window than the channel question: closing it lets the test fail at its checks
      // instead of waiting in a modal dialog.
      if (list == nullptr) return w->close(), void();
      listed.clear();
      for (int i = 0; i < list->count(); ++i) listed.push_back(list->item(i)->text().toStdString());
      preselected = list->currentRow();
      list->setCurrentRow(row);
      static_cast<QDialog*>(w)->accept();
    };
  };
  const auto seen = Load({DD::Open(dir.File("three.tif")), pick(2), DD::Open(dir.File("three.tif")), pick(1)});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].title, "channel of the transparent microscope image");
  EXPECT_EQ(seen[3].title, "channel of the fluorescence microscope image");
  EXPECT_EQ(listed, (std::vector<std::string>{"0", "1", "2"}));  // pages name no channel
  EXPECT_EQ(preselected, 0);  // the fluorescence's: after the transparent's 2, round to 0
  ASSERT_TRUE(form->BitBtn1->isEnabled());
  // Channel 2 as transparent and channel 1 added: 100 maps to 0 in each, 1500 and 3000 to 255.
  EXPECT_EQ(PixelOf(form->Image1, 0, 0), 0x000000u);
  EXPECT_EQ(PixelOf(form->Image1, 1, 0), 0x0000FFu);  // channel 2's 0, channel 1's 255 added
  // Both channels are 255 here, and the sum stays at 255 instead of carrying over into green.
  EXPECT_EQ(PixelOf(form->Image1, 2, 0), 0xFFFFFFu);
  EXPECT_EQ(PixelOf(form->Image2, 1, 0), 0xFFFFFFu);

  // OME-XML names its channels.
  WriteFile(dir.File("named.ome.tif"),
            Grey16TiffPages(4, 3, {dim, bright}, false,
                            "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"><Image><Pixels DimensionOrder=\"XYCZT\" "
                            "SizeX=\"4\" SizeY=\"3\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"><Channel Name=\"DIC\"/><Channel "
                            "Name=\"&lt;b&gt;GFP\"/></Pixels></Image></OME>"));
  Load({DD::Open(dir.File("named.ome.tif")), pick(0), DD::Open(dir.File("named.ome.tif")), pick(1)});
  // The escaped brackets of the XML are resolved before the name is listed.
  EXPECT_EQ(listed, (std::vector<std::string>{"0 DIC", "1 <b>GFP"}));  // a name as it stands, never markup
  EXPECT_EQ(preselected, 1);  // the channel after the transparent one
  EXPECT_EQ(PixelOf(form->Image1, 0, 0), 0xFFFFFFu);  // channel 0's 3000 is white, channel 1's 100 adds nothing

  // Cancelling the channel's question is cancelling the picture's: nothing composed.
  const auto cancelled = Load({DD::Open(dir.File("three.tif")), DD::Cancel(), DD::Cancel()});
  // File, channel, and then the fluorescence question, which is asked even though the transparent
  // picture was given up.
  ASSERT_EQ(cancelled.size(), 3u);
  EXPECT_FALSE(form->BitBtn1->isEnabled());
}

// mirvane FILE of several channels, no --channels: which channel it is is asked, as load files asks.
TEST_F(Window, AFileOfSeveralChannelsGivenAtStartAsksWhichOne) {
  std::vector<std::uint16_t> dim(4 * 3, 100), bright(4 * 3, 3000);
  bright[0] = 100;
  dim[0] = 3000;
  WriteFile(dir.File("two.tif"), Grey16TiffPages(4, 3, {dim, bright}));  // a page a channel
  // A list, so that the proposals of both channel questions are kept in order.
  std::vector<int> preselected;
  const auto pick = [&](int row) {
    return [&, row](QWidget* w) {
      auto* list = w->findChild<QListWidget*>("channelList");
      if (list == nullptr) return w->close(), void();
      preselected.push_back(list->currentRow());
      list->setCurrentRow(row);
      static_cast<QDialog*>(w)->accept();
    };
  };
  DD driver;
  // The transparent file was named at the start, so its channel is the first question; the
  // fluorescence file and its channel follow.
  driver.Then(pick(1)).Then(DD::Open(dir.File("two.tif"))).Then(pick(0));
  bool composed = false;
  driver.Run([&] {
    // The call and the wait are both inside Run, so the driver is there to answer whatever opens
    // while the event loop runs.
    form->LoadAtStart({{dir.File("two.tif")}, {}});
    composed = QTest::qWaitFor([&] { return form->BitBtn1->isEnabled(); });
  });
  ASSERT_TRUE(composed);
  ASSERT_EQ(driver.Log().size(), 3u);
  EXPECT_EQ(driver.Log()[0].title, "channel of the transparent microscope image");
  EXPECT_EQ(driver.Log()[1].title, "fluorescence microscope image (only bitmap files)");
  EXPECT_EQ(driver.Log()[2].title, "channel of the fluorescence microscope image");
  EXPECT_EQ(preselected, (std::vector<int>{0, 0}));  // channel 0, then the one after channel 1, round to 0
  EXPECT_EQ(PixelOf(form->Image1, 1, 0), 0xFFFFFFu);  // channel 1's 3000 white, channel 0's 100 adds nothing
}

TEST(CommandLine, PicturesAsCleanAbsolutePaths) {
  // The pointers reach into args, which lives until the parser has returned. The first entry is
  // the program's name, so the real arguments start at index 1.
  const auto parse = [](std::vector<std::string> args) {
    std::vector<char*> argv = {const_cast<char*>("mirvane")};
    for (auto& a : args) argv.push_back(a.data());
    return MirvaneUnit::ParseCommandLine(int(argv.size()), argv.data());
  };
  const std::string here = QDir::currentPath().toStdString();
  const auto given = parse({"../fx/t.bmp", "/a/./b/../f.bmp"});
  // The result is either a Start or a UsageError, and std::get throws on the wrong one, so the
  // kind is checked first.
  ASSERT_TRUE(std::holds_alternative<MirvaneUnit::Start>(given));
  const auto& paths = std::get<MirvaneUnit::Start>(given).pictures;
  ASSERT_EQ(paths.size(), 2u);
  // A relative name is resolved against the current directory. In the absolute one "." drops out
  // and "b/.." cancels itself, which leaves /a/f.bmp.
  EXPECT_EQ(paths[0], QDir::cleanPath(QString::fromStdString(here + "/../fx/t.bmp")).toStdString());
  EXPECT_EQ(paths[1], "/a/f.bmp");
  EXPECT_EQ(std::get<MirvaneUnit::Start>(parse({})).pictures.size(), 0u);
  // The wording has to match exactly. 9:3 is refused because 9 is not below 3, and 1,1 because the
  // two channels are the same; 0,1 is well formed but does not go with two files. A name such as
  // -t.bmp is reported as an option, not quietly taken for a picture.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"a", "b", "c"}, "too many arguments: expected [TRANSPARENT [FLUORESCENCE]]"},
      {{"-x"}, "unknown option -x (a file name starting with - needs -- before it)"},
      {{"-t.bmp"}, "unknown option -t.bmp (a file name starting with - needs -- before it)"},
      {{"-style"}, "-style needs a value"},
      // mirvane-batch's options, refused with its words.
      {{"--range", "9:3", "t.tif"}, "--range 9:3: expected auto, auto:PERCENT (below 100), LO:HI (LO < HI: whole numbers from -32768 to 65535, or decimal ones "
       "for floating-point samples), bits:N (1 to 16) or full"},
      {{"--colour", "pink"}, "--colour pink: expected red, green, blue, magenta, cyan, yellow, white or #RRGGBB"},
      {{"--channels", "1,1", "a.tif"}, "--channels 1,1: expected T,F, two different channel numbers from 0"},
      {{"--channels", "0,1", "a.tif", "b.tif"}, "--channels T,F takes one FILE, whose channels both pictures are"},
  };
  for (const auto& [args, what] : refused) EXPECT_EQ(std::get<platform::UsageError>(parse(args)).what, what) << args[0];
  // After "--" a leading dash no longer makes an option.
  EXPECT_EQ(std::get<MirvaneUnit::Start>(parse({"--", "-x.bmp"})).pictures.size(), 1u);
  // Covers both ways to give a value, as the next argument and after "=". --range sets the
  // transparent picture's range, --range-f the fluorescence picture's.
  const auto options = std::get<MirvaneUnit::Start>(parse({"--range", "100:900", "--range-f=bits:12", "--colour", "magenta", "t.tif"}));
  EXPECT_EQ(options.picture.transparentRange->Text(), "100:900");
  EXPECT_EQ(options.picture.fluorescenceRange->Text(), "bits:12");
  EXPECT_EQ(core::OverlayColourText(options.picture.overlay), "magenta");
  // Qt's own options are Qt's; the pictures are what is left, byte for byte.
  const auto withQt = parse({"-style", "fusion", "-platform=offscreen", "--display", ":3", "-reverse", "/p/caf\xe9.bmp"});
  // -style and --display take the argument after them, -platform carries its value after "=", and
  // -reverse has none, so one picture is left. The byte E9 in its name is not valid UTF-8 there,
  // so a detour through decoded text would change the path.
  ASSERT_TRUE(std::holds_alternative<MirvaneUnit::Start>(withQt));
  EXPECT_EQ(std::get<MirvaneUnit::Start>(withQt).pictures, std::vector<std::string>{"/p/caf\xe9.bmp"});
}

// Red and green above, blue and white below.
std::vector<std::uint8_t> Quadrants(int width, int height) {
  BmpBuilder b;
  b.width = width;
  b.height = -height;  // top-down rows
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The coloured quadrants are at 192. When the file is loaded for both questions, red becomes
      // 192 + 192 = 384 and is held at 255, while green and blue have no red to add and stay as
      // they are.
      const Colour c = y < height / 2 ? (x < width / 2 ? 0x0000C0 : 0x00C000) : (x < width / 2 ? 0xC00000 : 0xFFFFFF);
      b.pixels.insert(b.pixels.end(), {core::BlueOf(c), core::GreenOf(c), core::RedOf(c)});
    }
    b.pixels.resize(std::size_t(core::RowBytes(width, 24) * (y + 1)), 0);
  }
  return b.Build();
}

// What the upper box shows now.
QImage Shown(TAddForm& form) { return form.ScrollBox1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST_F(Window, ZoomToFitShowsTheWholePictureAndOneToOneTheCornerAgain) {
  WriteFile(dir.File("q.bmp"), Quadrants(2000, 1000));
  Load({DD::Open(dir.File("q.bmp")), DD::Open(dir.File("q.bmp"))});
  form->activateWindow();  // the keys are the window's
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QCursor::setPos(form->mapToGlobal(QPoint(800, 100)));  // over neither box: the keys act on the upper one
  // Only the visible part is grabbed, and as RGB32, whose pixels compare directly with qRgb.
  QImage view = Shown(*form);
  EXPECT_EQ(view.pixel(10, 10), qRgb(255, 0, 0)) << "every picture opens at 1:1";
  // The box shows at most 745 x 369, less than the red quadrant of 1000 x 500, so at 1:1 the far
  // corner is red as well.
  EXPECT_EQ(view.pixel(view.width() - 20, view.height() - 20), qRgb(255, 0, 0)) << "only the top-left corner";

  QTest::keyClick(form.get(), Qt::Key_0, Qt::ControlModifier);
  const double fit = form->Image1->Zoom();
  // The height is the tighter side: 369 / 1000 = 0.369 at most, against 745 / 2000 = 0.3725 for
  // the width.
  EXPECT_LT(fit, 0.4);
  EXPECT_EQ(form->Image2->Zoom(), 1) << "each area zooms on its own";
  EXPECT_EQ(form->Image1->size(), QSize(int(std::lround(2000 * fit)), int(std::lround(1000 * fit))))
      << "a right click beyond the picture is beyond the image area";
  view = Shown(*form);
  // Points at one and three quarters of each side fall in the middle of the quadrants, away from
  // edges that scaling may blur.
  const int w = int(2000 * fit), h = int(1000 * fit);
  EXPECT_EQ(view.pixel(w / 4, h / 4), qRgb(255, 0, 0));
  EXPECT_EQ(view.pixel(3 * w / 4, h / 4), qRgb(0, 192, 0));
  EXPECT_EQ(view.pixel(w / 4, 3 * h / 4), qRgb(0, 0, 192));
  EXPECT_EQ(view.pixel(3 * w / 4, 3 * h / 4), qRgb(255, 255, 255));

  // Zoomed out, the picture itself is unchanged: saved whole, at its own size.
  const auto d = Choose(form->savepicturetofile1, {DD::Open(dir.File("saved.bmp"))});
  // Read back from the disk, because the scaled view cannot tell whether the saved pixels are the
  // full picture's.
  platform::TBitmap saved;
  saved.LoadFromFile(dir.File("saved.bmp"));
  EXPECT_EQ(saved.Width(), 2000);
  EXPECT_EQ(core::ReadPixel(saved.Raster(), 1999, 999), 0xFFFFFFu);
  EXPECT_EQ(core::ReadPixel(saved.Raster(), 0, 0), 0x0000FFu) << "red doubled by the composition";

  form->activateWindow();  // again, after the save dialog
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(form->Image1->Zoom(), 1);
  view = Shown(*form);
  EXPECT_EQ(view.pixel(view.width() - 20, view.height() - 20), qRgb(255, 0, 0)) << "the top-left corner again";
}

TEST_F(Window, CtrlAndTheWheelZoomAroundThePointerAndKeysActOnTheAreaUnderIt) {
  WriteFile(dir.File("q.bmp"), Quadrants(2000, 1000));
  Load({DD::Open(dir.File("q.bmp")), DD::Open(dir.File("q.bmp"))});
  QWidget* viewport = form->ScrollBox1->viewport();
  const QPoint at(200, 100);
  // The picture point under the pointer is scroll offset plus pointer position, divided by the
  // zoom. It starts at (0 + 200) / 1 = 200 across; at zoom 1.5625 the bar has to stand near 112.5
  // to keep it there, as (112.5 + 200) / 1.5625 = 200.
  const auto pictureUnder = [&] {
    return (QPointF(form->ScrollBox1->horizontalScrollBar()->value(), form->ScrollBox1->verticalScrollBar()->value()) + at) /
           form->Image1->Zoom();
  };
  const QPointF before = pictureUnder();
  // Qt counts 120 for a usual wheel notch, so 240 is two of them: 1.25 x 1.25 = 1.5625.
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::ControlModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  EXPECT_NEAR(form->Image1->Zoom(), 1.5625, 1e-9);  // two notches of 1.25
  // Scroll bars hold whole numbers, so 112.5 cannot be met exactly. Half a step is 0.5 / 1.5625 =
  // 0.32 of a picture pixel, within the tolerance of 1.
  EXPECT_NEAR(pictureUnder().x(), before.x(), 1.0);
  EXPECT_NEAR(pictureUnder().y(), before.y(), 1.0);
  QWheelEvent plain(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &plain);
  EXPECT_NEAR(form->Image1->Zoom(), 1.5625, 1e-9) << "without Ctrl the wheel scrolls";

  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // The pointer selects the area the keys act on. Over the lower box, minus takes Image2 to 1 /
  // 1.25 = 0.8 and plus brings it back to 1, while Image1 keeps its zoom.
  QCursor::setPos(form->ScrollBox2->mapToGlobal(form->ScrollBox2->rect().center()));
  QTest::keyClick(form.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_NEAR(form->Image2->Zoom(), 0.8, 1e-9);
  EXPECT_NEAR(form->Image1->Zoom(), 1.5625, 1e-9);
  QTest::keyClick(form.get(), Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_NEAR(form->Image2->Zoom(), 1.0, 1e-9);
}

// A narrow, tall picture: at the largest zoom it would be taller than a widget
// can be; the zoom stops where the widget still holds it whole.
TEST_F(Window, ZoomStopsWhereTheWidgetWouldPassItsLargestSize) {
  WriteFile(dir.File("tall.bmp"), Plain(1, 600000, 0x204060));
  Load({DD::Open(dir.File("tall.bmp")), DD::Open(dir.File("tall.bmp"))});
  // At 32 the height would be 600000 x 32 = 19200000, above QWIDGETSIZE_MAX, which is 16777215 and
  // allows a zoom of about 27.96. A request of 1000 has to end within the same bounds.
  for (const double asked : {32.0, 1000.0}) {
    form->Image1->SetZoom(asked);
    EXPECT_LE(form->Image1->height(), QWIDGETSIZE_MAX) << asked;
    EXPECT_LT(form->Image1->Zoom(), 32) << asked;
    EXPECT_GT(form->Image1->Zoom(), 27) << "as large as the widget allows";
  }
  form->Image1->SetZoom(1);
  EXPECT_EQ(form->Image1->Zoom(), 1) << "a zoom that fits is kept";
  EXPECT_EQ(form->Image1->height(), 600000);
}

TEST_F(Window, OnlyTheUpperPictureHasTheContextMenu) {
  EXPECT_NE(form->PopupMenu2, nullptr);
  bool opened = false;
  QObject::connect(form->PopupMenu2, &QMenu::aboutToShow, [&] {
    opened = true;
    // Closes the menu from the event loop once it is up, so that an open popup does not hold up
    // the test.
    QTimer::singleShot(0, form->PopupMenu2, &QMenu::close);
  });
  // opened is not reset between the events, so the two that must leave the menu closed come before
  // the one that opens it.
  QContextMenuEvent onImage2(QContextMenuEvent::Mouse, QPoint(5, 5), form->Image2->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(form->Image2, &onImage2);
  EXPECT_FALSE(opened);
  // The menu key on the upper picture does not open the menu either; a mouse event at the same
  // point does.
  QContextMenuEvent byKeyboard(QContextMenuEvent::Keyboard, QPoint(5, 5), form->Image1->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(form->Image1, &byKeyboard);
  EXPECT_FALSE(opened);
  QContextMenuEvent onImage1(QContextMenuEvent::Mouse, QPoint(5, 5), form->Image1->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(form->Image1, &onImage1);
  EXPECT_TRUE(opened);
}

TEST_F(Window, ClosingTheWindowEndsTheMessageLoopWithCode0) {
  // Queued, so that the window closes when exec is already running; closing it earlier would leave
  // the loop with nothing to end it.
  QTimer::singleShot(0, form.get(), &QWidget::close);
  EXPECT_EQ(platform::TApplication::Instance().exec(), 0);
}

TEST(ErrorReport, PeriodRuleAndTitle) {
  // A period is added when the last byte is greater than that of ".", 0x2E. ")" 0x29, "," 0x2C and
  // "-" 0x2D are lower and stay bare; "/" 0x2F, digits, ":", "?" and letters are higher. 0xE9
  // counts as 233, where a signed char would make it -23 and leave the period out. An empty text
  // stays empty.
  const std::pair<std::string, std::string> texts[] = {
      {"Done.", "Done."}, {"Wow!", "Wow!"}, {"(a)", "(a)"}, {"x,", "x,"}, {"a-", "a-"},
      {"trailing ", "trailing "}, {"line\n", "line\n"}, {"Letter", "Letter."}, {"9", "9."},
      {"colon:", "colon:."}, {"what?", "what?."}, {"a/", "a/."}, {"", ""},
      {"\xE9", "\xE9."},  // compared as an unsigned byte
  };
  for (const auto& [message, shown] : texts) EXPECT_EQ(platform::ErrorReportText(message), shown) << message;
  // The title is the file name without its folder, cut at its first "." and in lower case after
  // the first character: MyTool.Beta.EXE gives Mytool. A dot in the folder, as in /a.b/tool, cuts
  // nothing.
  const std::pair<std::string, std::string> titles[] = {
      {"/usr/local/bin/mirvane", "mirvane"}, {"/x/MyTool.Beta.EXE", "Mytool"}, {"TOOL", "Tool"}, {"/a.b/tool", "tool"},
      {"/x/x\u00c9COLE", "x\u00e9cole"},   // every character after the first, not only A-Z
      {"/x/\u00c9COLE", "\u00c9cole"},     // the first keeps its case
      {"/x/\u0394\u0395\u039b\u03a4\u0391", "\u0394\u03b5\u03bb\u03c4\u03b1"}};
  for (const auto& [path, title] : titles) EXPECT_EQ(platform::ApplicationTitle(path), title) << path;
}

TEST(ErrorReport, AStartUpFailureIsReportedAsApplicationErrorWithExitCode1) {
  DD driver;
  driver.Then(DD::Ok());
  int exit = 0;
  // The box is modal, so the exit code comes back only after the driver has answered it.
  driver.Run([&] { exit = platform::TApplication::Instance().ReportStartupFailure(std::runtime_error("no window")); });
  ASSERT_EQ(driver.Log().size(), 1u);
  EXPECT_EQ(driver.Log()[0].title, "Application Error");
  // Shown as thrown: no period is added here, unlike for an error that Execute reports.
  EXPECT_EQ(driver.Log()[0].text, "no window");
  EXPECT_EQ(exit, 1);
}

// A file manager shows nobody standard error: a usage error is shown in a box as well.
TEST(ErrorReport, AUsageErrorIsShownInABoxWithExitCode2) {
  DD driver;
  driver.Then(DD::Ok());
  int exit = 0;
  const std::string text = "mirvane: too many arguments: expected [TRANSPARENT [FLUORESCENCE]]";
  driver.Run([&] { exit = platform::TApplication::Instance().ReportUsageError(text); });
  ASSERT_EQ(driver.Log().size(), 1u);
  EXPECT_EQ(driver.Log()[0].title, platform::TApplication::Instance().Title());
  // The text ends in "]", which by the period rule would get a period; a usage text is shown
  // without one.
  EXPECT_EQ(driver.Log()[0].text, text);
  EXPECT_EQ(driver.Log()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(driver.Log()[0].plainText);
  EXPECT_EQ(exit, 2);
}

TEST(ErrorReport, ShowsTheMessageDropsEAbortAndGoesOn) {
  DD shown;
  shown.Then(DD::Ok());
  // Execute catches what the action throws, so the exception ends in a message box and does not
  // reach the test.
  shown.Run([] { platform::TApplication::Instance().Execute([] { throw std::runtime_error("disk gone"); }); });
  ASSERT_EQ(shown.Log().size(), 1u);
  EXPECT_EQ(shown.Log()[0].text, "disk gone.");
  EXPECT_EQ(shown.Log()[0].icon, QMessageBox::Critical);
  DD silent;
  // No answer is queued: EAbort has to end the action without opening a window.
  silent.Run([] { platform::TApplication::Instance().Execute([] { throw platform::EAbort(); }); });
  EXPECT_TRUE(silent.Log().empty());
}

}  // namespace
