/*
 * Records a run as tab-separated lines in a file or on standard output. The constructor opens the
 * destination and writes the column names if it is fresh, then the header; after that, both forms
 * of Add() and Comment() build their text and pass it to Line(), which writes and flushes it. A
 * file that cannot be opened is thrown as an exception, whereas a failed write is kept in
 * `writeError_` and silences the lines after it.
 */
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
// never waiting on a pipe. Sets `fresh` when it holds nothing yet.
int OpenRegular(const std::string& path, ExistingReport existing, bool& fresh) {
  // Replacing adds no flag here: the old content is cut only further down, once the file has
  // passed the checks, so a refused file keeps its bytes.
  const int how = existing == ExistingReport::kRefuse ? O_EXCL : existing == ExistingReport::kContinue ? O_APPEND : 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | how, 0666);
  if (fd < 0) {
    const std::string reason = errno == EEXIST  ? "it exists; --skip-existing continues it, --overwrite replaces it"
                               : errno == ELOOP ? "a symbolic link"
                               : errno == ENXIO ? "not a regular file"  // a pipe nobody reads
                                                : std::strerror(errno);
    throw platform::CannotCreate(path, reason);
  }
  // `reason` is already a string of its own when close() runs, so close() cannot change the error
  // it tells.
  const auto refuse = [&](const std::string& reason) {
    ::close(fd);
    return platform::CannotCreate(path, reason);
  };
  struct stat st {};
  // Asks the open descriptor, not the path, and so judges the very file that would be written. A
  // pipe that has a reader gets this far and is refused here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw refuse("not a regular file");
  fresh = existing != ExistingReport::kContinue || st.st_size == 0;
  if (!fresh) {
    // Added to only where it is a report: any other file keeps its bytes.
    const std::string columns = std::string(kReportColumns) + "\n";
    std::string first(columns.size(), '\0');
    // `fd` is write-only, so the first line is read through a second descriptor.
    const int readable = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const bool read = readable >= 0 && ::pread(readable, first.data(), first.size(), 0) == ssize_t(first.size());
    if (readable >= 0) ::close(readable);
    if (!read || first != columns)
      throw refuse("it is not a report of mirvane-batch " MIRVANE_VERSION " (its first line does not name the columns)");
  }
  // F_SETFL replaces the status flags as a whole: this drops O_NONBLOCK, needed only for opening,
  // and O_APPEND has to be named again to stay.
  if ((fresh && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, existing == ExistingReport::kContinue ? O_APPEND : 0) != 0)
    throw refuse(std::strerror(errno));
  return fd;
}

}  // namespace

// Each character is replaced once, and the backslash too, so a line break (\n) stays distinct from
// a typed backslash and "n" (\\n).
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
    } else if (c == '"') {
      out += "\\x22";
    } else {
      out += c;
    }
  }
  return out;
}

Report::Report(const std::string& path, ExistingReport existing, const std::string& header) {
  // Stays true for standard output, which therefore gets the column names every time.
  bool fresh = true;
  if (path == "-") {
    file_ = stdout;
  } else {
    file_ = ::fdopen(OpenRegular(path, existing, fresh), "a");
    own_ = true;
  }
  if (fresh) Line(kReportColumns);
  Comment(header);
}

Report::~Report() {
  // Standard output is not the report's to close; the program prints to it afterwards.
  if (own_) std::fclose(file_);
}

void Report::Line(const std::string& line) {
  if (!writeError_.empty()) return;
  if (std::fputs((line + "\n").c_str(), file_) < 0 || std::fflush(file_) != 0) {
    writeError_ = platform::StreamWriteError(std::strerror(errno)).WithReason();
    std::clearerr(file_);
  }
}

// Notes are joined by real line breaks, which ReportField() then escapes, so the pair stays on one
// line. The fields follow the order of kReportColumns.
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
