// Icons and metafiles are decoded in a confined helper process: what it
// answers is checked, what it may do is limited, and whatever goes wrong in
// it ends the load with one message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstring>
#include <thread>

#include "platform/decode/helper.h"
#include "platform/decode/limits.h"
#include "platform/decode/reply.h"
#include "platform/graphics/picture.h"
#include "tests/graphics/drawn_files.h"
#include "tests/graphics/test_files.h"

namespace {

namespace decode = platform::decode;
using decode::Reply;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> Header(std::uint8_t kind, std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> h = {'M', 'V', 'D', '1', kind, 0, 0, 0};
  for (std::uint32_t v : {a, b}) h.insert(h.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  return h;
}

// A raster reply of the image's pixels, as the helper makes one.
std::vector<std::uint8_t> RasterOf(const QImage& image) {
  const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return decode::RasterReply(premultiplied.width(), premultiplied.height(), [&](int y, std::uint32_t* row) {
    std::memcpy(row, premultiplied.constScanLine(y), std::size_t(premultiplied.width()) * 4);
  });
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Reply, OnlyExactlyOneReplyWithinTheLimitsIsTaken) {
  QImage red(2, 1, QImage::Format_ARGB32);
  red.fill(qRgba(255, 0, 0, 255));
  const int side = decode::limits::kMaxSide;
  const auto withByte = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) { return b[at] = v, b; };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"raster", RasterOf(red), true},
      {"error", decode::ErrorReply("it is not an icon"), true},
      {"empty", {}, false},
      {"header only, short", {'M', 'V', 'D', '1'}, false},
      {"error made by hand", Join(Header(0, 3, 0), Bytes("why")), true},
      {"wrong magic", withByte(Join(Header(0, 3, 0), Bytes("why")), 0, 'X'), false},
      {"a drawing, no longer a kind", Join(Header(2, 6, 0), Bytes("<svg/>")), false},
      {"reserved byte set", withByte(Join(Header(0, 3, 0), Bytes("why")), 6, 1), false},
      {"payload short", Join(Header(0, 4, 0), Bytes("why")), false},
      {"bytes after the payload", Join(Header(0, 2, 0), Bytes("why")), false},
      {"error with a second number", Join(Header(0, 3, 1), Bytes("why")), false},
      {"raster of width 0", Header(1, 0, 1), false},
      {"raster at the side limit", Join(Header(1, std::uint32_t(side), 1), std::vector<std::uint8_t>(4 * std::size_t(side))), true},
      {"raster past the side limit", Header(1, std::uint32_t(side + 1), 1), false},
      {"error text at the limit", Join(Header(0, 4096, 0), std::vector<std::uint8_t>(4096, 'x')), true},
      {"error text too long", Join(Header(0, 4097, 0), std::vector<std::uint8_t>(4097, 'x')), false},
      {"a need", decode::NeedsReply("b.ome.tif", "its channel 1 lies in another file of its set (b.ome.tif)"), true},
      {"a need without a name", Join(Header(3, 0, 3), Bytes("why")), false},
      {"channels", decode::ChannelsReply({"DIC", "", "GFP"}), true},
      {"channels, one short", Join(Header(4, 3, 8), Bytes("DIC\n\nGFP")), false},
      {"channels, fewer than said", Join(Header(4, 3, 5), Bytes("DIC\nA\n")), false},
      {"a channel's name with a control", Join(Header(4, 1, 4), Bytes("G\x01P\n")), false},
      {"no channel", Header(4, 0, 0), false},
      {"more channels than are listed", Join(Header(4, 257, 257), std::vector<std::uint8_t>(257, '\n')), false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode::ParseReply(c.bytes).has_value(), c.valid) << c.name;
  const auto raster = decode::ParseReply(RasterOf(red));
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->kind, Reply::kRaster);
  EXPECT_EQ(raster->pixels.At(1, 0), qRgba(255, 0, 0, 255));
  EXPECT_EQ(decode::ParseReply(decode::ErrorReply("why"))->error, "why");
  const auto need = decode::ParseReply(decode::NeedsReply("b.ome.tif", "its channel 1 lies elsewhere"));
  ASSERT_TRUE(need);
  EXPECT_EQ(need->needs, "b.ome.tif");
  EXPECT_EQ(need->error, "its channel 1 lies elsewhere");
  const auto channels = decode::ParseReply(decode::ChannelsReply({"DIC", "", "G\nFP"}));  // a line break dropped on the way
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->channels, (std::vector<std::string>{"DIC", "", "GFP"}));
}

// The helper's exit: the signal that ended it, or 1000 + its exit code.
int RunHelper(const std::vector<std::string>& args, const std::string& program = decode::HelperPath()) {
  std::vector<char*> argv = {const_cast<char*>("mirvane-decode")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* const envp[] = {nullptr};
  posix_spawn_file_actions_t quiet;  // a refusal's reply is not for the test's output
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &quiet, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

// How a 32-bit call must end in the helper: by the filter where this kernel
// would run it, else as the kernel itself refuses it (some end the process
// by SIGSEGV before any filter sees the call). Either way it never runs.
int I386CallEnds() {
  const int unfiltered = RunHelper({}, I386_CALL_PROBE);
  if (unfiltered == 1000) return SIGSYS;     // it ran
  if (unfiltered == 1001) return 1000;       // refused by an error: the trial goes on and ends well
  return unfiltered;                         // the kernel's own signal
}

TEST(Confinement, KillsWhatDecodingDoesNotNeed) {
  TempFolder dir;
  WriteFile(dir.File("secret"), {1});
  const struct {
    const char* what;
    std::string path;
    int ends;
  } cases[] = {
      {"write", dir.File("written"), SIGSYS},
      {"socket", "", SIGSYS},
      {"exec", "/bin/true", SIGSYS},
      {"x32", "", SIGSYS},   // another architecture's call, from a second thread: the whole process ends
      {"i386", "", I386CallEnds()},
      {"read", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", 1000},  // the fonts metafiles are drawn with
      {"read", dir.File("secret"), 1003},  // anything else is out of reach
      {"memory", "", 1003},                // 3 GiB, past the helper's address space
  };
  for (const auto& c : cases) EXPECT_EQ(RunHelper({"--try", c.what, c.path}), c.ends) << c.what << " " << c.path;
  EXPECT_FALSE(std::filesystem::exists(dir.File("written")));
}

// Starts `path` in the helper's place for its lifetime.
struct StandIn {
  explicit StandIn(const std::string& path) { decode::SetHelperPathForTesting(path); }
  ~StandIn() { decode::SetHelperPathForTesting(""); }
};

TEST(Confinement, WithoutLandlockMetafilesAreRefusedAndIconsStillLoad) {
  TempFolder dir;
  WriteFile(dir.File("a.wmf"), SmallWmf());
  WriteFile(dir.File("a.ico"), SmallIcon());
  EXPECT_EQ(RunHelper({"--try", "read", "/etc/passwd"}, WITHOUT_LANDLOCK), 1001) << "no trial runs unconfined";
  const StandIn helper(WITHOUT_LANDLOCK);
  EXPECT_EQ(MessageOf([&] { platform::TPicture().LoadFromFile(dir.File("a.wmf")); }),
            "Cannot load " + dir.File("a.wmf") +
                ": the decoder cannot be confined: this system has no Landlock to keep it to the font folders "
                "(Function not implemented)");
  platform::TPicture icon;
  icon.LoadFromFile(dir.File("a.ico"));
  EXPECT_EQ(icon.Width(), 16);
}

// The bytes of a reply as printf(1) writes them.
std::string Printf(const std::vector<std::uint8_t>& bytes) {
  std::string format = "printf '";
  for (std::uint8_t b : bytes) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", b);
    format += octal;
  }
  return format + "'";
}

// Every way a helper can go wrong ends the load with its own reason, within the time limit.
TEST(StandInHelper, EveryOutcomeHasItsReason) {
  TempFolder dir;
  WriteFile(dir.File("cell.ico"), SmallIcon());
  const int inherited = ::open(dir.File("cell.ico").c_str(), O_RDONLY);  // not close-on-exec, as a caller's may be
  ASSERT_GE(inherited, 0);
  const int fd = ::dup2(inherited, 57);
  ::close(inherited);
  QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
  pixel.fill(0xFF102030);
  const struct {
    const char* name;
    std::string script;  // empty: no program at all
    std::string reason;
  } cases[] = {
      {"not startable", "", "the decoder " + dir.File("not startable") + " cannot be started (No such file or directory)"},
      {"crash", "echo 'mirvane-decode: SIGSEGV in' >&2; echo '  libwmf.so(+0x1234)' >&2; kill -SEGV $$",
       "the decoder crashed (SIGSEGV); it said: mirvane-decode: SIGSEGV in   libwmf.so(+0x1234)"},
      {"forbidden call", "kill -SYS $$", "the decoder was stopped for a forbidden system call"},
      {"timeout", "exec /bin/sleep 10", "the decoder took longer than 0.5 s"},
      {"closes and stays", "exec >&- <&-; exec /bin/sleep 10", "the decoder took longer than 0.5 s"},
      {"garbage", "printf 'this is no reply'", "the decoder's answer is not valid"},
      {"reply too large", Printf(Header(1, 5000, 1)), "the decoder's answer is not valid"},
      {"two replies", Printf(decode::ErrorReply("one")) + "; " + Printf(decode::ErrorReply("two")),
       "the decoder's answer is not valid"},
      {"early close", Printf(Header(1, 2, 2)) + "; exit 0", "the decoder's answer is not valid"},
      {"a raster, then a failure", Printf(RasterOf(pixel)) + "; exit 1", "the decoder failed"},
      {"its own error", Printf(decode::ErrorReply("no icon here")), "no icon here"},
      {"inherited descriptors", "[ -e /proc/$$/fd/57 ] && " + Printf(decode::ErrorReply("descriptor 57 reached it")) +
                                    " || " + Printf(decode::ErrorReply("only its own descriptors")),
       "only its own descriptors"},
  };
  const decode::TimeLimit limit(std::chrono::milliseconds(500));
  for (const auto& c : cases) {
    const std::string program = dir.File(c.name);
    if (!c.script.empty()) {
      WriteFile(program, Bytes("#!/bin/sh\ncat >/dev/null\n" + c.script + "\n"));
      ::chmod(program.c_str(), 0755);
    }
    const StandIn helper(program);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { platform::TPicture().LoadFromFile(dir.File("cell.ico")); }),
              "Cannot load " + dir.File("cell.ico") + ": " + c.reason)
        << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name << ": the helper was waited for";
  }
  ::close(fd);
}

TEST(StandInHelper, AHelperThatNeverExitsIsKilledAndReaped) {
  TempFolder dir;
  WriteFile(dir.File("cell.ico"), SmallIcon());
  WriteFile(dir.File("stays"), Bytes("#!/bin/sh\necho $$ >" + dir.File("pid") + "\nexec >&-; exec /bin/sleep 30\n"));
  ::chmod(dir.File("stays").c_str(), 0755);
  const StandIn helper(dir.File("stays"));
  const decode::TimeLimit limit(std::chrono::milliseconds(500));
  MessageOf([&] { platform::TPicture().LoadFromFile(dir.File("cell.ico")); });
  const auto bytes = ReadFile(dir.File("pid"));
  const pid_t pid = std::stoi(std::string(bytes.begin(), bytes.end()));
  EXPECT_NE(::kill(pid, 0), 0) << "the helper is gone, not a zombie either";
}

TEST(DecodeHelper, HostileFilesEndInAMessage) {
  TempFolder dir;
  // A WMF header whose largest record claims 2 GB, in a file of 40 bytes.
  std::vector<std::uint8_t> hugeRecord = {1, 0, 9, 0, 0, 3, 20, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0};
  hugeRecord.resize(40, 0);
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"emf-header-utf16-overread.emf", ReadFile(std::string(MIRVANE_TESTS_DIR) + "/graphics/emf-header-utf16-overread.emf")},
      {"huge-record.wmf", hugeRecord},
      {"noise.ico", std::vector<std::uint8_t>(300, 0xA5)},
      {"empty.emf", {}},
  };
  ASSERT_EQ(files[0].second.size(), 92u) << "the fuzzer's file is read";
  for (const auto& [name, bytes] : files) {
    WriteFile(dir.File(name), bytes);
    const std::string got = MessageOf([&] { platform::TPicture().LoadFromFile(dir.File(name)); });
    EXPECT_EQ(got.rfind("Cannot load " + dir.File(name) + ": ", 0), 0u) << name << ": " << got;
    EXPECT_EQ(got.find("took longer"), std::string::npos) << name << ": " << got;
  }
}

// Files that need what the confinement once refused: Qt's PNG reader for an
// icon's PNG entry (a plug-in loaded on first use), and the C library growing
// a block of megabytes in place for a large metafile.
TEST(DecodeHelper, IconsWithAPngEntryAndMetafilesOfMegabytesLoad) {
  TempFolder dir;
  std::vector<std::vector<std::uint8_t>> lines(5, EmfPolyline(250000));
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"png-entry.ico", PngIcon(32)},
      {"polylines.wmf", PolylineWmf(2, 32000)},  // drawn into an SVG text of megabytes
      {"polylines.emf", Emf(lines)},
  };
  ASSERT_GT(files[2].second.size(), std::size_t{4} << 20);
  for (const auto& [name, bytes] : files) {
    WriteFile(dir.File(name), bytes);
    platform::TPicture picture;
    EXPECT_EQ(MessageOf([&] { picture.LoadFromFile(dir.File(name)); }), "(no error)") << name;
    EXPECT_GT(picture.Width(), 0) << name;
  }
}

// A decoder's real crash is reported as a crash, with where it happened: the
// report itself makes no forbidden call.
TEST(Confinement, ACrashIsReportedAsACrash) {
  int said[2];
  ASSERT_EQ(::pipe(said), 0);  // as the program gives it: a pipe, which no file-size limit holds
  const std::string path = decode::HelperPath();
  char* const argv[] = {const_cast<char*>("mirvane-decode"), const_cast<char*>("--try"), const_cast<char*>("crash"),
                        const_cast<char*>("-"), nullptr};
  char* const envp[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, said[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(said[1]);
  std::string words;
  char block[4096];
  for (ssize_t got; (got = ::read(said[0], block, sizeof block)) > 0;) words.append(block, std::size_t(got));
  ::close(said[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "not SIGSYS: the report's own calls are allowed";
  EXPECT_EQ(words.rfind("mirvane-decode: SIGSEGV in\n", 0), 0u) << words;
  EXPECT_NE(words.find("mirvane-decode("), std::string::npos) << "a frame of the backtrace: " << words;
}

TEST(DecodeHelper, LoadsOnTwoThreadsAtOnceBothFinish) {
  TempFolder dir;
  WriteFile(dir.File("a.wmf"), SmallWmf());
  WriteFile(dir.File("b.emf"), SmallEmf());
  std::string a, b;
  std::thread first([&] { a = MessageOf([&] { platform::TPicture().LoadFromFile(dir.File("a.wmf")); }); });
  std::thread second([&] { b = MessageOf([&] { platform::TPicture().LoadFromFile(dir.File("b.emf")); }); });
  first.join();
  second.join();
  EXPECT_EQ(a, "(no error)");
  EXPECT_EQ(b, "(no error)");
}

// A spare's confinement, tried as the fresh helper's is: the same table, and
// once narrowed for an icon, not even the fonts.
TEST(Spare, KillsWhatDecodingDoesNotNeed) {
  TempFolder dir;
  WriteFile(dir.File("secret"), {1});
  const std::string font = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  const struct {
    std::vector<std::string> args;
    int ends;
  } cases[] = {
      {{"write", dir.File("written")}, SIGSYS},
      {{"socket", ""}, SIGSYS},
      {{"exec", "/bin/true"}, SIGSYS},
      {{"x32", ""}, SIGSYS},
      {{"i386", ""}, I386CallEnds()},
      {{"read", font}, 1000},
      {{"read", font, "ico"}, 1003},  // a spare given an icon reads no file at all
      {{"read", dir.File("secret")}, 1003},
      {{"memory", ""}, 1003},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--try-spare"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunHelper(args), c.ends) << c.args[0] << " " << c.args[1] << (c.args.size() > 2 ? " ico" : "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("written")));
}

// A field of the process's status, as the kernel shows it.
std::string StatusOf(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 2);
  return "";
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The spare is confined before anything is sent to it, and gone with the last HelperReady.
TEST(Spare, ConfinedBeforeItReadsAnythingAndGoneAtTheEnd) {
  EXPECT_EQ(decode::SparePidForTesting(), 0) << "none unless asked for";
  pid_t pid = 0;
  {
    const decode::HelperReady ready;
    pid = decode::SparePidForTesting();
    ASSERT_GT(pid, 0);
    // Confined first, then blocked on its pipe: on a busy machine it may
    // still be running between the two when first looked at.
    for (int waited = 0; waited < 400 && (StatusOf(pid, "Seccomp") != "2" || StatusOf(pid, "State")[0] != 'S');
         ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(StatusOf(pid, "Seccomp"), "2") << "a filter, while it waits for its file";
    EXPECT_EQ(StatusOf(pid, "NoNewPrivs"), "1");
    EXPECT_EQ(StatusOf(pid, "State").substr(0, 1), "S") << "waiting";
  }
  EXPECT_TRUE(Gone(pid));
  EXPECT_EQ(decode::SparePidForTesting(), 0);
}

// Each load takes the spare and another starts; a spare that died is passed
// over. While no helper can be started, only the spare can load a file, and
// no new spare starts: the load that follows, with the helper back, is a
// fresh helper's (and starts the next spare).
TEST(Spare, LoadsTakeItAndADeadOrStoppedOneIsPassedOver) {
  TempFolder dir;
  WriteFile(dir.File("a.ico"), SmallIcon());
  WriteFile(dir.File("a.wmf"), SmallWmf());
  WriteFile(dir.File("a.emf"), SmallEmf());
  const decode::HelperReady ready;
  std::vector<pid_t> spares = {decode::SparePidForTesting()};
  for (const char* name : {"a.ico", "a.wmf", "a.emf", "a.ico"}) {
    platform::TPicture fresh, spared;
    {
      const StandIn none("/nonexistent/mirvane-decode");  // only a spare can load it...
      EXPECT_EQ(MessageOf([&] { spared.LoadFromFile(dir.File(name)); }), "(no error)") << name;
    }
    const platform::Pixels pixels = spared.Graphic()->Render({0, 0, spared.Width(), spared.Height()});
    fresh.LoadFromFile(dir.File(name));  // ...and a fresh helper draws the same
    const platform::Pixels expected = fresh.Graphic()->Render({0, 0, fresh.Width(), fresh.Height()});
    ASSERT_EQ(pixels.Width(), expected.Width()) << name;
    for (int y = 0; y < pixels.Height(); ++y)
      for (int x = 0; x < pixels.Width(); ++x) ASSERT_EQ(pixels.At(x, y), expected.At(x, y)) << name;
    spares.push_back(decode::SparePidForTesting());
    EXPECT_NE(spares.back(), spares[spares.size() - 2]) << "a new spare after " << name;
  }
  ::kill(spares.back(), SIGKILL);
  ::usleep(50000);
  platform::TPicture icon;
  EXPECT_EQ(MessageOf([&] { icon.LoadFromFile(dir.File("a.ico")); }), "(no error)") << "a fresh start instead";
  EXPECT_EQ(icon.Width(), 16);
  for (std::size_t i = 0; i + 1 < spares.size(); ++i) EXPECT_TRUE(Gone(spares[i])) << "taken spares end";

  // A stopped spare would take the file and answer nothing until the time limit.
  const pid_t stopped = decode::SparePidForTesting();
  ASSERT_GT(stopped, 0);
  ::kill(stopped, SIGSTOP);
  for (int i = 0; i < 200 && StatusOf(stopped, "State").rfind("T", 0) != 0; ++i) ::usleep(10000);
  ASSERT_EQ(StatusOf(stopped, "State").substr(0, 1), "T");
  const decode::TimeLimit soon(std::chrono::seconds(5));
  EXPECT_EQ(MessageOf([&] { icon.LoadFromFile(dir.File("a.ico")); }), "(no error)") << "a fresh start instead";
  EXPECT_TRUE(Gone(stopped)) << "the stopped spare ended and reaped";
}

}  // namespace
