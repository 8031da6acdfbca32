// TIFF pages read by children of the fork server: the same pages as helpers
// started for them read; one server, which holds nothing of ours, is
// started anew where it died and ends with its owner; and every way a
// server or its child can go wrong ends the load with its own reason.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/decode/helper.h"
#include "platform/decode/helper_run.h"
#include "platform/decode/kinds.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/tiff.h"
#include "tests/graphics/test_files.h"
#include "tests/graphics/tiff_builder.h"

namespace {

namespace decode = platform::decode;

// The processes whose parent is `parent`, with their states ('Z' a zombie).
std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, char>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream statFile(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found.emplace_back(std::stoi(name), state);
  }
  return found;
}

// Our children whose command line says they are fork servers (zombies too).
std::vector<pid_t> ForkServers() {
  std::vector<pid_t> found;
  for (const auto& [pid, state] : ChildrenOf(::getpid())) {
    std::ifstream cmdlineFile("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(cmdlineFile)), std::istreambuf_iterator<char>());
    if (cmdline.find(std::string("fork-server")) != std::string::npos || state == 'Z') found.push_back(pid);
  }
  return found;
}

std::size_t DescriptorsOf(pid_t pid) {
  const auto folder = "/proc/" + std::to_string(pid) + "/fd";
  return std::size_t(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// Page `p`'s auto range and every row it maps to.
std::string RowsOf(const std::string& path, std::uint32_t p) {
  decode::PageChoice choice;
  choice.page = p;
  const platform::TiffRows page(path, std::nullopt, choice);
  std::vector<std::uint8_t> buffer;
  page.Rows(0, page.Shape().height, buffer);
  return page.RangeText() + " " + std::string(buffer.begin(), buffer.end());
}

TEST(ForkServer, PagesAreReadAsByHelpersStartedForThem) {
  TempFolder dir;
  std::vector<std::vector<std::uint16_t>> pages;
  for (std::uint16_t p = 0; p < 6; ++p) {
    auto& page = pages.emplace_back();
    for (std::uint16_t i = 0; i < 37 * 5; ++i) page.push_back(std::uint16_t(p * 1000 + i * 37 % 4001));
  }
  WriteFile(dir.File("stack.tif"), Grey16TiffPages(37, 5, pages));
  std::vector<std::string> started;
  for (std::uint32_t p = 0; p < pages.size(); ++p) started.push_back(RowsOf(dir.File("stack.tif"), p));
  ASSERT_TRUE(ForkServers().empty());
  {
    const decode::TiffHelpersForked forked;
    // Two threads at once, each page twice: a server each, and each in step for its next page.
    std::string read[2][6];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
      threads[t] = std::thread([&, t] {
        for (std::uint32_t p = 0; p < pages.size(); ++p) read[t][p] = RowsOf(dir.File("stack.tif"), p);
      });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 2; ++t)
      for (std::size_t p = 0; p < pages.size(); ++p) EXPECT_EQ(read[t][p], started[p]) << "thread " << t << ", page " << p;
    const std::vector<pid_t> servers = ForkServers();
    ASSERT_EQ(servers.size(), 1u) << "one server for every thread";
    EXPECT_EQ(DescriptorsOf(servers[0]), 4u) << "its socket and standard input, output and error alone";
    EXPECT_EQ(MessageOf([&] { RowsOf(dir.File("stack.tif"), 6); }).rfind("Cannot load " + dir.File("stack.tif"), 0), 0u)
        << "a page it has not is refused as before";
    // A server that has died is started anew for the next page, the dead one reaped.
    ::kill(servers[0], SIGKILL);
    EXPECT_EQ(RowsOf(dir.File("stack.tif"), 2), started[2]);
    const std::vector<pid_t> now = ForkServers();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], servers[0]);
  }
  EXPECT_TRUE(ForkServers().empty()) << "the server ends with its owner, reaped";
}

// A child's real crash is reported with where it happened, as a helper
// started for the page reports it, and ends the child alone.
TEST(ForkServer, AChildsCrashIsReportedWithItsFrames) {
  TempFolder dir;
  WriteFile(dir.File("page.tif"), Grey16TiffPages(3, 2, {{1, 2, 3, 4, 5, 6}}));
  const platform::InputFile file(dir.File("page.tif"));
  const int memory = ::memfd_create("trial-samples", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  for (const bool forked : {false, true}) {
    std::optional<decode::TiffHelpersForked> server;
    if (forked) server.emplace();
    const decode::TiffRequest crash{file.Descriptor(), memory, {"1000000", std::string(decode::kCrashTrialArgument)}, {}};
    const std::string message = MessageOf([&] {
      decode::Exchange(decode::Start(decode::ArgumentOf(decode::Kind::kTiff), dir.File("page.tif"), crash), "", {}, dir.File("page.tif"));
    });
    EXPECT_NE(message.find("the decoder crashed (SIGSEGV); it said: mirvane-decode: SIGSEGV in"), std::string::npos)
        << (forked ? "forked: " : "started: ") << message;
    EXPECT_NE(message.find(")[0x"), std::string::npos) << "a frame of the backtrace: " << message;
    if (forked) {
      EXPECT_EQ(ForkServers().size(), 1u) << "the child crashed, not its server";
    }
  }
  ::close(memory);
}

// A stand-in fork server in Python, one request at a time: it forks a child that runs `child` (a statement, its
// standard output the reply's socket) and answers as the server does; `server` runs first, for each request.
std::string StandInServer(const std::string& child, const std::string& server = "") {
  return "#!/usr/bin/python3\n"
         "import os, signal, socket, struct, sys, time\n"
         "control = socket.socket(fileno=0)\n"
         "while True:\n"
         "    message, fds, _, _ = socket.recv_fds(control, 8192, 8)\n"
         "    if not message: break\n"
         "    answers = socket.socket(fileno=fds[0])\n" +
         (server.empty() ? "" : "    " + server + "\n") +
         "    pid = os.fork()\n"
         "    if pid == 0:\n"
         "        os.dup2(fds[2], 1)\n"
         "        " + child + "\n"
         "        os._exit(0)\n"
         "    for fd in fds[1:]: os.close(fd)\n"
         "    pidfd = os.pidfd_open(pid)\n"
         "    socket.send_fds(answers, [struct.pack('i', pid)], [pidfd])\n"
         "    os.close(pidfd)\n"
         "    _, status = os.waitpid(pid, 0)\n"
         "    answers.send(struct.pack('i', status))\n"
         "    answers.close()\n";
}

// For its lifetime, the stand-in `script`, written to `path`, is started in either helper's place.
struct StandIn {
  StandIn(const std::string& path, const std::string& script) {
    WriteFile(path, std::vector<std::uint8_t>(script.begin(), script.end()));
    ::chmod(path.c_str(), 0755);
    decode::SetHelperPathForTesting(path);
  }
  ~StandIn() { decode::SetHelperPathForTesting(""); }
};

TEST(ForkServer, EveryOutcomeHasItsReason) {
  TempFolder dir;
  WriteFile(dir.File("cell.tif"), Grey16Tiff(3, 2, {1, 2, 3, 4, 5, 6}));
  const struct {
    const char* name;
    std::string script;
    std::string reason;
  } cases[] = {
      {"forbidden call", StandInServer("os.kill(os.getpid(), signal.SIGSYS)"), "the decoder was stopped for a forbidden system call"},
      {"crash", StandInServer("os.kill(os.getpid(), signal.SIGSEGV)"), "the decoder crashed (SIGSEGV)"},
      {"timeout", StandInServer("time.sleep(10)"), "the decoder took longer than 0.5 s"},
      {"no answer", StandInServer("pass", "break"), "the decoder " + dir.File("no answer") + " cannot be started (Broken pipe)"},
      {"refusal", StandInServer("pass", "answers.send(struct.pack('i', -12)); answers.close(); [os.close(fd) for fd in fds[1:]]; continue"),
       "the decoder " + dir.File("refusal") + " cannot be started (Cannot allocate memory)"},
      {"garbage", StandInServer("os.write(1, b'this is no reply')"), "the decoder's answer is not valid"},
      {"stopped server", StandInServer("pass", "os.kill(os.getpid(), signal.SIGSTOP)"),
       "the decoder " + dir.File("stopped server") + " cannot be started (Connection timed out)"},
      {"server gone mid-page", StandInServer("time.sleep(0.2); os.kill(os.getppid(), signal.SIGKILL)"),
       "the decoder's fork server stopped answering before it said how the decoder ended"},
  };
  const decode::TimeLimit limit(std::chrono::milliseconds(500));
  for (const auto& c : cases) {
    const StandIn helper(dir.File(c.name), c.script);
    const decode::TiffHelpersForked forked;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { platform::TiffRows(dir.File("cell.tif"), std::nullopt); }), "Cannot load " + dir.File("cell.tif") + ": " + c.reason)
        << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name << ": the server was waited for";
  }
  EXPECT_TRUE(ForkServers().empty()) << "every server ended and reaped, the one killed with its child too";
}

// The real server and its real children, stopped, looping or killed mid-page: the load concerned says why,
// every other page is read as before, and no server that stops answering holds the program.
TEST(ForkServer, RealServersAndChildrenThatStopOrDieHoldNothing) {
  TempFolder dir;
  std::vector<std::vector<std::uint16_t>> pages;
  for (std::uint16_t p = 0; p < 4; ++p) pages.push_back(std::vector<std::uint16_t>(9 * 4, std::uint16_t(100 * p + 7)));
  WriteFile(dir.File("stack.tif"), Grey16TiffPages(9, 4, pages));
  std::vector<std::string> alone;
  for (std::uint32_t p = 0; p < pages.size(); ++p) alone.push_back(RowsOf(dir.File("stack.tif"), p));
  const platform::InputFile file(dir.File("stack.tif"));
  const int memory = ::memfd_create("trial-samples", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  const auto loop = [&] {
    const decode::TiffRequest request{file.Descriptor(), memory, {"1000000", std::string(decode::kHangTrialArgument)}, {}};
    return MessageOf([&] {
      decode::Exchange(decode::Start(decode::ArgumentOf(decode::Kind::kTiff), dir.File("stack.tif"), request), "", {}, dir.File("stack.tif"));
    });
  };
  const auto start = std::chrono::steady_clock::now();
  {
    const decode::TiffHelpersForked forked;
    const decode::TimeLimit limit(std::chrono::seconds(1));
    EXPECT_EQ(RowsOf(dir.File("stack.tif"), 0), alone[0]);
    const std::vector<pid_t> first = ForkServers();
    ASSERT_EQ(first.size(), 1u);
    // A child caught in a loop is killed at the time limit; its server serves on.
    EXPECT_NE(loop().find("the decoder took longer than 1 s"), std::string::npos);
    EXPECT_EQ(RowsOf(dir.File("stack.tif"), 1), alone[1]);
    EXPECT_EQ(ForkServers(), first);
    // A child killed mid-page: that load says so; its server serves on.
    std::thread childKiller([&] {
      for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        for (const auto& [child, state] : ChildrenOf(first[0])) return void(::kill(child, SIGKILL));
    });
    EXPECT_NE(loop().find("the decoder crashed (SIGKILL)"), std::string::npos);
    childKiller.join();
    EXPECT_EQ(RowsOf(dir.File("stack.tif"), 1), alone[1]);
    EXPECT_EQ(ForkServers(), first);
    // A stopped server is killed and reaped; a new one reads the page.
    ::kill(first[0], SIGSTOP);
    EXPECT_EQ(RowsOf(dir.File("stack.tif"), 2), alone[2]);
    const std::vector<pid_t> second = ForkServers();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    // A server killed while its child reads: that load ends, the next page is read by a new server.
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(second[0], SIGKILL);
    });
    EXPECT_NE(loop(), "");
    killer.join();
    EXPECT_EQ(RowsOf(dir.File("stack.tif"), 3), alone[3]);
    const std::vector<pid_t> third = ForkServers();
    ASSERT_EQ(third.size(), 1u);
    EXPECT_NE(third[0], second[0]);
  }
  EXPECT_TRUE(ForkServers().empty()) << "every server ended and reaped";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ::close(memory);
}

// Each page's samples, counted as a scan counts them.
std::vector<std::uint64_t> CountsOf(std::optional<core::Histogram> values) {
  return values ? values->Counts() : std::vector<std::uint64_t>{};
}

// The pages of many files, read ahead by a helper for several at once, are
// those each file gives alone: started or forked, in runs past what one
// helper takes; a file that cannot be read that way is left to be read alone.
TEST(PagesAhead, AreThePagesEachFileGivesAlone) {
  TempFolder dir;
  std::vector<platform::PageAsked> asked;
  const std::size_t good = decode::kMaxPagesAtOnce + 3;
  for (std::uint16_t f = 0; f < good; ++f) {
    std::vector<std::vector<std::uint16_t>> pages(2);
    for (std::uint16_t i = 0; i < 7 * 3; ++i) pages[0].push_back(std::uint16_t(f * 100 + i)), pages[1].push_back(std::uint16_t(f + i * 9));
    WriteFile(dir.File(std::to_string(f) + ".tif"), Grey16TiffPages(7, 3, pages));
    decode::PageChoice choice;
    choice.page = f % 2;
    asked.push_back({dir.File(std::to_string(f) + ".tif"), choice});
  }
  WriteFile(dir.File("text.tif"), {'n', 'o', ' ', 'T', 'I', 'F', 'F'});
  decode::PageChoice past;
  past.page = 2;
  asked.insert(asked.begin() + 3, {dir.File("text.tif"), {}});
  asked.insert(asked.begin() + 7, {dir.File("0.tif"), past});
  asked.push_back({dir.File("missing.tif"), {}});
  for (const bool forked : {false, true}) {
    std::optional<decode::TiffHelpersForked> server;
    if (forked) server.emplace();
    std::vector<std::optional<platform::TiffPageAhead>> ahead = platform::ReadPagesAhead(asked);
    ASSERT_EQ(ahead.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const std::string name = asked[i].path.substr(dir.File("").size()) + " page " + std::to_string(asked[i].choice.page);
      const auto alone = [&] { return CountsOf(platform::TiffRows::CountValues(asked[i].path, asked[i].choice)); };
      if (i == 3 || i == 7 || i + 1 == asked.size()) {
        EXPECT_FALSE(ahead[i]) << name;
        EXPECT_NE(MessageOf([&] { alone(); }), "") << name << ": read alone, it says why not";
        continue;
      }
      ASSERT_TRUE(ahead[i]) << name << (forked ? ", forked" : ", started");
      EXPECT_EQ(ahead[i]->path, asked[i].path);
      EXPECT_EQ(CountsOf(platform::TiffRows::CountValues(std::move(*ahead[i]))), alone()) << name;
    }
  }
}

// Whatever goes wrong with a helper reading several pages, each is left to be read alone.
TEST(PagesAhead, AHelperThatFailsLeavesEachPageAlone) {
  TempFolder dir;
  const std::vector<platform::PageAsked> asked = {{dir.File("a.tif"), {}}, {dir.File("b.tif"), {}}};
  for (const auto& page : asked) WriteFile(page.path, Grey16Tiff(3, 2, {1, 2, 3, 4, 5, 6}));
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"forbidden call", StandInServer("os.kill(os.getpid(), signal.SIGSYS)")},
      {"crash", StandInServer("os.kill(os.getpid(), signal.SIGSEGV)")},
      {"timeout", StandInServer("time.sleep(10)")},
      {"garbage", StandInServer("os.write(1, b'this is no reply')")},
      {"one reply of two", StandInServer("os.write(1, b'MVD1' + bytes(4) + struct.pack('<II', 2, 0) + b'no')")},
      {"no answer", StandInServer("pass", "break")},
  };
  const decode::TimeLimit limit(std::chrono::milliseconds(500));
  for (const auto& c : cases) {
    const StandIn helper(dir.File(c.name), c.script);
    const decode::TiffHelpersForked forked;
    const std::vector<std::optional<platform::TiffPageAhead>> ahead = platform::ReadPagesAhead(asked);
    ASSERT_EQ(ahead.size(), 2u) << c.name;
    EXPECT_FALSE(ahead[0] || ahead[1]) << c.name;
  }
}

}  // namespace
