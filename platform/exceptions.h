#pragma once

#include <stdexcept>
#include <string>

// The platform's failures: each kind is its own class, each carries the text
// the user is shown, unchanged from where it was raised.
namespace platform {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

#define MIRVANE_EXCEPTION(Name, Base) \
  class Name : public Base {          \
   public:                            \
    using Base::Base;                 \
  }

MIRVANE_EXCEPTION(EInvalidGraphic, Exception);    // a picture file that is not what its kind requires
MIRVANE_EXCEPTION(EInvalidOperation, Exception);  // an operation the object's state does not allow
MIRVANE_EXCEPTION(EJPEG, Exception);              // an error reported by libjpeg
MIRVANE_EXCEPTION(EOutOfMemory, Exception);       // a picture larger than memory allows
MIRVANE_EXCEPTION(EClipboardError, Exception);    // the clipboard cannot be taken

// A file that cannot be opened, read, created or written. Beside the fixed
// message it may carry the system's reason ("Permission denied"), which the
// window does not show and the batch tool does.
class EStreamError : public Exception {
 public:
  explicit EStreamError(const std::string& message, std::string reason = {})
      : Exception(message), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }
  // The message with the reason in parentheses, where there is one.
  std::string WithReason() const { return reason_.empty() ? Message() : Message() + " (" + reason_ + ")"; }

 private:
  std::string reason_;
};
MIRVANE_EXCEPTION(EFOpenError, EStreamError);     //   cannot be opened for reading
MIRVANE_EXCEPTION(EReadError, EStreamError);      //   ends too early
MIRVANE_EXCEPTION(EFCreateError, EStreamError);   //   cannot be created
MIRVANE_EXCEPTION(EFileExists, EFCreateError);    //     exists and must not be replaced
MIRVANE_EXCEPTION(EWriteError, EStreamError);     //   data cannot be written completely

#undef MIRVANE_EXCEPTION

// The silent failure: ends a command without any report.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// "%s" filled with one argument, as the platform's fixed messages are written.
inline std::string Format(const std::string& pattern, const std::string& arg) {
  std::string out = pattern;
  if (const auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

// Each fixed message once, made where it is raised.

// "Cannot load PATH: REASON": a picture file its kind's reader cannot take.
inline EInvalidGraphic CannotLoad(const std::string& path, const std::string& reason) {
  return EInvalidGraphic("Cannot load " + path + ": " + reason);
}
inline EFOpenError CannotOpen(const std::string& path, std::string reason) {
  return EFOpenError(Format("Cannot open file %s", path), std::move(reason));
}
inline EFCreateError CannotCreate(const std::string& path, std::string reason) {
  return EFCreateError(Format("Cannot create file %s", path), std::move(reason));
}
inline EFileExists AlreadyExists(const std::string& path) { return EFileExists(path + " already exists"); }
inline EReadError StreamReadError(std::string reason = {}) { return EReadError("Stream read error", std::move(reason)); }
inline EWriteError StreamWriteError(std::string reason) { return EWriteError("Stream write error", std::move(reason)); }
inline EInvalidOperation NotABitmap() { return EInvalidOperation("Can only modify an image if it contains a bitmap"); }
inline EInvalidOperation NothingToSave() { return EInvalidOperation("There is no picture to save"); }
// A picture past the raster limit, or past what the machine has; an empty
// path (a picture made in memory) leaves out " (PATH)".
inline EOutOfMemory NotEnoughMemory(int width, int height, const std::string& path) {
  return EOutOfMemory("Not enough memory for a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels" + (path.empty() ? "" : " (" + path + ")"));
}

}  // namespace platform
