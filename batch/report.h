#pragma once

#include <cstdio>
#include <string>

#include "batch/batch.h"

namespace batch {

// --report: a line naming the columns (kReportColumns), lines starting with
// "#" about the run, and one tab-separated line per pair, written and
// flushed as the pair ends, so that a run killed at any time leaves every
// finished pair recorded:
//   STATUS<tab>TRANSPARENT<tab>FLUORESCENCE<tab>OUTPUT<tab>SECONDS<tab>BYTES<tab>MESSAGES<tab>
//   TRANSPARENT_READ<tab>FLUORESCENCE_READ
// STATUS is composed, skipped or failed; MESSAGES are the pair's lines
// joined by "\n"; the last two say what was read of each picture (see
// Result), after the others so that readers of the first seven keep working.
// A backslash, tab, line break, "#" or '"' in a field is written as \\, \t,
// \n, \x23 or \x22, so that readers taking "#" as the start of a comment
// and '"' as a quote (R's read.delim, pandas' read_csv) keep the field whole.
inline constexpr const char* kReportColumns =
    "status\ttransparent\tfluorescence\toutput\tseconds\tbytes\tmessages\ttransparent_read\tfluorescence_read";

// What is done with a report file that exists.
enum class ExistingReport {
  kRefuse,    // the report is a new file
  kReplace,   // --overwrite
  kContinue,  // --skip-existing: the same command line run again adds to its report
};

class Report {
 public:
  // Opens FILE, or standard output for "-", and writes the column names
  // (unless it continues a report) and `header`, a line about the run ("# "
  // and what follows). FILE must be a regular file or not exist: a symbolic
  // link or anything else (a pipe, a device) is refused, and only a report
  // of this program, by its first line, is continued. Throws EFCreateError
  // with the reason.
  Report(const std::string& path, ExistingReport existing, const std::string& header);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void Add(const Pair& pair, const Result& result);
  // A line that belongs to no pair: a malformed list line, a picture without its partner.
  void Add(const Note& note, const std::string& where);
  // A line about the run, after "# ": its closing summary, a note.
  void Comment(const std::string& text) { Line("# " + text); }

  // Why a line could not be written ("" while every line was): from then on
  // the report is incomplete, and no further line is written.
  const std::string& WriteError() const { return writeError_; }

 private:
  void Line(const std::string& line);
  std::FILE* file_ = nullptr;
  bool own_ = false;
  std::string writeError_;
};

// A field as the report writes it.
std::string ReportField(const std::string& text);

}  // namespace batch
