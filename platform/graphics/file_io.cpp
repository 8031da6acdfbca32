#include "platform/graphics/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "core/text.h"
#include "platform/exceptions.h"
#include "platform/graphics/leftovers.h"
#include "platform/graphics/limits.h"

namespace platform {

namespace {

const char* const kFolderTakesNoFile = "the folder does not allow new files";

std::atomic<bool> forceNamed{false};

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A name as a message shows it: a NUL byte, which would end the message's text, as "\0".
std::string PrintableName(const std::string& path) {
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

// ".NAME.123456789.tmp" in the folder, NAME cut so that the temporary name
// is no longer than the longest name the folder takes: any name the system
// accepts for the target can be saved.
std::string TemporaryName(const std::string& folder, std::string_view name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string tail = "." + std::to_string(random() % 1000000000) + ".tmp";
  const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t room = std::size_t(longest > 0 ? longest : NAME_MAX) - 1 - tail.size();
  return folder + "." + std::string(name.substr(0, room)) + tail;
}

// Calls `make(name)` with fresh temporary names beside `path` until one is
// not taken. False with the reason when make failed otherwise, or when every
// name tried was taken.
template <class Make>
bool UnderFreeName(const std::string& path, std::string& name, std::string& reason, Make make) {
  const std::string folder(core::FolderPart(path));
  for (int attempt = 0; attempt < limits::kTemporaryNameAttempts; ++attempt) {
    name = TemporaryName(folder, core::FileNamePart(path));
    if (make(name)) return true;
    if (errno != EEXIST) {
      reason = std::strerror(errno);
      return false;
    }
  }
  reason = "no free temporary name in " + std::to_string(limits::kTemporaryNameAttempts) + " attempts";
  return false;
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

std::optional<bool> Exists(const std::string& path, std::string& reason) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  reason = std::strerror(errno);
  return std::nullopt;
}

std::vector<std::uint8_t> ByteSource::ReadAll() const {
  std::vector<std::uint8_t> bytes(Size());
  if (!ReadAt(0, bytes.data(), bytes.size())) throw StreamReadError();
  return bytes;
}

bool MemorySource::ReadAt(std::uint64_t offset, void* destination, std::size_t n) const {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  if (n > 0) std::memcpy(destination, bytes_.data() + offset, n);
  return true;
}

InputFile::InputFile(const std::string& path) {
  if (HasNul(path)) throw CannotOpen(PrintableName(path), "a name holds a NUL byte");
  // Without O_NONBLOCK, opening a pipe waits for a writer, for ever.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw CannotOpen(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw CannotOpen(path, "not a regular file");
  }
  size_ = std::uint64_t(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::ReadAt(std::uint64_t offset, void* destination, std::size_t n) const {
  return ReadExactlyAt(fd_, offset, destination, n);
}

bool ReadExactlyAt(int fd, std::uint64_t offset, void* destination, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(destination);
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += std::uint64_t(got);
    n -= std::size_t(got);
  }
  return true;
}

AtomicOutputFile::AtomicOutputFile(const std::string& asked, IfExists ifExists) : ifExists_(ifExists) {
  if (HasNul(asked)) throw CannotCreate(PrintableName(asked), "a name holds a NUL byte");
  path_ = FollowLinks(asked);
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  // A name that cannot be looked up (too long, in a folder that may not be
  // searched) cannot be created either: said now, not at the commit.
  if (!exists && errno != ENOENT) throw CannotCreate(asked, std::strerror(errno));
  if (exists && ifExists_ == IfExists::kKeep) throw AlreadyExists(asked);
  if (exists && !S_ISREG(st.st_mode)) throw CannotCreate(asked, "not a regular file");
  // A read-only file is refused as the user would expect, also for root.
  if (exists && (st.st_mode & 0222) == 0) throw CannotCreate(asked, "the file is read-only");
  if (exists && ::access(path_.c_str(), W_OK) != 0) throw CannotCreate(asked, std::strerror(errno));

  const std::string folder(core::FolderPart(path_));
  // 0666 less the umask, as for any new file; a replaced file keeps its own below.
  if (!forceNamed) fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  std::string reason = fd_ < 0 ? std::strerror(errno) : "";
  if (forceNamed || (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))) {
    kind_ = Kind::kNamed;  // a file system without unnamed files
    UnderFreeName(path_, temporary_, reason, [&](const std::string& name) {
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return fd_ >= 0;
    });
    if (fd_ >= 0) slot_ = RecordTemporary(temporary_);
  }
  if (fd_ < 0) {
    // Never the target itself in place: a failure after its truncation would destroy it.
    const bool folderRefuses = exists && (errno == EACCES || errno == EPERM || errno == EROFS);
    throw CannotCreate(asked, folderRefuses ? kFolderTakesNoFile : reason);
  }
  if (exists) KeepOwnerAndMode(fd_, st);
}

AtomicOutputFile::~AtomicOutputFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  if (kind_ == Kind::kNamed) ::unlink(temporary_.c_str());
  ForgetTemporary(slot_);
}

void AtomicOutputFile::ForceNamedTemporaryFiles(bool force) { forceNamed = force; }

void AtomicOutputFile::Write(const void* data, std::size_t n) { Put(data, n, std::nullopt); }

void AtomicOutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n) { Put(data, n, offset); }

void AtomicOutputFile::Put(const void* data, std::size_t n, std::optional<std::uint64_t> at) {
  if (failed_) throw StreamWriteError("an earlier write failed");
  const auto* in = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t put = at ? ::pwrite(fd_, in, n, off_t(*at)) : ::write(fd_, in, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      throw StreamWriteError(std::strerror(put < 0 ? errno : ENOSPC));
    }
    in += put;
    n -= std::size_t(put);
    if (at) *at += std::uint64_t(put);
  }
}

void AtomicOutputFile::Commit() {
  // An incomplete file is never published; the destructor discards it.
  if (failed_) throw StreamWriteError("an earlier write failed");
  // A file that replaces another is on the disk before it takes the name: a
  // power loss then leaves the old file or the new one, never an empty one.
  // A new file replaces nothing and need not wait for the disk.
  std::string reason;
  if (Exists(path_, reason).value_or(false) && ::fdatasync(fd_) != 0) throw StreamWriteError(std::strerror(errno));
  Publish();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw StreamWriteError(std::strerror(errno));
}

// Gives the written file the target's name: over an existing file with
// IfExists::kReplace, and only where none exists with kKeep.
void AtomicOutputFile::Publish() {
  const auto failed = [&](int error, const std::string& reason) {
    if (error == EEXIST) throw AlreadyExists(path_);
    throw StreamWriteError(reason);
  };
  if (kind_ == Kind::kNamed) {
    const bool renamed = ifExists_ == IfExists::kReplace
                             ? ::rename(temporary_.c_str(), path_.c_str()) == 0
                             : ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0;
    if (!renamed) failed(errno, std::strerror(errno));
    kind_ = Kind::kUnnamed;  // nothing left to remove
    ForgetTemporary(slot_);
    return;
  }
  // An unnamed file is linked by its descriptor's name in /proc, which needs no privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (ifExists_ == IfExists::kKeep) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0)
      failed(errno, std::strerror(errno));
    return;
  }
  // A link cannot replace a file: link under a free name, then rename over the target.
  std::string name, reason;
  int slot = -1;
  const bool linked = UnderFreeName(path_, name, reason, [&](const std::string& free) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, free.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    slot = RecordTemporary(free);
    return true;
  });
  if (!linked) failed(0, reason);
  const bool renamed = ::rename(name.c_str(), path_.c_str()) == 0;
  const int error = errno;
  if (!renamed) ::unlink(name.c_str());
  ForgetTemporary(slot);
  if (!renamed) failed(error, std::strerror(error));
}

}  // namespace platform
