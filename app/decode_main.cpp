// mirvane-decode: reads one icon or metafile from its standard input, confined,
// and answers on its standard output with the decoded picture or an error.
//   mirvane-decode ico|wmf|emf
// For the tests of the confinement, it tries one forbidden thing after it:
//   mirvane-decode --try write|socket|exec|read|memory PATH
// and exits 0 when that was allowed, 3 when it was refused; a kill is the good answer.
#include <QCoreApplication>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/decode/decoders.h"
#include "platform/decode/sandbox.h"
#include "platform/graphics/decode_reply.h"
#include "platform/graphics/limits.h"

namespace {

namespace decoders = platform::decoders;

// libwmf draws text with these fonts, and reads their map.
const std::vector<std::string> kWmfFolders = {"/usr/share/fonts/type1/urw-base35", "/var/lib/ghostscript/fonts"};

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

std::vector<std::uint8_t> Decode(const std::string& kind, const std::vector<std::uint8_t>& bytes) {
  if (kind == "ico") {
    std::string error;
    const QImage image = decoders::ReadIcon(bytes, error);
    if (image.isNull()) return platform::ErrorReply(error);
    if (image.width() > platform::limits::kMaxDecodedSide || image.height() > platform::limits::kMaxDecodedSide)
      return platform::ErrorReply("the icon is larger than " + std::to_string(platform::limits::kMaxDecodedSide) +
                                  " pixels on a side");
    return platform::RasterReply(image);
  }
  const bool enhanced = kind == "emf";
  const std::string svg = enhanced ? decoders::EmfToSvg(bytes) : decoders::WmfToSvg(bytes);
  if (svg.empty())
    return platform::ErrorReply(enhanced ? "it is not an enhanced metafile that can be read"
                                         : "it is not a Windows metafile that can be read");
  if (svg.size() > platform::limits::kMaxSvgBytes) return platform::ErrorReply("its drawing is too large");
  return platform::DrawingReply(svg);
}

int Try(const std::string& what, const std::string& path) {
  int result = -1;
  if (what == "write") result = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  if (what == "read") result = ::open(path.c_str(), O_RDONLY);
  if (what == "socket") result = ::socket(AF_INET, SOCK_STREAM, 0);
  if (what == "memory") result = std::malloc(std::size_t{3} << 30) != nullptr ? 0 : -1;
  if (what == "exec") {
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    result = ::execv(path.c_str(), argv);
  }
  return result >= 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  const bool trial = first == "--try" && argc == 4;
  if (!trial && !(argc == 2 && (first == "ico" || first == "wmf" || first == "emf"))) {
    std::fprintf(stderr, "usage: mirvane-decode ico|wmf|emf <FILE >REPLY\n");
    return 2;
  }
  // Qt finds its icon reader by the application's plug-in paths, worked out once while there is an application.
  QCoreApplication application(argc, argv);
  try {
    decoders::LoadLibrariesAhead();
    platform::sandbox::Confine(first == "wmf" || trial ? kWmfFolders : std::vector<std::string>{});
  } catch (const std::exception& e) {
    WriteAll(platform::ErrorReply(e.what()));
    return 1;
  }
  if (trial) return Try(argv[2], argv[3]);
  return WriteAll(Decode(first, ReadAll())) ? 0 : 1;
}
