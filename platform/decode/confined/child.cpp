#include "platform/decode/confined/child.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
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

#include "platform/decode/confined/child_io.h"
#include "platform/decode/confined/decoders.h"
#include "platform/decode/kinds.h"
#include "platform/decode/reply.h"
#include "platform/decode/confined/sandbox.h"

namespace platform::decode {

namespace {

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
  constexpr struct {
    Kind kind;
    Decoded (*decode)(const std::vector<std::uint8_t>&);
  } kDecoders[] = {{Kind::kIcon, ReadIcon}, {Kind::kWindowsMetafile, DrawWindowsMetafile}, {Kind::kEnhancedMetafile, DrawEnhancedMetafile}};
  for (const auto& d : kDecoders)
    if (d.kind == kind) ::_exit(WriteAll(Answer(d.decode(bytes))) ? 0 : 1);
  ::_exit(WriteAll(ErrorReply("this helper reads no such kind")) ? 0 : 1);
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
  if (!trial && !(argc == 2 && kind && kind != Kind::kTiff)) {  // TIFF pages have a helper of their own
    std::fprintf(stderr, "usage: mirvane-decode ico|wmf|emf <FILE >REPLY\n       mirvane-decode spare <KIND-LINE+FILE >REPLY\n");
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
