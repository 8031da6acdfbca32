#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Reading and writing picture files. Errors carry the platform's messages.
namespace platform {

// Random access to the bytes of a picture, from a file or from memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly n bytes at offset; false when the source ends first.
  virtual bool ReadAt(std::uint64_t offset, void* destination, std::size_t n) const = 0;
  std::vector<std::uint8_t> ReadAll() const;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, void* destination, std::size_t n) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file opened for reading. Throws EFOpenError "Cannot open file %s"
// at once when it cannot be opened or is no regular file (a folder, a device,
// a pipe: these are never waited on), or when its name holds a NUL byte.
class InputFile final : public ByteSource {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* destination, std::size_t n) const override;
  // The open file, for a helper that reads it where it lies.
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads exactly n bytes at offset of the file open as `fd`; false when it ends first or cannot be read.
bool ReadExactlyAt(int fd, std::uint64_t offset, void* destination, std::size_t n);

// Where encoded bytes go: a file, or memory. Write throws when it cannot take them all.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const void* data, std::size_t n) = 0;
};

// What a write does where a file of its name exists.
enum class IfExists { kReplace, kKeep };

// Writes a file so that it appears whole or not at all, and never leaves a
// temporary file behind (Qt's QSaveFile would leave a named one to a signal,
// and write in place where the folder takes no new file): the data goes to an unnamed file in the target's
// folder (O_TMPFILE; a hidden named one where the file system has none),
// which takes the target's name only in Commit. Until then, and after any
// failure, a kill or a signal, an existing file of that name is untouched.
// - A target that is a symbolic link is written through: the link stays.
// - A replaced file keeps its mode, and its owner and group where the process
//   may set them; its data reaches the disk before it takes the old name.
//   Other hard links to the old file keep the old data.
// - A folder that takes no new file refuses the save, even where the target
//   itself is writable: writing it in place would destroy it on any failure.
// Throws EFCreateError "Cannot create file %s" when the target cannot be
// created (missing folder, no right to write, a read-only file, no regular
// file, a folder that takes no new file), EFileExists "%s already exists"
// when `ifExists` is kKeep and a file of that name exists at the start or
// appears before Commit, and EWriteError "Stream write error" when data
// cannot be written; after that, Commit throws it again and publishes nothing.
class AtomicOutputFile final : public ByteSink {
 public:
  explicit AtomicOutputFile(const std::string& path, IfExists ifExists = IfExists::kReplace);
  ~AtomicOutputFile() override;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  void Write(const void* data, std::size_t n) override;
  // Writes at `offset`: over bytes already written (a header that names
  // what follows it), or parts of the file from several threads at once.
  void WriteAt(std::uint64_t offset, const void* data, std::size_t n);
  void Commit();

  // For tests: writes through a named temporary file, as on a file system
  // without unnamed ones.
  static void ForceNamedTemporaryFiles(bool force);

 private:
  enum class Kind { kUnnamed, kNamed };
  void Publish();
  // Writes at `at`, or where the last write ended.
  void Put(const void* data, std::size_t n, std::optional<std::uint64_t> at);

  std::string path_;       // the file written: the target, or what its links lead to
  std::string temporary_;  // a named temporary file's name
  IfExists ifExists_;
  Kind kind_ = Kind::kUnnamed;
  int fd_ = -1;
  int slot_ = -1;       // where a named temporary file is recorded for the signal handler
  std::atomic<bool> failed_{false};  // a Write failed: the file is incomplete
};

// Whether a file of that name exists, a link included; nothing, with the
// system's reason, where the name cannot be looked up (too long, a folder
// that may not be searched).
std::optional<bool> Exists(const std::string& path, std::string& reason);

}  // namespace platform
