#include "platform/graphics/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/exceptions.h"

namespace platform {

namespace {
const char* const kCannotOpen = "Cannot open file %s";
const char* const kCannotCreate = "Cannot create file %s";
const char* const kWriteError = "Stream write error";
}  // namespace

std::vector<std::uint8_t> ByteSource::ReadAll() const {
  std::vector<std::uint8_t> bytes(Size());
  if (!ReadAt(0, bytes.data(), bytes.size())) throw EReadError("Stream read error");
  return bytes;
}

bool MemorySource::ReadAt(std::uint64_t offset, void* destination, std::size_t n) const {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  if (n > 0) std::memcpy(destination, bytes_.data() + offset, n);
  return true;
}

InputFile::InputFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd_ >= 0) ::close(fd_);
    throw EFOpenError(Format(kCannotOpen, path));
  }
  size_ = std::uint64_t(st.st_size);
}

InputFile::~InputFile() { ::close(fd_); }

bool InputFile::ReadAt(std::uint64_t offset, void* destination, std::size_t n) const {
  auto* out = static_cast<std::uint8_t*>(destination);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, out, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += std::uint64_t(got);
    n -= std::size_t(got);
  }
  return true;
}

AtomicOutputFile::AtomicOutputFile(std::string path) : path_(std::move(path)) {
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  // A read-only file is refused as the user would expect, also for root.
  if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(path_.c_str(), W_OK) != 0))
    throw EFCreateError(Format(kCannotCreate, path_));

  const auto slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temporary_ = folder + "." + base + "." + std::to_string(random()) + ".tmp";
    // 0666 less the umask, as for any new file; a replaced file keeps its mode below.
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throw EFCreateError(Format(kCannotCreate, path_));
  if (exists) ::fchmod(fd_, st.st_mode & 07777);
}

AtomicOutputFile::~AtomicOutputFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }
}

void AtomicOutputFile::Write(const void* data, std::size_t n) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd_, in, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw EWriteError(kWriteError);
    in += put;
    n -= std::size_t(put);
  }
}

void AtomicOutputFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary_.c_str());
    throw EWriteError(kWriteError);
  }
}

}  // namespace platform
