#include "platform/graphics/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace {

const char* const kCannotOpen = "Cannot open file %s";
const char* const kCannotCreate = "Cannot create file %s";
const char* const kWriteError = "Stream write error";
const char* const kFolderTakesNoFile = "the folder does not allow new files";

std::atomic<bool> forceNamed{false};

// The names of temporary files that exist under a name, for the signal
// handler: fixed buffers, since the handler may neither allocate nor follow
// a pointer that another thread frees meanwhile.
struct TemporarySlot {
  enum State : int { kFree, kTaken, kArmed };
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
std::array<TemporarySlot, limits::kMaxSavesAtOnce> temporaries;

// Records a temporary file's name; -1 when it cannot be recorded (a name
// too long, or every slot in use), which leaves it to the destructor alone.
int Record(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < int(temporaries.size()); ++i) {
    int expected = TemporarySlot::kFree;
    if (!temporaries[i].state.compare_exchange_strong(expected, TemporarySlot::kTaken)) continue;
    std::memcpy(temporaries[i].path, path.c_str(), path.size() + 1);
    temporaries[i].state.store(TemporarySlot::kArmed);
    return i;
  }
  return -1;
}

void Forget(int& slot) {
  if (slot < 0) return;
  temporaries[slot].state.store(TemporarySlot::kTaken);  // disarmed before the slot is reused
  temporaries[slot].state.store(TemporarySlot::kFree);
  slot = -1;
}

void EndOnSignal(int signal) {
  RemoveTemporaryFiles();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered as this handler returns: the program ends as the signal would
}

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A name as a message shows it: a NUL byte, which would end the message's text, as "\0".
std::string Shown(const std::string& path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// The file a path leads to through any symbolic links; a link that leads
// nowhere yet gives the name it points at, which the write then creates.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit on a chain of links
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || std::size_t(n) >= sizeof target) return path;
    const std::string to(target, std::size_t(n));
    path = to[0] == '/' ? to : std::string(core::FolderPart(path)) + to;
  }
  return path;  // a loop of links: opening it fails with the usual message
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string RandomName(const std::string& folder, std::string_view name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return folder + "." + std::string(name) + "." + std::to_string(random() % 1000000000) + ".tmp";
}

// A file made under a temporary name, recorded for the signal handler; -1 and errno on failure.
int CreateNamed(const std::string& folder, std::string_view name, std::string& temporary, int& slot) {
  for (int attempt = 0; attempt < limits::kTemporaryNameAttempts; ++attempt) {
    temporary = RandomName(folder, name);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      slot = Record(temporary);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The replaced file's mode, and its owner and group as far as the process
// may set them; what it may not set stays the process's own, as for a new file.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) {  // after fchown, which may clear set-id bits
  }
}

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
  if (HasNul(path)) throw EFOpenError(Format(kCannotOpen, Shown(path)), "a name holds a NUL byte");
  // Without O_NONBLOCK, opening a pipe waits for a writer, for ever.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw EFOpenError(Format(kCannotOpen, path), std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw EFOpenError(Format(kCannotOpen, path), "not a regular file");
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

AtomicOutputFile::AtomicOutputFile(const std::string& asked, IfExists ifExists) : ifExists_(ifExists) {
  if (HasNul(asked)) throw EFCreateError(Format(kCannotCreate, Shown(asked)), "a name holds a NUL byte");
  path_ = FollowLinks(asked);
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (exists && ifExists_ == IfExists::kKeep) throw EFileExists(asked + " already exists");
  if (exists && !S_ISREG(st.st_mode)) throw EFCreateError(Format(kCannotCreate, asked), "not a regular file");
  // A read-only file is refused as the user would expect, also for root.
  if (exists && (st.st_mode & 0222) == 0) throw EFCreateError(Format(kCannotCreate, asked), "the file is read-only");
  if (exists && ::access(path_.c_str(), W_OK) != 0) throw EFCreateError(Format(kCannotCreate, asked), std::strerror(errno));

  const std::string folder(core::FolderPart(path_));
  // 0666 less the umask, as for any new file; a replaced file keeps its own below.
  if (!forceNamed) fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (forceNamed || (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))) {
    kind_ = Kind::kNamed;  // a file system without unnamed files
    fd_ = CreateNamed(folder, core::FileNamePart(path_), temporary_, slot_);
  }
  if (fd_ < 0) {
    // Never the target itself in place: a failure after its truncation would destroy it.
    const bool folderRefuses = exists && (errno == EACCES || errno == EPERM || errno == EROFS);
    throw EFCreateError(Format(kCannotCreate, asked), folderRefuses ? kFolderTakesNoFile : std::strerror(errno));
  }
  if (exists) KeepOwnerAndMode(fd_, st);
}

AtomicOutputFile::~AtomicOutputFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  if (kind_ == Kind::kNamed) ::unlink(temporary_.c_str());
  Forget(slot_);
}

void AtomicOutputFile::ForceNamedTemporaryFiles(bool force) { forceNamed = force; }

void AtomicOutputFile::Write(const void* data, std::size_t n) {
  if (failed_) throw EWriteError(kWriteError, "an earlier write failed");
  const auto* in = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd_, in, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      throw EWriteError(kWriteError, std::strerror(put < 0 ? errno : ENOSPC));
    }
    in += put;
    n -= std::size_t(put);
  }
}

void AtomicOutputFile::Commit() {
  // An incomplete file is never published; the destructor discards it.
  if (failed_) throw EWriteError(kWriteError, "an earlier write failed");
  // A file that replaces another is on the disk before it takes the name: a
  // power loss then leaves the old file or the new one, never an empty one.
  // A new file replaces nothing and need not wait for the disk.
  if (Exists(path_) && ::fdatasync(fd_) != 0) throw EWriteError(kWriteError, std::strerror(errno));
  Publish();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw EWriteError(kWriteError, std::strerror(errno));
}

// Gives the written file the target's name: over an existing file with
// IfExists::kReplace, and only where none exists with kKeep.
void AtomicOutputFile::Publish() {
  const std::string folder(core::FolderPart(path_));
  const auto failed = [&](int error) {
    if (error == EEXIST) throw EFileExists(path_ + " already exists");
    throw EWriteError(kWriteError, error ? std::strerror(error) : "");
  };
  if (kind_ == Kind::kNamed) {
    if (ifExists_ == IfExists::kReplace) {
      if (::rename(temporary_.c_str(), path_.c_str()) != 0) failed(errno);
    } else if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
      failed(errno);
    }
    kind_ = Kind::kUnnamed;  // nothing left to remove
    Forget(slot_);
    return;
  }
  // An unnamed file is linked by its descriptor's name in /proc, which needs no privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (ifExists_ == IfExists::kKeep) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) failed(errno);
    return;
  }
  // A link cannot replace a file: link under a free name, then rename over the target.
  for (int attempt = 0;; ++attempt) {
    const std::string name = RandomName(folder, core::FileNamePart(path_));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      int slot = Record(name);
      const bool renamed = ::rename(name.c_str(), path_.c_str()) == 0;
      const int error = errno;
      if (!renamed) ::unlink(name.c_str());
      Forget(slot);
      if (renamed) return;
      failed(error);
    }
    if (errno != EEXIST || attempt + 1 == limits::kTemporaryNameAttempts) failed(errno == EEXIST ? 0 : errno);
  }
}

void EndOnSignalsWithoutLeftovers() {
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
}

void RemoveTemporaryFiles() noexcept {
  for (TemporarySlot& slot : temporaries)
    if (slot.state.load() == TemporarySlot::kArmed) ::unlink(slot.path);
}

}  // namespace platform
