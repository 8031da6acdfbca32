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

#define MIRVANE_EXCEPTION(Name)                                              \
  class Name : public Exception {                                            \
   public:                                                                   \
    explicit Name(const std::string& message) : Exception(message) {}        \
  }

MIRVANE_EXCEPTION(EInvalidGraphic);    // a picture file that is not what its kind requires
MIRVANE_EXCEPTION(EInvalidOperation);  // an operation the object's state does not allow
MIRVANE_EXCEPTION(EFOpenError);        // a file that cannot be opened for reading
MIRVANE_EXCEPTION(EFCreateError);      // a file that cannot be created
MIRVANE_EXCEPTION(EReadError);         // a file that ends too early
MIRVANE_EXCEPTION(EWriteError);        // data that cannot be written completely
MIRVANE_EXCEPTION(EJPEG);              // an error reported by libjpeg
MIRVANE_EXCEPTION(EOutOfMemory);       // a picture larger than memory allows
MIRVANE_EXCEPTION(EClipboardError);    // the clipboard cannot be taken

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

}  // namespace platform
