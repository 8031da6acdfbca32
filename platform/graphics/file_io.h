#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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
// when it cannot be opened or is no regular file (a folder, a device, a pipe).
class InputFile final : public ByteSource {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* destination, std::size_t n) const override;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Where encoded bytes go: a file, or memory. Write throws when it cannot take them all.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const void* data, std::size_t n) = 0;
};

// Writes a file so that it appears whole or not at all: the data goes to a
// temporary file beside the target, which is renamed over it by Commit. Until
// then, and after any failure, an existing file of that name is untouched; an
// uncommitted temporary file is removed by the destructor.
// Throws EFCreateError "Cannot create file %s" when the target cannot be
// created (missing folder, no right to write, a read-only file, a folder of
// that name) and EWriteError "Stream write error" when data cannot be written.
class AtomicOutputFile final : public ByteSink {
 public:
  explicit AtomicOutputFile(std::string path);
  ~AtomicOutputFile();
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  void Write(const void* data, std::size_t n) override;
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace platform
