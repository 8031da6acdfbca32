// Icons and metafiles are decoded in a confined helper process: what it
// answers is checked, what it may do is limited, and whatever goes wrong in it
// ends the load with a message.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/graphics/decode_helper.h"
#include "platform/graphics/decode_reply.h"
#include "platform/graphics/limits.h"
#include "platform/graphics/picture.h"
#include "tests/graphics/drawn_files.h"
#include "tests/graphics/test_files.h"

namespace {

using platform::DecodeReply;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Builds the 16 bytes that begin a reply: four magic bytes, the kind, three reserved zeros, then a
// and b with the low byte first. For a drawing (kind 2) or an error text (kind 0), a is the
// payload's length in bytes; for a raster (kind 1), a and b are width and height. Header(2, 6, 0)
// thus announces the six bytes of "<svg/>", and changing the 6 to 7 or 5 makes the same payload
// too short or too long.
std::vector<std::uint8_t> Header(std::uint8_t kind, std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> h = {'M', 'V', 'D', '1', kind, 0, 0, 0};
  for (std::uint32_t v : {a, b}) h.insert(h.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  return h;
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DecodeReply, OnlyExactlyOneReplyWithinTheLimitsIsTaken) {
  QImage red(2, 1, QImage::Format_ARGB32);
  red.fill(qRgba(255, 0, 0, 255));
  const int side = platform::limits::kMaxDecodedSide;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"raster", platform::RasterReply(red), true},
      {"drawing", platform::DrawingReply("<svg/>"), true},
      {"error", platform::ErrorReply("it is not an icon"), true},
      {"empty", {}, false},
      {"header only, short", {'M', 'V', 'D', '1'}, false},
      {"drawing made by hand", Join(Header(2, 6, 0), Bytes("<svg/>")), true},
      {"wrong magic", [] { auto b = Join(Header(2, 6, 0), Bytes("<svg/>")); b[0] = 'X'; return b; }(), false},
      {"unknown kind", Join(Header(3, 6, 0), Bytes("<svg/>")), false},
      {"reserved byte set", [] { auto b = Join(Header(2, 6, 0), Bytes("<svg/>")); b[6] = 1; return b; }(), false},
      {"payload short", Join(Header(2, 7, 0), Bytes("<svg/>")), false},
      {"bytes after the payload", Join(Header(2, 5, 0), Bytes("<svg/>")), false},
      {"raster of width 0", Header(1, 0, 1), false},
      {"raster at the side limit", Join(Header(1, std::uint32_t(side), 1), std::vector<std::uint8_t>(4 * std::size_t(side))), true},
      {"raster past the side limit", Header(1, std::uint32_t(side + 1), 1), false},
      {"error text too long", Join(Header(0, 5000, 0), std::vector<std::uint8_t>(5000, 'x')), false},
      {"drawing past the limit", Header(2, std::uint32_t(platform::limits::kMaxSvgBytes + 1), 0), false},
  };
  // A refused reply comes back as an empty optional. The raster at the side limit carries 4 bytes
  // a pixel for its one row.
  for (const auto& c : cases) EXPECT_EQ(platform::ParseReply(c.bytes).has_value(), c.valid) << c.name;
  const auto raster = platform::ParseReply(platform::RasterReply(red));
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->kind, DecodeReply::kRaster);
  EXPECT_EQ(raster->image.pixel(1, 0), qRgba(255, 0, 0, 255));
  EXPECT_EQ(platform::ParseReply(platform::ErrorReply("why"))->text, "why");
}

// The helper's exit: the signal that ended it, or 1000 + its exit code.
int RunHelper(const std::vector<std::string>& args) {
  // argv holds pointers into args, so those strings must stay alive until the spawn returns; the
  // list has to end in a null pointer.
  std::vector<char*> argv = {const_cast<char*>("mirvane-decode")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The helper starts with an empty environment, so no variable of the test run can influence it.
  char* const envp[] = {nullptr};
  pid_t child = 0;
  // -1 means that no child was started; it cannot be mistaken for a signal number or for a value
  // from 1000 up.
  if (::posix_spawn(&child, platform::DecoderPath().c_str(), nullptr, nullptr, argv.data(), envp) != 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  // The offset keeps the two kinds of ending apart: an exit with code 3 gives 1003, while death by
  // signal 3 would give 3.
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

TEST(DecodeHelper, TheConfinementKillsWhatDecodingDoesNotNeed) {
  TempFolder dir;
  const struct {
    const char* what;
    std::string path;
    int ends;
  } cases[] = {
      {"write", dir.File("written"), SIGSYS},
      {"socket", "", SIGSYS},
      {"exec", "/bin/true", SIGSYS},
      {"read", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", 1000},  // the fonts libwmf draws with
      {"memory", "", 1003},  // 3 GiB, past the helper's address space
  };
  // Each attempt gets its own process, because a forbidden system call ends the process that made
  // it.
  for (const auto& c : cases) EXPECT_EQ(RunHelper({"--try", c.what, c.path}), c.ends) << c.what;
  // The signal alone would not prove that nothing was created before it came.
  EXPECT_FALSE(std::filesystem::exists(dir.File("written")));
}

TEST(DecodeHelper, NothingOutsideTheFontsCanBeRead) {
  // The test's own user can read this file, so ordinary permissions would not stop the helper.
  WriteFile("/tmp/mirvane-decode-secret", {1});
  const int read = RunHelper({"--try", "read", "/tmp/mirvane-decode-secret"});
  // Removed before the skip and the check, so it goes whatever the result.
  std::filesystem::remove("/tmp/mirvane-decode-secret");
  if (read == 1000) GTEST_SKIP() << "this kernel has no Landlock: opens are read-only, but anywhere";
  EXPECT_EQ(read, 1003);
}

TEST(DecodeHelper, HostileFilesEndInAMessage) {
  TempFolder dir;
  // A WMF header whose largest record claims 2 GB, in a file of 40 bytes.
  std::vector<std::uint8_t> hugeRecord = {1, 0, 9, 0, 0, 3, 20, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0};
  // The size field says 20 words of 2 bytes, which are these 40 bytes: the total is true and the
  // record size alone is absurd.
  hugeRecord.resize(40, 0);
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"emf-header-utf16-overread.emf", ReadFile(std::string(MIRVANE_TESTS_DIR) + "/graphics/emf-header-utf16-overread.emf")},
      {"huge-record.wmf", hugeRecord},
      {"noise.ico", std::vector<std::uint8_t>(300, 0xA5)},
      {"empty.emf", {}},
  };
  // A missing or cut file would also fail to load, and the loop below would then pass without
  // testing the overread.
  ASSERT_EQ(files[0].second.size(), 92u) << "the fuzzer's file is read";
  for (const auto& [name, bytes] : files) {
    WriteFile(dir.File(name), bytes);
    const std::string got = MessageOf([&] { platform::TPicture().LoadFromFile(dir.File(name)); });
    // rfind from position 0 gives 0 only when the message starts with this prefix; what follows it
    // is left open.
    EXPECT_EQ(got.rfind("Cannot load " + dir.File(name) + ": ", 0), 0u) << name << ": " << got;
    // The load has to end because the helper failed or refused, not because the waiting time ran
    // out.
    EXPECT_EQ(got.find("took longer"), std::string::npos) << name << ": " << got;
  }
}

TEST(DecodeHelper, LoadsOnTwoThreadsAtOnceBothFinish) {
  TempFolder dir;
  WriteFile(dir.File("a.wmf"), SmallWmf());
  WriteFile(dir.File("b.emf"), SmallEmf());
  // Each thread writes its own string and both are read after the joins, so no lock is needed.
  // MessageOf turns an exception into text; one that left a thread's function would end the whole
  // test program.
  std::string a, b;
  std::thread first([&] { a = MessageOf([&] { platform::TPicture().LoadFromFile(dir.File("a.wmf")); }); });
  std::thread second([&] { b = MessageOf([&] { platform::TPicture().LoadFromFile(dir.File("b.emf")); }); });
  first.join();
  second.join();
  EXPECT_EQ(a, "(no error)");
  EXPECT_EQ(b, "(no error)");
}

}  // namespace
