#include "batch/report.h"

#include <fcntl.h>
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0666);
    if (fd < 0) {
      const std::string reason = errno == EEXIST ? "it exists; --overwrite replaces it" : std::strerror(errno);
      throw platform::EFCreateError(platform::Format("Cannot create file %s", path), reason);
    }
    file_ = ::fdopen(fd, "w");
    own_ = true;
  }
  Line(header);
}

Report::~Report() {
  if (own_) std::fclose(file_);
}

void Report::Line(const std::string& line) {
  std::fputs((line + "\n").c_str(), file_);
  std::fflush(file_);
}

void Report::Add(const Pair& pair, const Result& result) {
  std::string messages;
  for (const Note& note : result.notes) messages += (messages.empty() ? "" : "\n") + note.file + ": " + note.message;
  char figures[64];
  std::snprintf(figures, sizeof figures, "%.3f\t%llu", result.seconds, static_cast<unsigned long long>(result.outputBytes));
  Line(std::string(Status(result.outcome)) + "\t" + ReportField(pair.transparent) + "\t" + ReportField(pair.fluorescence) +
       "\t" + ReportField(result.output) + "\t" + figures + "\t" + ReportField(messages));
}

void Report::Add(const Note& note, const std::string& where) {
  const std::string transparent = note.line > 0 ? where + ":" + std::to_string(note.line) : note.file;
  Line("failed\t" + ReportField(transparent) + "\t\t\t0.000\t0\t" +
       ReportField(note.file.empty() ? note.message : note.file + ": " + note.message));
}

}  // namespace batch
