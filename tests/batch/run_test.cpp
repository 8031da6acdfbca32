// A run as a facility's pipeline sees it: the report, the shards, the workers,
// the lines as pairs end, and what an interrupt leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/batch/run_batch.h"
#include "tests/ui/window_fixture.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Text(const std::string& path) {
  const auto bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

// A plate: n good pairs, one transparent picture without its partner, one corrupt fluorescence picture.
void Plate(const TempFolder& dir, int n) {
  std::filesystem::create_directory(dir.File("plate"));
  for (int i = 0; i < n; ++i) {
    WriteFile(dir.File("plate/c" + std::to_string(100 + i) + ".ch0.bmp"), Plain(4, 3, 0x102030));
    WriteFile(dir.File("plate/c" + std::to_string(100 + i) + ".ch1.bmp"), Plain(4, 3, 0x000001));
  }
  WriteFile(dir.File("plate/lonely.ch0.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("plate/bad.ch0.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("plate/bad.ch1.bmp"), {'B', 'X', 1, 2});
}

TEST(Report, ALinePerPairAndOneForEachLineOfNoPair) {
  TempFolder dir;
  Plate(dir, 3);
  Result r = Batch(dir, "--jobs 2 --report run.tsv --pair .ch0.bmp .ch1.bmp plate");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "3 composed, 2 failed, 0 skipped\n");
  const auto lines = Lines(Text(dir.File("run.tsv")));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "status\ttransparent\tfluorescence\toutput\tseconds\tbytes\tmessages\ttransparent_read\tfluorescence_read");
  EXPECT_EQ(lines[1], "# mirvane-batch " MIRVANE_VERSION_TEXT " workers=2 shard=1/1 range-t=default range-f=default "
                      "colour=red options: --jobs 2 --report run.tsv --pair .ch0.bmp .ch1.bmp plate");
  EXPECT_EQ(lines[2], "failed\tplate/lonely.ch0.bmp\t\t\t0.000\t0\tplate/lonely.ch0.bmp: plate/lonely.ch0.bmp has no "
                      "partner plate/lonely.ch1.bmp\t\t");
  std::map<std::string, std::vector<std::string>> byPicture;
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) byPicture[Fields(lines[i]).at(1)] = Fields(lines[i]);  // the pairs, before the closing line
  const auto& bad = byPicture["plate/bad.ch0.bmp"];
  ASSERT_EQ(bad.size(), 9u);
  EXPECT_EQ(bad[0], "failed");
  EXPECT_EQ(bad[6], "plate/bad.ch1.bmp: Bitmap image is not valid");
  EXPECT_EQ(bad[7], "bmp 24-bit");
  EXPECT_EQ(bad[8], "");  // never read
  const auto& good = byPicture["plate/c101.ch0.bmp"];
  ASSERT_EQ(good.size(), 9u);
  EXPECT_EQ(good[0], "composed");
  EXPECT_EQ(good[2], "plate/c101.ch1.bmp");
  EXPECT_EQ(good[3], "plate/c101-Add.bmp");
  EXPECT_EQ(good[5], std::to_string(std::filesystem::file_size(dir.File("plate/c101-Add.bmp"))));
  EXPECT_EQ(good[7], "bmp 24-bit");
  EXPECT_EQ(good[8], "bmp 24-bit");

  EXPECT_EQ(lines[7], "# mirvane-batch: 3 composed, 2 failed, 0 skipped");

  // The same command line again: refused as a new report, but --skip-existing
  // continues it, a run's lines after its own header; skipped pairs are lines too.
  r = Batch(dir, "--jobs 2 --report run.tsv --pair .ch0.bmp .ch1.bmp plate");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "mirvane-batch: --report: Cannot create file run.tsv (it exists; --skip-existing continues it, "
                   "--overwrite replaces it)\n");
  EXPECT_EQ(Lines(Text(dir.File("run.tsv"))), lines);
  r = Batch(dir, "--skip-existing --jobs 2 --report run.tsv --pair .ch0.bmp .ch1.bmp plate");
  EXPECT_EQ(r.exit, 1);
  const auto again = Lines(Text(dir.File("run.tsv")));
  ASSERT_EQ(again.size(), 15u);
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), again.begin())) << "the first run's lines stay as they were";
  EXPECT_EQ(again[8].substr(0, again[8].find(" options: ")), "# mirvane-batch " MIRVANE_VERSION_TEXT " workers=2 shard=1/1 "
                                                             "range-t=default range-f=default colour=red");
  EXPECT_EQ(std::count_if(again.begin() + 9, again.end(), [](const std::string& l) { return l.rfind("skipped\t", 0) == 0; }), 3);
  EXPECT_EQ(again.back(), "# mirvane-batch: 0 composed, 2 failed, 3 skipped");
  EXPECT_EQ(std::count(again.begin(), again.end(), lines[0]), 1) << "the columns are named once";
}

// Only a report is continued: any other file of that name keeps its bytes.
TEST(Report, OnlyAReportIsContinued) {
  TempFolder dir;
  WriteTwoPictures(dir);
  const std::pair<const char*, const char*> others[] = {
      {"notes.txt", "my notes\n"},
      {"old.tsv", "# mirvane-batch 0.1.0 workers=2 shard=1/1 options: t.bmp f.bmp\n"},  // before the columns were named
      {"short.tsv", "status\t"},
  };
  for (const auto& [name, text] : others) {
    WriteText(dir.File(name), text);
    const Result r = Batch(dir, std::string("--skip-existing --report ") + name + " t.bmp f.bmp out.bmp");
    EXPECT_EQ(r.exit, 1) << name;
    EXPECT_EQ(r.err, std::string("mirvane-batch: --report: Cannot create file ") + name + " (it is not a report of mirvane-batch " +
                         MIRVANE_VERSION_TEXT " (its first line does not name the columns))\n");
    EXPECT_EQ(Text(dir.File(name)), text);
  }
  WriteText(dir.File("empty.tsv"), "");  // as touch leaves it: a new report
  const Result r = Batch(dir, "--skip-existing --report empty.tsv t.bmp f.bmp out.bmp");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Lines(Text(dir.File("empty.tsv"))).at(0), "status\ttransparent\tfluorescence\toutput\tseconds\tbytes\tmessages\t"
                                                      "transparent_read\tfluorescence_read");
}

TEST(Report, FieldsKeepTabsLineBreaksAndHashesOnTheirLine) {
  TempFolder dir;
  WriteFile(dir.File("t\tab.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("f#2.bmp"), Plain(2, 3, 0x000001));
  const Result r = Batch(dir, "--report - \"$(printf 't\\tab.bmp')\" f#2.bmp out.bmp");
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out << r.err;
  EXPECT_EQ(lines[1].substr(lines[1].find("options: ")), "options: --report - t\\tab.bmp f\\x232.bmp out.bmp");
  const auto fields = Fields(lines[2]);
  ASSERT_EQ(fields.size(), 9u) << lines[2];
  EXPECT_EQ(fields[1], "t\\tab.bmp");
  EXPECT_EQ(fields[2], "f\\x232.bmp");
  EXPECT_NE(fields[6].find("f\\x232.bmp: warning: f\\x232.bmp (2 x 3) does not cover t\\tab.bmp (4 x 3)"), std::string::npos);
}

// Shards over a plate: every pair in one shard's report, the lines of no pair in the first only.
TEST(Shards, EveryPairOnceAcrossTheShards) {
  TempFolder dir;
  Plate(dir, 9);
  std::map<std::string, int> seen;
  int failed = 0;
  for (int k = 1; k <= 4; ++k) {
    const Result r = Batch(dir, "--report - --shard " + std::to_string(k) + "/4 --pair .ch0.bmp .ch1.bmp plate");
    for (const auto& line : Lines(r.out)) {
      if (line[0] == '#' || line.rfind("status\t", 0) == 0 || line.find('\t') == std::string::npos) continue;
      ++seen[Fields(line)[1]];
      failed += line.rfind("failed\t", 0) == 0;
    }
  }
  EXPECT_EQ(seen.size(), 11u);
  for (const auto& [picture, times] : seen) EXPECT_EQ(times, 1) << picture;
  EXPECT_EQ(failed, 2);
}

TEST(Workers, OnePerCpuThisProcessMayUse) {
  TempFolder dir;
  WriteTwoPictures(dir);
  const Result r = Batch(dir, "--report - t.bmp f.bmp out.bmp", "taskset -c 0 ");
  EXPECT_EQ(Lines(r.out).at(1), "# mirvane-batch " MIRVANE_VERSION_TEXT
                                " workers=1 shard=1/1 range-t=default range-f=default colour=red options: --report - "
                                "t.bmp f.bmp out.bmp");
}

TEST(List, AFileThatIsNotTextIsRefusedAtOnce) {
  TempFolder dir;
  WriteTwoPictures(dir);
  std::string late;  // a fault past the first pages is a fault all the same
  for (int i = 0; i < 400; ++i) late += "t.bmp\tf.bmp\tout" + std::to_string(i) + ".bmp\n";
  late += "c\xe9ll.bmp\tf.bmp\n";
  const struct {
    const char* name;
    std::string text;
    std::string said;
  } cases[] = {
      {"nul.tsv", std::string("a\tb\n\0\1\2\n", 9), "mirvane-batch: nul.tsv: it is not a text file (it holds a NUL byte)\n"},
      {"latin1.tsv", "c\xe9ll\tb\n", "mirvane-batch: latin1.tsv: it is not a text file (not UTF-8)\n"},
      {"late.tsv", late, "mirvane-batch: late.tsv: it is not a text file (not UTF-8)\n"},
      {"cut.tsv", "t.bmp\tf.bmp\t\xc3", "mirvane-batch: cut.tsv: it is not a text file (not UTF-8)\n"},
      {"overlong.tsv", "t.bmp\tf.bmp\t\xc0\xafx.bmp\n", "mirvane-batch: overlong.tsv: it is not a text file (not UTF-8)\n"},
  };
  for (const auto& c : cases) {
    WriteText(dir.File(c.name), c.text);
    const Result r = Batch(dir, std::string("--list ") + c.name);
    EXPECT_EQ(r.exit, 1) << c.name;
    EXPECT_EQ(r.err, c.said) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out0.bmp"))) << c.name;
  }
  // A byte-order mark, as some editors write one, is no part of the first name; UTF-8 names are names.
  WriteText(dir.File("bom.tsv"), "\xEF\xBB\xBFt.bmp\tf.bmp\tc\xc3\xa9ll.bmp\n");
  const Result r = Batch(dir, "--list bom.tsv");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("c\xc3\xa9ll.bmp")));
}

// The report is a regular file of its own: a link is not followed, a pipe not
// waited on, with or without --overwrite, and what was there is untouched.
TEST(Report, NeitherALinkNorAPipeNorADevice) {
  TempFolder dir;
  WriteTwoPictures(dir);
  WriteText(dir.File("victim.txt"), "keep me\n");
  std::filesystem::create_symlink(dir.File("victim.txt"), dir.File("link.tsv"));
  ASSERT_EQ(::mkfifo(dir.File("pipe.tsv").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"link.tsv", "a symbolic link"}, {"pipe.tsv", "not a regular file"}, {"/dev/full", "not a regular file"}};
  for (const auto& [report, why] : cases) {
    for (const bool overwrite : {false, true}) {
      const auto start = std::chrono::steady_clock::now();
      const Result r = Batch(dir, std::string(overwrite ? "--overwrite " : "") + "--report " + report + " t.bmp f.bmp out.bmp");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << report;
      EXPECT_EQ(r.exit, 1) << report;
      const std::string reason = overwrite ? why : "it exists; --skip-existing continues it, --overwrite replaces it";
      EXPECT_EQ(r.err, "mirvane-batch: --report: Cannot create file " + report + " (" + reason + ")\n") << report;
      EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp"))) << report;
    }
  }
  EXPECT_EQ(Text(dir.File("victim.txt")), "keep me\n");
}

// A report that cannot be written ends the run as a failure: no new pair
// starts, since its line could not be kept.
TEST(Report, AWriteErrorEndsTheRun) {
  TempFolder dir;
  Plate(dir, 20);  // 21 pairs, one of them with a corrupt picture
  const Result r = Batch(dir, "--jobs 1 --report run.tsv --pair .ch0.bmp .ch1.bmp plate", "prlimit --fsize=1000 ");
  EXPECT_EQ(r.exit, 1);
  const std::string said = "mirvane-batch: --report run.tsv: Stream write error (File too large); ";
  const auto at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  const int notStarted = std::stoi(r.err.substr(at + said.size()));
  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("plate")))
    written += entry.path().string().find("-Add") != std::string::npos;
  EXPECT_GT(notStarted, 0);
  EXPECT_GE(written, 1);
  EXPECT_LE(written + notStarted, 21);
  EXPECT_GE(written + notStarted, 20) << "the pair whose line failed was the last one started";

  // The opening lines cannot be written: nothing starts.
  std::filesystem::remove_all(dir.File("plate"));
  std::filesystem::remove(dir.File("run.tsv"));
  Plate(dir, 20);
  // Only the program is limited: its standard error passes through a pipe to a file of any size.
  const Result none = Batch(dir, "--jobs 1 --report run.tsv --pair .ch0.bmp .ch1.bmp plate",
                            "bash -o pipefail -c '\"$0\" \"$@\" 2>&1 | cat >&2' prlimit --fsize=40 ");
  EXPECT_EQ(none.exit, 1);
  EXPECT_NE(none.err.find(said + "21 pairs not started"), std::string::npos) << none.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("plate")))
    EXPECT_EQ(entry.path().string().find("-Add"), std::string::npos) << entry.path();
}

TEST(Progress, NoEscapeCodesForATerminalThatTakesNone) {
  TempFolder dir;
  Plate(dir, 3);
  for (const char* env : {"TERM=dumb", "NO_COLOR=1 TERM=xterm"}) {
    // Python's pty module gives the program a terminal and copies what it shows into terminal.txt.
    const std::string command = "cd '" + dir.path.string() + "' && env " + env +
                                " python3 -c 'import pty, sys; pty.spawn(sys.argv[1:])' '" MIRVANE_BATCH
                                "' --overwrite --pair .ch0.bmp .ch1.bmp plate >terminal.txt 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << env;
    const std::string shown = Text(dir.File("terminal.txt"));
    EXPECT_NE(shown.find("4/4"), std::string::npos) << env << ": " << shown;
    EXPECT_EQ(shown.find('\033'), std::string::npos) << env;
  }
}

// SIGINT or SIGTERM: no new pair starts, the closing line says what was done, the report is whole.
TEST(Interrupt, EndsWithWhatWasDone) {
  TempFolder dir;
  std::filesystem::create_directory(dir.File("plate"));
  WriteFile(dir.File("plate/big.bmp"), Plain(1500, 1000, 0x000001));
  for (int i = 0; i < 300; ++i)  // one file under many names: pairs enough to outlast the signal, little disk
    for (const char* channel : {".ch0.bmp", ".ch1.bmp"})
      std::filesystem::create_hard_link(dir.File("plate/big.bmp"), dir.File("plate/c" + std::to_string(1000 + i) + channel));
  for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("plate")))
      if (entry.path().string().find("-Add") != std::string::npos) std::filesystem::remove(entry.path());
    std::filesystem::remove(dir.File("run.tsv"));
    const std::string command = "cd '" + dir.path.string() + "' && exec '" MIRVANE_BATCH
                                "' --jobs 1 --report run.tsv --pair .ch0.bmp .ch1.bmp plate >out.txt 2>err.txt";
    pid_t child = 0;
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Once a few pairs are done, the signal.
    for (int waited = 0; waited < 200 && Lines(Text(dir.File("run.tsv"))).size() < 5; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), code);
    const std::string closing = Text(dir.File("out.txt"));
    const auto lines = Lines(Text(dir.File("run.tsv")));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back() + "\n", "# mirvane-batch: " + closing) << "the report closes with the line";
    const std::vector<std::string> report(lines.begin() + 1, lines.end() - 1);  // the run's line and the pairs'
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("plate"))) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      written += name.find("-Add") != std::string::npos;
    }
    const std::string expected = std::to_string(report.size() - 1) + " composed, 0 failed, 0 skipped; interrupted: " +
                                 std::to_string(300 - (report.size() - 1)) + " not started\n";
    EXPECT_EQ(closing, expected);
    EXPECT_EQ(written, int(report.size()) - 1) << "every composed pair is in the report";
    EXPECT_LT(written, 300);
  }
}

}  // namespace
