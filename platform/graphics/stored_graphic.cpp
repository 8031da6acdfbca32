#include "platform/graphics/stored_graphic.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" {
#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>
}

#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/limits.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace platform {

namespace {

QImage RenderSvg(const QByteArray& svg, const std::string& path) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) throw CannotLoad(path, "the drawing cannot be read");
  QSize size = renderer.defaultSize();
  if (size.isEmpty()) throw CannotLoad(path, "the drawing has no size");
  if (size.width() > limits::kMaxMetafileSide || size.height() > limits::kMaxMetafileSide)
    size.scale(limits::kMaxMetafileSide, limits::kMaxMetafileSide, Qt::KeepAspectRatio);
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// libwmf trusts the header: a record size it reads there is allocated before
// any record is read. A header that cannot fit the file is refused first.
bool PlausibleWmfHeader(const std::vector<std::uint8_t>& bytes) {
  constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
  constexpr std::size_t kPlaceableSize = 22, kHeaderSize = 18;
  const std::size_t start = bytes.size() >= 4 && Le32(bytes.data()) == kPlaceableKey ? kPlaceableSize : 0;
  if (bytes.size() < start + kHeaderSize) return false;
  const std::uint8_t* h = bytes.data() + start;
  const std::uint64_t fileWords = (bytes.size() - start) / 2;
  const std::uint32_t headerWords = h[2] | h[3] << 8;
  const std::uint64_t maxRecordWords = Le32(h + 12);
  return headerWords == 9 && maxRecordWords <= fileWords;
}

// libwmf cannot draw anything, text or not, without the fonts of this folder;
// Debian ships them apart from it (fonts-urw-base35).
bool WmfFontsPresent() { return ::access("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", R_OK) == 0; }

// Each converter returns the drawing as SVG text, or "" when the library cannot read it.
std::string WmfToSvg(const std::vector<std::uint8_t>& bytes) {
  if (!PlausibleWmfHeader(bytes)) return {};
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_svg_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    if (api) wmf_api_destroy(api);
    return {};
  }
  std::vector<unsigned char> input(bytes.begin(), bytes.end());  // libwmf wants a mutable buffer
  std::string svg;
  wmfD_Rect bbox{};
  unsigned int width = 0, height = 0;
  bool ok = wmf_mem_open(api, input.data(), long(input.size())) == wmf_E_None &&
            wmf_scan(api, 0, &bbox) == wmf_E_None &&
            wmf_display_size(api, &width, &height, 96, 96) == wmf_E_None && width > 0 && height > 0;
  if (ok) {
    wmf_svg_t* device = WMF_SVG_GetData(api);
    device->out = wmf_stream_create(api, nullptr);
    device->Description = const_cast<char*>("mirvane");
    device->bbox = bbox;
    device->width = std::min(width, unsigned(limits::kMaxMetafileSide));
    device->height = std::min(height, unsigned(limits::kMaxMetafileSide));
    ok = wmf_play(api, 0, &bbox) == wmf_E_None;
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api, device->out, &text, &length);
    if (ok && text) svg.assign(text, length);
    // The stream's memory belongs to the library's allocator, released with the API.
  }
  wmf_api_destroy(api);
  return svg;
}

std::string EmfToSvg(const std::vector<std::uint8_t>& bytes) {
  std::vector<char> input(bytes.begin(), bytes.end());
  generatorOptions options{};
  options.nameSpace = const_cast<char*>("svg");
  options.emfplus = true;
  options.svgDelimiter = true;
  char* out = nullptr;
  std::size_t length = 0;
  const int ok = input.size() >= 88 && emf2svg(input.data(), input.size(), &out, &length, &options);
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (!ok || out == nullptr) return {};
  return std::string(out, length);
}

// The metafile libraries trust their input: hostile files can make them read
// out of bounds or allocate without limit. They run in a child process with
// limits on its memory and time, so a fault ends the child and the load fails
// with a message, while the program goes on.

void LimitChild() {
  ::alarm(limits::kMetafileSeconds);
#ifndef UNDER_ADDRESS_SANITIZER  // its shadow memory does not fit an address-space limit
  // The child starts with all of the parent's address space; it may grow by the limit.
  unsigned long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = rlim_t(pages * (unsigned long long)::sysconf(_SC_PAGESIZE) + limits::kMetafileMemory);
  const rlimit memory{limit, limit};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
}

std::string ConvertIsolated(std::string (*convert)(const std::vector<std::uint8_t>&),
                            const std::vector<std::uint8_t>& bytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (child == 0) {
    ::close(fds[0]);
    LimitChild();
    const std::string svg = convert(bytes);
    std::size_t done = 0;
    while (done < svg.size()) {
      const ssize_t put = ::write(fds[1], svg.data() + done, svg.size() - done);
      if (put <= 0) ::_exit(1);
      done += std::size_t(put);
    }
    ::_exit(svg.empty() ? 1 : 0);
  }
  ::close(fds[1]);
  std::string svg;
  char block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fds[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (svg.size() + std::size_t(got) > limits::kMaxSvgBytes) {
      ::kill(child, SIGKILL);
      svg.clear();
      break;
    }
    svg.append(block, std::size_t(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? svg : std::string();
}

}  // namespace

void StoredGraphic::SaveToFile(const std::string& path, IfExists ifExists) const {
  AtomicOutputFile out(path, ifExists);
  out.Write(bytes_.data(), bytes_.size());
  out.Commit();
}

void StoredGraphic::LoadFromSource(const ByteSource& source, const std::string& path) {
  std::vector<std::uint8_t> bytes = source.ReadAll();
  image_ = Decode(bytes, path);
  bytes_ = std::move(bytes);
}

QImage TIcon::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "ico");
  QImage image = reader.read();
  if (image.isNull()) throw CannotLoad(path, reader.errorString().toStdString());
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage TMetafile::Decode(const std::vector<std::uint8_t>& bytes, const std::string& path) const {
  const std::string svg = ConvertIsolated(enhanced_ ? EmfToSvg : WmfToSvg, bytes);
  if (svg.empty() && enhanced_) throw CannotLoad(path, "it is not an enhanced metafile that can be read");
  if (svg.empty() && !WmfFontsPresent()) throw CannotLoad(path, "the fonts for Windows metafiles are missing (fonts-urw-base35)");
  if (svg.empty()) throw CannotLoad(path, "it is not a Windows metafile that can be read");
  return RenderSvg(QByteArray::fromStdString(svg), path);
}

}  // namespace platform
