/*
 * Runs the batch program in a temporary folder and checks what a user would see: the exit status,
 * both output streams and the files left behind. Across these tests 0 means that no pair failed, 1
 * that a pair or a list did, and 2 that the arguments were refused. The tests on the Window
 * fixture also save the same pictures through the form and compare the two files byte for byte.
 * Most expected messages are compared whole, so an extra line on standard error fails a test as
 * surely as a missing one.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "batch/batch.h"
#include "batch/report.h"
#include "platform/graphics/jpeg.h"
#include "platform/program/picture_options.h"
#include "tests/graphics/bmp_builder.h"
#include "tests/graphics/drawn_files.h"
#include "tests/graphics/tiff_builder.h"
#include "tests/batch/run_batch.h"
#include "tests/ui/window_fixture.h"

namespace {

TEST(DefaultOutput, BesideTheTransparentPictureCutAtTheFirstDotOfItsName) {
  // The second case has an earlier dot in its folder, which must not be taken for the cut; the
  // fourth has no dot at all and still gets the ending.
  const std::pair<std::string, std::string> cases[] = {
      {"/data/cell12.ch1.bmp", "/data/cell12-Add.bmp"},
      {"/data.2020/cell12.bmp", "/data.2020/cell12-Add.bmp"},
      {"cell12.bmp", "cell12-Add.bmp"},
      {"/data/cell12", "/data/cell12-Add.bmp"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(batch::DefaultOutput(in), out) << in;
}

TEST(DefaultOutput, StemsKeepEveryDotButThePicturesExtension) {
  using core::OutputKind;
  const struct {
    const char* in;
    // In order: the kind, which picks the extension; whether the whole stem is kept or cut at the
    // first dot, so that 2024.03.05_A1.tif gives 2024.03.05_A1 or 2024; and a suffix that is taken
    // off in one piece. With no suffix, .ome.tif also goes as one extension, in capitals too.
    batch::Naming naming;
    const char* out;
  } cases[] = {
      {"/d/2024.03.05_A1.tif", {OutputKind::kBmp, true, ""}, "/d/2024.03.05_A1-Add.bmp"},
      {"/d/2024.03.05_A1.ome.tif", {OutputKind::kTiff, true, ""}, "/d/2024.03.05_A1-Add.tif"},
      {"/d/a.b.OME.TIFF", {OutputKind::kPng, true, ""}, "/d/a.b-Add.png"},
      {"/d/2024.03.05_A1.ch0.tif", {OutputKind::kBmp, true, ".ch0.tif"}, "/d/2024.03.05_A1-Add.bmp"},  // --pair's suffix
      {"/d/x.v2.notes", {OutputKind::kBmp, true, ""}, "/d/x.v2.notes-Add.bmp"},  // no picture extension: whole
      {"/d.1/a.2.bmp", {OutputKind::kJpeg, true, ""}, "/d.1/a.2-Add.jpg"},
      {"/d/2024.03.05_A1.tif", {OutputKind::kPng, false, ""}, "/d/2024-Add.png"},  // the window's cut, another kind
  };
  for (const auto& c : cases) EXPECT_EQ(batch::DefaultOutput(c.in, c.naming), c.out) << c.in;
}

// The window's save and the batch give the same bytes for the same pair,
// a 16-bit TIFF page by the default display range in both, in every kind an
// output's name asks for (a TIFF or PNG file says which files it was made of).
TEST_F(Window, BatchWritesTheSameBytesAsTheWindow) {
  WriteFile(dir.File("t16.bmp"), [] {
    BmpBuilder b;  // a 5-6-5 picture, to see that the depth is kept
    b.width = 3;
    b.height = 2;
    b.bitsPerPixel = 16;
    b.compression = 3;
    b.masks = {0xF800, 0x07E0, 0x001F};
    // Rows of a BMP are padded to four bytes: 3 pixels of 2 bytes take 6, so each of the two rows
    // ends in two zeros and the whole is 16 bytes.
    b.pixels = {0x00, 0x10, 0xE0, 0x07, 0x1F, 0x00, 0, 0, 0x21, 0x84, 0x00, 0x00, 0xFF, 0xFF, 0, 0};
    return b.Build();
  }());
  WriteFile(dir.File("rle.bmp"), Rle8File({4, 1, 0, 0, 4, 0, 0, 1}, 4, 2));  // composed whole, not by rows
  std::vector<std::uint16_t> camera(7 * 5);
  // The last of the 35 samples is 100 + 34 * 34 * 3 = 3568, below 4096, so the cast to 16 bits
  // loses nothing.
  for (std::size_t i = 0; i < camera.size(); ++i) camera[i] = std::uint16_t(100 + i * i * 3);  // 12 bits used
  WriteFile(dir.File("camera.tif"), Grey16Tiff(7, 5, camera));
  WriteFile(dir.File("camera-be.TIFF"), Grey16Tiff(5, 7, camera, /*bigEndian=*/true));
  WriteFile(dir.File("large.bmp"), Plain(900, 700, 0x204060));  // composed in several bands, deflated in several blocks
  const std::pair<std::string, std::string> pairs[] = {
      {"t.bmp", "small.bmp"}, {"t16.bmp", "small.bmp"},     {"rle.bmp", "small.bmp"},
      {"camera.tif", "camera-be.TIFF"}, {"t.bmp", "camera.tif"}, {"camera-be.TIFF", "rle.bmp"},
      {"large.bmp", "small.bmp"},
  };
  for (const auto& [t, f] : pairs) {
    Load({DD::Open(dir.File(t)), DD::Open(dir.File(f))});
    for (const std::string ext : {"bmp", "jpg", "png", "tif"}) {
      // Both inputs and the kind go into the names, which keeps the 28 outputs of each program
      // apart; the batch refuses an output that exists already.
      const std::string window = "window-" + t + "-" + f + "." + ext, cli = "batch-" + t + "-" + f + "." + ext;
      Press(form->BitBtn1, {DD::Open(dir.File(window))});
      // The inputs are given by the same full paths that the window loaded, so that both programs
      // have the same names to record in a TIFF or PNG file.
      const Result r = Batch(dir, dir.File(t) + " " + dir.File(f) + " " + cli);
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(ReadFile(dir.File(cli)), ReadFile(dir.File(window))) << cli;
      // Two empty results would also compare equal, so the comparison above proves something only
      // together with this check.
      EXPECT_FALSE(ReadFile(dir.File(cli)).empty());
    }
  }
}

// A 9 x 6 pair of 16-bit camera pages, t.tif (100 to 8527) and f.tif (4000
// down to 1350); their samples, in that order.
std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>> WriteCameraPair(const TempFolder& dir) {
  std::vector<std::uint16_t> camera(9 * 6), other(9 * 6);
  for (std::size_t i = 0; i < camera.size(); ++i) {
    camera[i] = std::uint16_t(100 + i * i * 3);
    // One page rises while this one falls, so mixing the two up changes the result. The arithmetic
    // is unsigned: it stays above zero for these 54 samples, but a picture of more than 81 would
    // wrap around.
    other[i] = std::uint16_t(4000 - i * 50);
  }
  WriteFile(dir.File("t.tif"), Grey16Tiff(9, 6, camera));
  WriteFile(dir.File("f.tif"), Grey16Tiff(9, 6, other));
  return {camera, other};
}

// The same options give the same bytes in both programs: ranges, colours,
// and both pictures from the channels of one file. The window takes them as
// its command line does, through the parser both programs share.
TEST_F(Window, BatchAndWindowAgreeOnRangesColoursAndChannels) {
  const auto [camera, other] = WriteCameraPair(dir);
  WriteFile(dir.File("two.tif"), Grey16TiffPages(9, 6, {camera, other}));  // a page a channel
  // Makes settings out of a line as a program's main would get it: the program's name first, then
  // the words. Words are split at single spaces without any quoting, so two spaces in a row would
  // give an empty word.
  const auto options = [](const std::string& line) {
    std::vector<std::string> words = {"mirvane"};
    for (std::size_t start = 0, end; start < line.size(); start = end + 1) {
      // For "--range 120:900" the first space is at 7, giving "--range"; the next search finds
      // none, so the minimum turns npos into the length, 15, and the last word is "120:900". The
      // next start is then 16, which ends the loop.
      end = std::min(line.find(' ', start), line.size());
      words.push_back(line.substr(start, end - start));
    }
    std::vector<const char*> argv;
    // The pointers are taken only once `words` is complete, since adding a word could move the
    // strings and leave earlier pointers dangling.
    for (const auto& w : words) argv.push_back(w.c_str());
    platform::PictureOptions taken;
    // A returned string is an error line, so an empty optional is what success looks like here.
    EXPECT_FALSE(platform::TakePictureOptions(platform::ParseArguments(int(argv.size()), argv.data(), platform::kPictureOptions), taken));
    return taken;
  };
  // The colour is joined to its option by = because the same line also goes through the shell in
  // Batch: a # inside a word is plain text there, but at the start of a word it would turn the
  // rest of the line into a comment.
  const std::string given[] = {"--range 120:900", "--range-t bits:12 --range-f auto:2 --colour magenta", "--colour=#20C0FF --range full",
                               "--channels 1,0 --range-f 0:3000"};
  for (std::size_t i = 0; i < std::size(given); ++i) {
    SCOPED_TRACE(given[i]);
    const std::string window = "window" + std::to_string(i) + ".bmp", cli = "batch" + std::to_string(i) + ".bmp";
    // Set before the pictures are loaded, so that the settings are in place for the reading as
    // well as for the saving.
    form->Settings = options(given[i]);
    if (form->Settings.channels) {
      // With channels 1,0 the transparent picture is page 1, which holds `other`, and the
      // fluorescence is page 0, which holds `camera`: the reverse of the file's order, so ignoring
      // the option would show.
      form->LoadAtStart({{dir.File("two.tif")}, form->Settings});
      // Loading goes on in the event loop; the button becoming enabled is the sign that the pair
      // is ready to save. The assertion ends the test here, since pressing it any earlier would
      // save nothing worth comparing.
      ASSERT_TRUE(QTest::qWaitFor([&] { return form->BitBtn1->isEnabled(); }));
      // With --channels a line of the list names one input and the output, not two inputs.
      WriteText(dir.File("list.txt"), "two.tif\t" + cli + "\n");
    } else {
      Load({DD::Open(dir.File("t.tif")), DD::Open(dir.File("f.tif"))});
    }
    Press(form->BitBtn1, {DD::Open(dir.File(window))});
    // The same option line goes to the batch, with either the list or the pair and its output
    // after it: the first round runs "--range 120:900 t.tif f.tif batch0.bmp".
    const Result r = Batch(dir, given[i] + (form->Settings.channels ? " --list list.txt" : " t.tif f.tif " + cli));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(ReadFile(dir.File(cli)).empty());
    EXPECT_EQ(ReadFile(dir.File(cli)), ReadFile(dir.File(window)));
    // Takes back the sign that the wait above looks for; left enabled from this round, the button
    // would let the next wait pass before the new file is loaded.
    form->BitBtn1->setEnabled(false);
  }
  // The red default differs from magenta: the options do reach the window.
  EXPECT_NE(ReadFile(dir.File("window0.bmp")), ReadFile(dir.File("window1.bmp")));
}

// What the display dialog sets is saved as mirvane-batch writes it with
// the same options: the ranges and the colour, BMP and JPEG.
TEST_F(Window, TheDisplayDialogsSettingsGiveTheBatchsBytes) {
  WriteCameraPair(dir);
  Load({DD::Open(dir.File("t.tif")), DD::Open(dir.File("f.tif"))});
  form->displayrangeandcolour1->trigger();
  MirvaneUnit::TDisplayForm* d = form->DisplayForm;
  using Role = MirvaneUnit::TDisplayForm::Role;
  // The changes add up in one dialog, so each row's options spell out the whole state so far and
  // not just the last step. An end that was not moved keeps the picture's own extreme: raising the
  // low end of t.tif to 700 leaves 8527 as the high one, and lowering the high end of f.tif to
  // 2222 leaves 1350 as the low one. Reordering the rows would make their options wrong.
  const struct {
    std::function<void()> change;
    std::string options;
  } steps[] = {
      {[&] { d->SetLo(Role::kTransparent, 700); }, "--range-t 700:8527"},
      {[&] { d->SetHi(Role::kFluorescence, 2222); }, "--range-t 700:8527 --range-f 1350:2222"},
      {[&] { d->SetRange(Role::kTransparent, "bits:14"); }, "--range-t bits:14 --range-f 1350:2222"},
      {[&] { d->SetColour(core::MakeColour(0x20, 0xC0, 0xFF)); }, "--range-t bits:14 --range-f 1350:2222 --colour=#20C0FF"},
      {[&] { d->SetRange(Role::kFluorescence, "full"); }, "--range-t bits:14 --range-f full --colour=#20C0FF"},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].options);
    // Applied once for both kinds: the BMP and the JPEG file are saved from the same state of the
    // dialog.
    steps[i].change();
    for (const std::string ext : {"bmp", "jpg"}) {
      const std::string window = "window" + std::to_string(i) + "." + ext, cli = "batch" + std::to_string(i) + "." + ext;
      Press(form->BitBtn1, {DD::Open(dir.File(window))});  // waits for the drawing
      const Result r = Batch(dir, steps[i].options + " t.tif f.tif " + cli);
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_FALSE(ReadFile(dir.File(cli)).empty());
      EXPECT_EQ(ReadFile(dir.File(cli)), ReadFile(dir.File(window)));
    }
  }
}

TEST(Batch, DefaultOutputAndNoOverwriteWithoutAsking) {
  TempFolder dir;
  WriteFile(dir.File("cell12.ch1.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("f.bmp"), Plain(4, 3, 0x000001));
  Result r = Batch(dir, "cell12.ch1.bmp f.bmp");
  EXPECT_EQ(r.exit, 0) << r.err;
  // The output was not named on the command line, so the name that was chosen is printed.
  EXPECT_EQ(r.out, "cell12-Add.bmp\n");
  const auto first = ReadFile(dir.File("cell12-Add.bmp"));
  // Asserted and not merely expected, because the next two lines index into the file and would
  // read past the end of a shorter one.
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], 'B');
  EXPECT_EQ(first[1], 'M');
  // Three bytes that no run would write stand in for the user's file, so that both a rewrite and a
  // truncation would show.
  WriteFile(dir.File("cell12-Add.bmp"), {1, 2, 3});
  r = Batch(dir, "cell12.ch1.bmp f.bmp");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "mirvane-batch: cell12-Add.bmp: cell12-Add.bmp already exists; --overwrite replaces it, --skip-existing passes over it\n");
  EXPECT_EQ(ReadFile(dir.File("cell12-Add.bmp")), (std::vector<std::uint8_t>{1, 2, 3}));
  r = Batch(dir, "--overwrite cell12.ch1.bmp f.bmp");
  EXPECT_EQ(r.exit, 0) << r.err;
  // Replacing gives exactly what the first run wrote: nothing of the old file or of the time of
  // the run gets into the output.
  EXPECT_EQ(ReadFile(dir.File("cell12-Add.bmp")), first);
}

TEST(Batch, AListWithFailingPairsWritesTheOthersAndNamesTheLines) {
  TempFolder dir;
  WriteTwoPictures(dir);
  WriteFile(dir.File("pic.jpg"), {0xFF, 0xD8, 0xFF});
  std::string list = "# plate 7\n\n";
  for (int i = 0; i < 6; ++i) list += "t.bmp\tf.bmp\tout" + std::to_string(i) + ".bmp\n";
  list += "t.bmp\tmissing.bmp\tbad.bmp\n";  // line 9
  list += "only one field\n";               // line 10
  list += "t.bmp\tf.bmp\tout.jpg\n";        // line 11
  WriteFile(dir.File("list.txt"), std::vector<std::uint8_t>(list.begin(), list.end()));
  // Three workers may finish the pairs in any order; the text below is still fixed, because only
  // one of the pairs that get to run fails.
  const Result r = Batch(dir, "--jobs 3 --list list.txt");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err,  // the list's own lines first, then each pair's as it ends
            "list.txt:10: expected TRANSPARENT<tab>FLUORESCENCE, optionally <tab>OUTPUT\n"
            "list.txt:9: missing.bmp: Cannot open file missing.bmp (No such file or directory)\n");
  // The seven are the six numbered outputs and out.jpg; the malformed line counts as a failure
  // beside the missing picture.
  EXPECT_EQ(r.out, "7 composed, 2 failed, 0 skipped\n");
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::filesystem::exists(dir.File("out" + std::to_string(i) + ".bmp"))) << i;
  EXPECT_FALSE(std::filesystem::exists(dir.File("bad.bmp")));
  // A JPEG file starts with the byte 0xFF and a BMP file with 'B', so the first byte tells which
  // kind was written.
  EXPECT_EQ(ReadFile(dir.File("out.jpg"))[0], 0xFF);
}

TEST(Batch, UsageErrorsHelpAndVersion) {
  TempFolder dir;
  // None of the files named here exists. Status 2 with the usage text, and not 1 with a complaint
  // about a file, shows that the arguments are refused before anything is opened. The cases cover
  // too few and too many names, a count of zero, a missing value, options that exclude each other,
  // equal or missing suffixes, and standard output as the place for a picture.
  for (const char* args : {"", "only.bmp", "a b c d", "--jobs 0 --list x", "--list", "--bogus a b", "--list l a b",
                           "--overwrite --skip-existing a b", "--pair .a", "--pair .a .b", "--pair .a .a d",
                           "--list l --pair .a .b d", "a b -"}) {
    const Result r = Batch(dir, args);
    EXPECT_EQ(r.exit, 2) << args;
    EXPECT_NE(r.err.find("usage: mirvane-batch"), std::string::npos) << args;
  }
  Result r = Batch(dir, "--help");
  EXPECT_EQ(r.exit, 0);
  EXPECT_NE(r.out.find("--overwrite"), std::string::npos);
  r = Batch(dir, "--version");
  EXPECT_EQ(r.exit, 0);
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the name and leaves the version itself open.
  EXPECT_EQ(r.out.rfind("mirvane-batch ", 0), 0u);
  // The arguments are in order here and the list cannot be opened, so the run fails with 1,
  // without the usage text.
  r = Batch(dir, "--list missing.txt");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "mirvane-batch: Cannot open file missing.txt (No such file or directory)\n");
  const std::pair<std::string, std::string> said[] = {
      {"-t.bmp x y", "mirvane-batch: unknown option -t.bmp (a file name starting with - needs -- before it)"},
      {"--bogus a b", "mirvane-batch: unknown option --bogus (a file name starting with - needs -- before it)"},
      {"a b c d", "mirvane-batch: too many arguments: expected TRANSPARENT FLUORESCENCE [OUTPUT]"},
      {"--shard 3/2 a b", "mirvane-batch: --shard K/N needs 1 <= K <= N"},
      {"--shard 2 a b", "mirvane-batch: --shard takes K/N, slurm/N or slurm, not '2'"},
  };
  for (const auto& [args, first] : said) {
    r = Batch(dir, args);
    EXPECT_EQ(r.exit, 2) << args;
    // Only the first line is compared, since the usage text follows it. If there were no line
    // break, npos would make substr return the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), first) << args;
  }
}

TEST(Batch, APictureOfAnotherKindIsRefusedWithTheWindowsMessage) {
  TempFolder dir;
  WriteFile(dir.File("t.bmp"), Plain(4, 3, 0x102030));
  WritePlainJpeg(dir.File("f.jpg"), 4, 3, 0x40);
  // The JPEG file can be read as a picture but not composed, so the message names the fluorescence
  // file, and the pair ends before an output is created.
  const Result r = Batch(dir, "t.bmp f.jpg out.bmp");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "mirvane-batch: f.jpg: Can only modify an image if it contains a bitmap (only BMP pictures and TIFF pages compose)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));
}

TEST(Batch, OptionsInEveryUsualForm) {
  TempFolder dir;
  WriteTwoPictures(dir);
  WriteText(dir.File("list.txt"), "t.bmp\tf.bmp\tout.bmp\n");
  // The long option takes its value as the next word or after =, the short one as the next word or
  // joined to the letter.
  for (const char* jobs : {"--jobs 2", "--jobs=2", "-j 2", "-j2"}) {
    // Each round writes the same out.bmp, so without --overwrite the second one would already
    // fail.
    const Result r = Batch(dir, std::string(jobs) + " --overwrite --list list.txt");
    EXPECT_EQ(r.exit, 0) << jobs << ": " << r.err;
    EXPECT_EQ(r.out, "1 composed, 0 failed, 0 skipped\n") << jobs;
  }
}

TEST(Batch, PairsInFoldersByTheirEndings) {
  TempFolder dir;
  std::filesystem::create_directories(dir.File("plate7/b"));
  WriteFile(dir.File("plate7/cell2.ch0.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("plate7/cell2.ch1.bmp"), Plain(4, 3, 0x000005));
  WriteFile(dir.File("plate7/cell1.ch0.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("plate7/cell1.ch1.bmp"), Plain(4, 3, 0x000005));
  WriteFile(dir.File("plate7/cell3.ch0.bmp"), Plain(4, 3, 0x102030));  // no partner
  WriteFile(dir.File("plate7/cell4.ch1.bmp"), Plain(4, 3, 0x000005));  // nor this one
  WriteText(dir.File("plate7/notes.txt"), "unrelated");
  WriteFile(dir.File("plate7/b/cell9.ch0.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("plate7/b/cell9.ch1.bmp"), Plain(4, 3, 0x000005));
  Result r = Batch(dir, "--dry-run --pair .ch0.bmp .ch1.bmp plate7 plate7/b");
  EXPECT_EQ(r.exit, 1) << "a picture without its partner is a failure";
  // The rows come sorted by path over both folders and not in the order of the arguments: plate7/b
  // was given last and is listed first. cell9 appears once, although its folder lies inside
  // plate7. The fields are separated by tabs, as in a list file, and the suffix .ch0.bmp is taken
  // off before -Add.bmp is put on.
  EXPECT_EQ(r.out,
            "plate7/b/cell9.ch0.bmp\tplate7/b/cell9.ch1.bmp\tplate7/b/cell9-Add.bmp\n"
            "plate7/cell1.ch0.bmp\tplate7/cell1.ch1.bmp\tplate7/cell1-Add.bmp\n"
            "plate7/cell2.ch0.bmp\tplate7/cell2.ch1.bmp\tplate7/cell2-Add.bmp\n");
  // Pictures without a partner are reported on standard error, which keeps the rows on standard
  // output free of anything but pairs. Either half can be the one left over, and the message says
  // which name was looked for.
  EXPECT_EQ(r.err,
            "mirvane-batch: plate7/cell3.ch0.bmp: plate7/cell3.ch0.bmp has no partner plate7/cell3.ch1.bmp\n"
            "mirvane-batch: plate7/cell4.ch1.bmp: plate7/cell4.ch1.bmp has no transparent partner plate7/cell4.ch0.bmp\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("plate7/cell1-Add.bmp"))) << "a dry run composes nothing";
  r = Batch(dir, "--pair .ch0.bmp .ch1.bmp plate7 plate7/b");
  EXPECT_EQ(r.exit, 1);
  // The same five results as in the dry run: three pairs composed, while cell3 and cell4 fail for
  // want of a partner.
  EXPECT_EQ(r.out, "3 composed, 2 failed, 0 skipped\n");
  for (const char* out : {"plate7/cell1-Add.bmp", "plate7/cell2-Add.bmp", "plate7/b/cell9-Add.bmp"})
    EXPECT_TRUE(std::filesystem::exists(dir.File(out))) << out;

  // Run again as it was: each existing output fails, and one line says what to do.
  r = Batch(dir, "--pair .ch0.bmp .ch1.bmp plate7 plate7/b");
  // Five failures are the three outputs that now exist and the two pictures without a partner.
  EXPECT_EQ(r.out, "0 composed, 5 failed, 0 skipped\n");
  // The leading line break asks for the hint to stand at the start of a line of its own, after
  // others. Its "3 of 3" counts the pairs found, so the two unpaired pictures are not in it.
  EXPECT_NE(r.err.find("\nmirvane-batch: 3 of 3 outputs exist: --skip-existing resumes a run, --overwrite replaces them\n"),
            std::string::npos) << r.err;

  // A mistyped suffix finds nothing: a failure naming the folder and the suffix, never a green run that did nothing.
  r = Batch(dir, "--pair .ch0 .ch1 plate7 plate7/b");
  EXPECT_EQ(r.exit, 1);
  // The names end in .ch0.bmp, so .ch0 matches none of them; each folder that yields nothing
  // counts as one failure.
  EXPECT_EQ(r.out, "0 composed, 2 failed, 0 skipped\n");
  EXPECT_EQ(r.err,
            "mirvane-batch: plate7: no file name in it ends in .ch0\n"
            "mirvane-batch: plate7/b: no file name in it ends in .ch0\n");
}

TEST(Batch, AListFromStandardInputOrAFileWithPathsFromItsFolder) {
  TempFolder dir;
  std::filesystem::create_directories(dir.File("plate/sub"));
  WriteFile(dir.File("plate/t.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("plate/f.bmp"), Plain(4, 3, 0x000001));
  // The paths are relative to the folder of the list, so the output is expected in plate/sub
  // although the program runs one level above.
  WriteText(dir.File("plate/list.txt"), "t.bmp\tf.bmp\tsub/out.bmp\n");
  Result r = Batch(dir, "--list plate/list.txt");  // run from elsewhere: the paths still hold
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("plate/sub/out.bmp")));
  // There is no t.bmp in the current folder; the dry run prints the pair as the list gives it,
  // with nothing put before the paths.
  r = Batch(dir, "--dry-run --list - < plate/list.txt");
  EXPECT_EQ(r.out, "t.bmp\tf.bmp\tsub/out.bmp\n") << "standard input: from the current folder";
  // One good pair, one malformed line and one that asks for standard output: the last two are
  // refused by their line numbers, and the first is still composed.
  WriteText(dir.File("stdin.txt"), "plate/t.bmp\tplate/f.bmp\tfrom-stdin.bmp\nonly one\nplate/t.bmp\tplate/f.bmp\t-\n");
  r = Batch(dir, "--list - < stdin.txt");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err,
            "standard input:2: expected TRANSPARENT<tab>FLUORESCENCE, optionally <tab>OUTPUT\n"
            "standard input:3: -: pictures are not written to standard output; name an output file\n");
  EXPECT_TRUE(std::filesystem::exists(dir.File("from-stdin.bmp")));
}

TEST(Batch, SkipExistingResumesAnInterruptedRun) {
  TempFolder dir;
  WriteTwoPictures(dir);
  std::string list;
  for (int i = 0; i < 4; ++i) list += "t.bmp\tf.bmp\tout" + std::to_string(i) + ".bmp\n";
  WriteText(dir.File("list.txt"), list);
  // As a run stopped after two pairs leaves it: two outputs, one of them marked to see it is left alone.
  ASSERT_EQ(Batch(dir, "t.bmp f.bmp out0.bmp").exit, 0);
  // One byte is no picture, and the file is passed over all the same: what counts is that the
  // output exists, not what it holds.
  WriteFile(dir.File("out1.bmp"), {7});
  const Result r = Batch(dir, "--skip-existing --list list.txt");
  EXPECT_EQ(r.exit, 0) << r.err;
  // out2 and out3 are composed, out0 and out1 skipped. Skipping is no failure, so the status stays
  // 0.
  EXPECT_EQ(r.out, "2 composed, 0 failed, 2 skipped\n");
  EXPECT_EQ(ReadFile(dir.File("out1.bmp")), std::vector<std::uint8_t>{7});
  EXPECT_EQ(ReadFile(dir.File("out3.bmp")), ReadFile(dir.File("out0.bmp")));
}

TEST(Batch, WarningsSayWhatTheWindowWouldShowAndStrictFailsThePair) {
  TempFolder dir;
  WriteFile(dir.File("t.bmp"), Plain(4, 3, 0x102030));
  // Half as wide as t.bmp, so two of its four columns lie outside this picture. Plain takes red in
  // the low byte, which is why 0x000040 adds something where it does reach.
  WriteFile(dir.File("small.bmp"), Plain(2, 3, 0x000040));
  WriteFile(dir.File("grey.bmp"), [] {
    BmpBuilder b;  // an 8-bit grey picture, as a monochrome camera writes it
    b.width = 4;
    b.height = 3;
    b.bitsPerPixel = 8;
    // Red, green and blue are equal in each of the 256 entries, so the table has no entry for a
    // reddened pixel and the added red cannot be kept.
    for (int i = 0; i < 256; ++i) b.palette.push_back(core::MakeColour(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)));
    // 4 x 3 pixels of one byte each; a row of 4 bytes needs no padding.
    b.pixels.assign(12, 100);
    return b.Build();
  }());
  WriteFile(dir.File("f.bmp"), Plain(4, 3, 0x000080));
  WriteFile(dir.File("green.bmp"), Plain(4, 3, 0x00FF00));       // a fluorescence picture shown in green
  WriteFile(dir.File("small-green.bmp"), Plain(2, 3, 0x00FF00));  // adds red where it does not reach
  WriteFile(dir.File("dot.bmp"), [] {
    BmpBuilder b;  // no red but in one pixel of the last row
    b.width = 4;
    b.height = 3;
    b.bitsPerPixel = 24;
    b.pixels.assign(36, 0);
    // A 24-bit pixel is stored as blue, green, red, so index 2 is a red value, and 1 is the
    // smallest that is not 0. A search that stopped before the last row, or that looked for
    // clearly visible red only, would wrongly say that the picture adds nothing.
    b.pixels[2] = 1;  // rows are stored bottom-up: the first is the last
    return b.Build();
  }());
  const std::string cover =
      "warning: small.bmp (2 x 3) does not cover t.bmp (4 x 3): uncovered pixels get red 255";
  const std::string nothing = "warning: green.bmp adds nothing: its red is 0 everywhere";
  const std::string grey =
      "warning: grey.bmp has a colour table without red shades: the added red is lost (save from a 24-bit "
      "transparent picture to keep it)";
  // Without --strict a warning is printed, the picture is written and the status stays 0. A single
  // pair's line begins with the program's name, where a list's begins with the list and the line
  // number.
  Result r = Batch(dir, "t.bmp small.bmp out.bmp");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, "mirvane-batch: small.bmp: " + cover + "\n");
  r = Batch(dir, "grey.bmp f.bmp grey-out.bmp");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, "mirvane-batch: grey.bmp: " + grey + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir.File("grey-out.bmp")));
  r = Batch(dir, "t.bmp green.bmp green-out.bmp");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, "mirvane-batch: green.bmp: " + nothing + "\n");
  // Skips the 54 bytes of headers in front of the pixels of a 24-bit BMP file, 14 for the file and
  // 40 for the picture, so that only the pixels are compared.
  const auto pixels = [](const std::vector<std::uint8_t>& bmp) { return std::vector<std::uint8_t>(bmp.begin() + 54, bmp.end()); };
  // Adding a red of 0 everywhere must leave the transparent picture as it was.
  EXPECT_EQ(pixels(ReadFile(dir.File("green-out.bmp"))), pixels(ReadFile(dir.File("t.bmp"))));
  // small-green.bmp has no red of its own, but the pixels it leaves uncovered get 255, and dot.bmp
  // has red in a single pixel: neither may be said to add nothing. The first still gets the
  // warning about covering, so only that phrase is looked for and not an empty standard error.
  for (const char* adds : {"small-green.bmp", "dot.bmp"}) {
    r = Batch(dir, std::string("t.bmp ") + adds + " adds.bmp --overwrite");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err.find("adds nothing"), std::string::npos) << adds << ": " << r.err;
  }
  // The same pairs into a JPEG file, and as a list with --strict: failures, nothing written.
  WriteText(dir.File("list.txt"), "t.bmp\tsmall.bmp\tstrict.jpg\ngrey.bmp\tf.bmp\tstrict.bmp\nt.bmp\tf.bmp\tgood.bmp\n"
                                  "t.bmp\tgreen.bmp\tstrict-green.bmp\n");
  r = Batch(dir, "--strict --list list.txt");
  EXPECT_EQ(r.exit, 1);
  // Each pair's lines come as it ends; under --strict its warnings are its errors.
  const auto asError = [](std::string line) { return line.replace(0, 7, "error"); };
  const std::string first = "list.txt:1: small.bmp: " + asError(cover) + "\n";
  const std::string second = "list.txt:2: grey.bmp: " + asError(grey) + "\n";
  const std::string fourth = "list.txt:4: green.bmp: " + asError(nothing) + "\n";
  for (const std::string& line : {first, second, fourth}) EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  // The number of workers is not fixed here, so the three lines may come in any order. Finding
  // each one and then comparing the total length shows that nothing else was printed, whatever the
  // order.
  EXPECT_EQ(r.err.size(), first.size() + second.size() + fourth.size()) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("strict-green.bmp")));
  // Only t.bmp with f.bmp gives no warning; under --strict the other three pairs fail and leave no
  // file.
  EXPECT_EQ(r.out, "1 composed, 3 failed, 0 skipped\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("strict.jpg")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("strict.bmp")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("good.bmp")));
}

// The window's rule holds ("jpg" anywhere in the path gives JPEG), and a
// folder's name deciding it is said once a run.
TEST(Batch, JpegForAFoldersNameIsSaidOnce) {
  TempFolder dir;
  WriteTwoPictures(dir);
  std::filesystem::create_directory(dir.File("old_jpgs"));
  WriteText(dir.File("list.txt"), "t.bmp\tf.bmp\told_jpgs/a.bmp\nt.bmp\tf.bmp\told_jpgs/b.bmp\nt.bmp\tf.bmp\tc.jpg\n");
  // One worker makes a.bmp the first output to be written; it is the one that the note gives as
  // its example.
  Result r = Batch(dir, "--jobs 1 --list list.txt --report run.tsv");
  EXPECT_EQ(r.exit, 0) << r.err;
  // The count is 2 and not 3: c.jpg is JPEG by its own name, so the folder did not decide it.
  const std::string note = "2 outputs were written as JPEG because a folder in the path holds \"jpg\" (old_jpgs/a.bmp and "
                           "others); only a path without \"jpg\" gives BMP";
  EXPECT_EQ(r.err, "mirvane-batch: note: " + note + "\n");
  const auto report = ReadFile(dir.File("run.tsv"));
  // The same note goes into the report as a line starting with #, in the form that ReportField
  // gives it, so the raw text is not what to search for.
  EXPECT_NE(std::string(report.begin(), report.end()).find("# note: " + batch::ReportField(note) + "\n"), std::string::npos);
  for (const char* out : {"old_jpgs/a.bmp", "c.jpg"}) EXPECT_EQ(ReadFile(dir.File(out))[0], 0xFF) << out << " is JPEG";
  r = Batch(dir, "--overwrite t.bmp f.bmp c.jpg");
  EXPECT_EQ(r.err, "") << "the file's own name says JPEG";
}

TEST(Batch, AnEmptyPictureFailsThePairAndEveryLineNamesItsFile) {
  TempFolder dir;
  WriteTwoPictures(dir);
  WriteFile(dir.File("empty.bmp"), {});
  WriteFile(dir.File("notbmp.bmp"), {'B', 'X', 0, 0});
  WriteFile(dir.File("keep.bmp"), {1, 2, 3});
  WriteText(dir.File("list.txt"),
            "empty.bmp\tf.bmp\tkeep.bmp\nt.bmp\tempty.bmp\te2.bmp\nt.bmp\tnotbmp.bmp\te3.bmp\n"
            "t.bmp\tf.bmp\tno/such/folder/out.bmp\n");
  const Result r = Batch(dir, "--jobs 1 --overwrite --list list.txt");  // one worker: the lines in list order
  EXPECT_EQ(r.exit, 1);
  // An empty file is named in the same words whether it is the transparent picture or the
  // fluorescence. A file with bytes but a wrong signature gets a different message, and a missing
  // output folder is reported, not created.
  EXPECT_EQ(r.err,
            "list.txt:1: empty.bmp: empty.bmp is empty (0 bytes)\n"
            "list.txt:2: empty.bmp: empty.bmp is empty (0 bytes)\n"
            "list.txt:3: notbmp.bmp: Bitmap image is not valid\n"
            "list.txt:4: no/such/folder/out.bmp: Cannot create file no/such/folder/out.bmp (No such file or directory)\n");
  EXPECT_EQ(ReadFile(dir.File("keep.bmp")), (std::vector<std::uint8_t>{1, 2, 3})) << "a good output is never replaced by 0 bytes";
}

// Icons and metafiles are read in the decoding helper, which needs no display:
// a cluster node has none. Only BMP pictures compose, and the line says so.
TEST(Batch, EveryKindLoadsWithoutADisplayAndNothingButItsOwnLinesReachStandardError) {
  TempFolder dir;
  WriteFile(dir.File("t.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("cell.ico"), SmallIcon());
  WriteFile(dir.File("cell.wmf"), SmallWmf());
  WriteFile(dir.File("cell.emf"), SmallEmf());
  for (const char* other : {"cell.ico", "cell.wmf", "cell.emf"}) {
    // The third argument goes in front of the command: env removes the variables by which a
    // program would find a display or its session.
    const Result r = Batch(dir, std::string("t.bmp ") + other + " out.bmp", "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR ");
    EXPECT_EQ(r.exit, 1);
    // It is the refusal that a JPEG picture gets, so the file was recognized and turned down for
    // its kind. Because the text is compared whole, a complaint about the missing display would
    // fail the test.
    EXPECT_EQ(r.err, std::string("mirvane-batch: ") + other +
                         ": Can only modify an image if it contains a bitmap (only BMP pictures and TIFF pages compose)\n");
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Names are bytes: neither a name that is not UTF-8 nor one that the
// current locale cannot show is rewritten on its way to the system.
TEST(Batch, NamesReachTheSystemByteForByte) {
  TempFolder dir;
  // The bytes 0xFF and 0xFE never occur in UTF-8, so any conversion on the way would change this
  // name or lose it.
  WriteFile(dir.File("\xff\xfe.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("f.bmp"), Plain(4, 3, 0x000001));
  // The shell's printf makes the bytes from octal escapes, 377 for 0xFF, 376 for 0xFE and 351 for
  // 0xE9, so the command line itself stays plain ASCII. The doubled backslashes leave one each for
  // printf.
  Result r = Batch(dir, "\"$(printf '\\377\\376.bmp')\" f.bmp \"$(printf 'caf\\351.bmp')\"");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.File("caf\xe9.bmp")));
  r = Batch(dir, "\"$(printf '\\377\\376.bmp')\" f.bmp");
  EXPECT_EQ(r.exit, 0) << r.err;
  // The default output is built from the same bytes, and they are printed as they are.
  EXPECT_EQ(r.out, "\xff\xfe-Add.bmp\n");
  EXPECT_EQ(ReadFile(dir.File("\xff\xfe-Add.bmp")), ReadFile(dir.File("caf\xe9.bmp")));
}

// A name the system refuses ends that pair, never the run: the pairs after it
// are composed and the report has every line.
TEST(Batch, AnOutputNameTheSystemRefusesFailsThatPairAlone) {
  TempFolder dir;
  WriteTwoPictures(dir);
  // With the extension the names are 304 and 255 bytes long: one beyond the system's limit of 255,
  // the other exactly at it.
  const std::string tooLong = std::string(300, 'x') + ".bmp", longest = std::string(251, 'y') + ".bmp";
  WriteText(dir.File("list.txt"), "t.bmp\tf.bmp\t" + tooLong + "\nt.bmp\tf.bmp\t" + longest + "\n");
  Result r = Batch(dir, "--jobs 1 --report run.tsv --list list.txt");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "list.txt:1: " + tooLong + ": Cannot create file " + tooLong + " (File name too long)\n");
  // The pair with the refused name comes first, so the one composed shows that the run went on
  // after the failure.
  EXPECT_EQ(r.out, "1 composed, 1 failed, 0 skipped\n");
  EXPECT_TRUE(fs::exists(dir.File(longest))) << "a name of 255 bytes saves";
  const auto report = ReadFile(dir.File("run.tsv"));
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5);  // the columns, the run, the two pairs, the end

  r = Batch(dir, "t.bmp f.bmp " + tooLong);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "mirvane-batch: " + tooLong + ": Cannot create file " + tooLong + " (File name too long)\n");

  // A partner whose name would be longer than the system takes has none.
  const std::string transparent = std::string(253, 'c') + ".a";
  // At 253 + 2 = 255 bytes this name can still be created, while the partner's, with a suffix of
  // 17, would have 270. Looking for the partner therefore fails with an error from the system and
  // not with a plain "not found".
  WriteFile(dir.File(transparent), Plain(4, 3, 0x102030));
  r = Batch(dir, "--pair .a .fluorescence.bmp .");
  EXPECT_EQ(r.exit, 1);
  // The folder was given as ".", so the paths in the message start with "./".
  const std::string partner = "./" + std::string(253, 'c') + ".fluorescence.bmp";
  EXPECT_EQ(r.err, "mirvane-batch: ./" + transparent + ": ./" + transparent + " has no partner " + partner +
                       " (File name too long)\n");
}

// Two pairs that would write one file: neither replaces nor passes over the
// other, whatever the options; each names the others.
TEST(Batch, PairsThatWouldWriteTheSameOutputAllFail) {
  TempFolder dir;
  fs::create_directory(dir.File("plate"));
  // Cut at the first dot, cell1.a and cell1.b both become cell1-Add.bmp, while cell2 has its name
  // to itself and shows that the clash stops no other pair.
  for (const char* cell : {"cell1.a", "cell1.b", "cell2"}) {
    WriteFile(dir.File(std::string("plate/") + cell + ".ch0.bmp"), Plain(4, 3, 0x102030));
    WriteFile(dir.File(std::string("plate/") + cell + ".ch1.bmp"), Plain(4, 3, 0x000001));
  }
  // Exists before the first run, so each option meets it: --skip-existing could pass over it and
  // --overwrite could replace it, and neither may happen.
  WriteFile(dir.File("plate/cell1-Add.bmp"), {7});
  for (const char* option : {"", "--skip-existing ", "--overwrite "}) {
    // The output of cell2 is composed in each round. Left from the round before, it would be
    // refused where no option is given and add a line to the exact text expected below.
    fs::remove(dir.File("plate/cell2-Add.bmp"));
    const Result r = Batch(dir, std::string(option) + "--jobs 1 --pair .ch0.bmp .ch1.bmp plate");
    EXPECT_EQ(r.exit, 1) << option;
    // The first message belongs to cell1.a and names cell1.b, the second the other way round; each
    // pair fails, so neither wins by coming first.
    EXPECT_EQ(r.err,
              "mirvane-batch: plate/cell1-Add.bmp: plate/cell1-Add.bmp is also the output of plate/cell1.b.ch0.bmp; "
              "give each pair its own output (--name stem names each after its picture's whole name)\n"
              "mirvane-batch: plate/cell1-Add.bmp: plate/cell1-Add.bmp is also the output of plate/cell1.a.ch0.bmp; "
              "give each pair its own output (--name stem names each after its picture's whole name)\n")
        << option;
    EXPECT_EQ(ReadFile(dir.File("plate/cell1-Add.bmp")), std::vector<std::uint8_t>{7}) << option;
    EXPECT_TRUE(fs::exists(dir.File("plate/cell2-Add.bmp"))) << option;
  }
  // In a list, by their lines, however the output is spelt.
  WriteText(dir.File("list.txt"), "plate/cell2.ch0.bmp\tplate/cell2.ch1.bmp\tout.bmp\n"
                                  "plate/cell2.ch0.bmp\tplate/cell2.ch1.bmp\t./sub/../out.bmp\n");
  // No folder named sub is ever made here, so ./sub/../out.bmp is recognized as out.bmp by its
  // path and not by looking on the disk.
  const Result r = Batch(dir, "--jobs 1 --list list.txt");
  EXPECT_EQ(r.exit, 1);
  // The outputs are named in the list itself, so the advice about --name, which concerns names
  // made from the pictures, is left out.
  EXPECT_EQ(r.err, "list.txt:1: out.bmp: out.bmp is also the output of line 2; give each pair its own output\n"
                   "list.txt:2: ./sub/../out.bmp: ./sub/../out.bmp is also the output of line 1; give each pair its "
                   "own output\n");
  EXPECT_FALSE(fs::exists(dir.File("out.bmp")));
}

}  // namespace
