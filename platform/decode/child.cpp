#include "platform/decode/child.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/decode/decoders.h"
#include "platform/decode/kinds.h"
#include "platform/decode/reply.h"
#include "platform/decode/sandbox.h"
#include "platform/decode/tiff.h"

namespace platform::decode {

namespace {

bool WriteAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += std::size_t(put);
  }
  return true;
}

std::vector<std::uint8_t> ReadAll() {
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.insert(bytes.end(), block, block + got);
  }
}

// A crash says where it happened on standard error, which the program keeps
// for its message, then ends with its signal as before.
void ReportCrash(int signal) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "mirvane-decode: SIG%s in\n", ::sigabbrev_np(signal));
  if (n > 0) (void)!::write(STDERR_FILENO, line, std::size_t(n));
  void* frames[16];
  ::backtrace_symbols_fd(frames, ::backtrace(frames, 16), STDERR_FILENO);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void ReportCrashes() {
  static char stack[64 * 1024];  // a stack overflow still gets its report
  const stack_t alternate{stack, 0, sizeof stack};
  ::sigaltstack(&alternate, nullptr);
  void* warm[1];
  ::backtrace(warm, 1);  // loads the unwinder now, not in the handler
  struct sigaction action {};
  action.sa_handler = ReportCrash;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

std::vector<std::uint8_t> Answer(const Decoded& decoded) {
  const QImage& image = decoded.image;
  if (image.isNull()) return ErrorReply(decoded.error);
  // The reply's own layout: an opaque RGB32 pixel is its premultiplied self.
  const bool asIs = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32;
  return RasterReply(image.width(), image.height(), [&](int y, std::uint32_t* row) {
    if (asIs) return std::memcpy(row, image.constScanLine(y), std::size_t(image.width()) * 4), void();
    // Pixel by pixel: Qt's conversion of a large image would start threads.
    for (int x = 0; x < image.width(); ++x) row[x] = qPremultiply(image.pixel(x, y));
  });
}

// A call of another architecture, made from a second thread started before
// the confinement: the whole process must end, not only that thread.
class ForeignCall {
 public:
  explicit ForeignCall(bool i386)
      : caller_([this, i386] {
          go_.get_future().wait();
          if (i386) {
            long result = 20;  // getpid on i386
            asm volatile("int $0x80" : "+a"(result) : : "memory");
          } else {
            ::syscall(0x40000000 | SYS_getpid);  // the x32 ABI's getpid
          }
        }) {}
  int Make() {
    go_.set_value();
    caller_.join();
    return 0;
  }

 private:
  std::promise<void> go_;
  std::thread caller_;
};

// "x32" and "i386" trials make their call from a thread started now, before the confinement.
void ArmForeignCall(std::optional<ForeignCall>& foreign, const std::string& what) {
  if (what == "x32" || what == "i386") foreign.emplace(what == "i386");
}

int Try(const std::string& what, const std::string& path, std::optional<ForeignCall>& foreign) {
  int result = -1;
  if (what == "write") result = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  if (what == "read") result = ::open(path.c_str(), O_RDONLY);
  if (what == "socket") result = ::socket(AF_INET, SOCK_STREAM, 0);
  if (what == "memory") result = std::malloc(std::size_t{3} << 30) != nullptr ? 0 : -1;
  if (what == "crash") result = *static_cast<volatile int*>(nullptr);  // as a decoder's fault would
  if (what == "exec") {
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    result = ::execv(path.c_str(), argv);
  }
  if (foreign) result = foreign->Make();
  return result >= 0 ? 0 : 3;
}

}  // namespace

// A TIFF page: the file is the standard input, its samples go to the memory
// file open as sandbox::kSamplesOut; its 24-bit raster may take at most
// `maxRasterBytes`, its samples twice that. No Qt.
int ReadTiffPage(std::uint64_t maxRasterBytes, PageChoice choice) {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    WriteAll(ErrorReply("the decoder was given no file to read"));
    return 1;
  }
  // The XML parser's hash tables are seeded now: once confined, the helper may not ask for randomness.
  unsigned long hashSalt = 0;
  if (::getrandom(&hashSalt, sizeof hashSalt, 0) != sizeof hashSalt || hashSalt == 0) hashSalt = ~0ul ^ std::uint64_t(::getpid());
  try {
    ReportCrashes();
    sandbox::Confine(sandbox::Files::kNone, maxRasterBytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * maxRasterBytes);
  } catch (const std::exception& e) {
    WriteAll(ErrorReply(e.what()));
    return 1;
  }
  TiffOutcome outcome;
  try {
    outcome = ReadTiff(STDIN_FILENO, std::uint64_t(st.st_size), sandbox::kSamplesOut, maxRasterBytes, choice, hashSalt);
  } catch (const std::bad_alloc&) {  // the address-space limit: an answer, not an abort
    outcome.error = "it needs more memory than the decoder may take";
  }
  return WriteAll(outcome.layout ? SamplesReply(*outcome.layout) : ErrorReply(outcome.error)) ? 0 : 1;
}

// A whole number of a helper's argument; nothing for anything else.
std::optional<std::uint64_t> Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return std::nullopt;
  return value;
}

namespace {

// Qt as a decoder needs it: its plug-ins found through the application
// object, and for a drawing the font database, which needs a GUI
// application (on no display). Qt's own notes would reach the program as the
// helper's words; only a crash's report should.
std::unique_ptr<QCoreApplication> StartQt(int& argc, char** argv, bool drawing) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  if (!drawing) return std::make_unique<QCoreApplication>(argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return std::make_unique<QGuiApplication>(argc, argv);
}

// Decodes, answers and ends at once: the program waits for the helper's
// exit, and Qt's teardown (its fonts, plug-ins and application) would take
// milliseconds for nothing. The reply went out by write(2): nothing is buffered.
[[noreturn]] void Answered(Kind kind, const std::vector<std::uint8_t>& bytes) {
  const Decoded decoded = kind == Kind::kIcon              ? ReadIcon(bytes)
                          : kind == Kind::kWindowsMetafile ? DrawWindowsMetafile(bytes)
                                                           : DrawEnhancedMetafile(bytes);
  ::_exit(WriteAll(Answer(decoded)) ? 0 : 1);
}

// A spare: started ahead, everything loaded and confined before a byte of
// its file is read, then told the kind by the first line of what it reads
// (SpareHeader). With "--try-spare WHAT PATH [ico]" it tries WHAT instead,
// as the confinement tests do (with "ico", once narrowed for an icon).
int RunSpare(int argc, char** argv, bool trial) {
  auto application = StartQt(argc, argv, /*drawing=*/true);
  std::optional<ForeignCall> foreign;
  if (trial) ArmForeignCall(foreign, argv[2]);
  std::optional<std::string> noFonts;
  try {
    LoadLibrariesAhead(/*drawing=*/true);
    ReportCrashes();
    noFonts = sandbox::ConfineSpare();
    if (trial && argc == 5 && std::string(argv[4]) == "ico") sandbox::NoMoreFiles();
  } catch (const std::exception& e) {
    WriteAll(ErrorReply(e.what()));
    return 1;
  }
  if (trial) return Try(argv[2], argv[3], foreign);
  std::vector<std::uint8_t> bytes = ReadAll();
  const std::optional<Kind> kind = KindOfSpareHeader(bytes);
  if (!kind) return 1;  // the program ended before it had a file for this spare
  bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(SpareHeader(*kind).size()));
  try {
    if (*kind == Kind::kIcon) sandbox::NoMoreFiles();
    if (*kind != Kind::kIcon && noFonts) throw std::runtime_error(*noFonts);
  } catch (const std::exception& e) {
    WriteAll(ErrorReply(e.what()));
    return 1;
  }
  Answered(*kind, bytes);
}

}  // namespace

int RunHelper(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  const bool spareTrial = first == "--try-spare" && (argc == 4 || argc == 5);
  if (spareTrial || (first == kSpareArgument && argc == 2)) return RunSpare(argc, argv, spareTrial);
  const bool trial = first == "--try" && argc == 4;
  const std::optional<Kind> kind = KindOf(first);
  if (kind == Kind::kTiff && argc == 4) {
    const auto choice = ParsePageArgument(argv[3]);
    if (const auto maxRasterBytes = Number(argv[2]); maxRasterBytes && choice) return ReadTiffPage(*maxRasterBytes, *choice);
  }
  if (!trial && !(argc == 2 && kind && kind != Kind::kTiff)) {
    std::fprintf(stderr, "usage: mirvane-decode ico|wmf|emf <FILE >REPLY\n       mirvane-decode spare <KIND-LINE+FILE >REPLY\n"
                         "       mirvane-decode tif MAXBYTES PAGE|channel:C <TIFF 3>SAMPLES >REPLY\n");
    return 2;
  }
  const bool drawing = kind != Kind::kIcon;
  auto application = StartQt(argc, argv, drawing);
  std::optional<ForeignCall> foreign;
  if (trial) ArmForeignCall(foreign, argv[2]);
  try {
    LoadLibrariesAhead(drawing);
    ReportCrashes();
    sandbox::Confine(drawing ? sandbox::Files::kFonts : sandbox::Files::kNone);
  } catch (const std::exception& e) {
    WriteAll(ErrorReply(e.what()));
    return 1;
  }
  if (trial) return Try(argv[2], argv[3], foreign);
  Answered(*kind, ReadAll());
}

}  // namespace platform::decode
