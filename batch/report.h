#pragma once

#include <cstdio>
#include <string>

#include "batch/batch.h"

namespace batch {

// --report: one tab-separated line per pair, written and flushed as the pair
// ends, so that a run killed at any time leaves every finished pair recorded:
//   STATUS<tab>TRANSPARENT<tab>FLUORESCENCE<tab>OUTPUT<tab>SECONDS<tab>BYTES<tab>MESSAGES
// STATUS is composed, skipped or failed; MESSAGES are the pair's lines
// joined by "\n"; a backslash, tab or line break in a field is written as
// \\, \t or \n.
class Report {
 public:
  // Opens FILE, a new file unless `replace`, or standard output for "-", and
  // writes the first line, `header`. FILE must be a regular file or not
  // exist: a symbolic link or anything else (a pipe, a device) is refused.
  // Throws EFCreateError with the reason.
  Report(const std::string& path, bool replace, const std::string& header);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void Add(const Pair& pair, const Result& result);
  // A line that belongs to no pair: a malformed list line, a picture without its partner.
  void Add(const Note& note, const std::string& where);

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
