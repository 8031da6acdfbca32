#include "batch/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"

namespace batch {

namespace {

const char* Status(Outcome outcome) {
  switch (outcome) {
    case Outcome::kComposed:
      return "composed";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kFailed:
      return "failed";
  }
  return "";
}

// Opens the report as a regular file of its own name: never through a link
// (which could lead anywhere, a shared folder's link to someone's file) and
// never waiting on a pipe.
int OpenRegular(const std::string& path, bool replace) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (replace ? 0 : O_EXCL), 0666);
  if (fd < 0) {
    const std::string reason = errno == EEXIST  ? "it exists; --overwrite replaces it"
                               : errno == ELOOP ? "a symbolic link"
                               : errno == ENXIO ? "not a regular file"  // a pipe nobody reads
                                                : std::strerror(errno);
    throw platform::CannotCreate(path, reason);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw platform::CannotCreate(path, "not a regular file");
  }
  if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    throw platform::CannotCreate(path, reason);
  }
  return fd;
}

}  // namespace

std::string ReportField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '#') {
      out += "\\x23";
    } else {
      out += c;
    }
  }
  return out;
}

Report::Report(const std::string& path, bool replace, const std::string& header) {
  if (path == "-") {
    file_ = stdout;
  } else {
    file_ = ::fdopen(OpenRegular(path, replace), "w");
    own_ = true;
  }
  Line(kReportColumns);
  Line("# " + header);
}

Report::~Report() {
  if (own_) std::fclose(file_);
}

void Report::Line(const std::string& line) {
  if (!writeError_.empty()) return;
  if (std::fputs((line + "\n").c_str(), file_) < 0 || std::fflush(file_) != 0) {
    writeError_ = platform::StreamWriteError(std::strerror(errno)).WithReason();
    std::clearerr(file_);
  }
}

void Report::Add(const Pair& pair, const Result& result) {
  std::string messages;
  for (const Note& note : result.notes) messages += (messages.empty() ? "" : "\n") + note.file + ": " + note.message;
  char figures[64];
  std::snprintf(figures, sizeof figures, "%.3f\t%llu", result.seconds, static_cast<unsigned long long>(result.outputBytes));
  Line(std::string(Status(result.outcome)) + "\t" + ReportField(pair.transparent) + "\t" + ReportField(pair.fluorescence) +
       "\t" + ReportField(result.output) + "\t" + figures + "\t" + ReportField(messages) + "\t" +
       ReportField(result.transparentRead) + "\t" + ReportField(result.fluorescenceRead));
}

void Report::Add(const Note& note, const std::string& where) {
  const std::string transparent = note.line > 0 ? where + ":" + std::to_string(note.line) : note.file;
  Line("failed\t" + ReportField(transparent) + "\t\t\t0.000\t0\t" +
       ReportField(note.file.empty() ? note.message : note.file + ": " + note.message) + "\t\t");
}

}  // namespace batch
