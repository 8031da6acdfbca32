#pragma once

// Runs the built mirvane-batch as a user would, in a folder of a test's files.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/graphics/test_files.h"
#include "tests/ui/window_fixture.h"

struct Result {
  int exit;
  std::string out, err;
};

// Runs the built mirvane-batch with arguments in a folder.
inline Result Batch(const TempFolder& dir, const std::string& args, const std::string& before = "") {
  const std::string command =
      "cd '" + dir.path.string() + "' && " + before + "'" MIRVANE_BATCH "' " + args + " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
  const auto out = ReadFile(dir.File("stdout.txt")), err = ReadFile(dir.File("stderr.txt"));
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  std::filesystem::remove(dir.File("stdout.txt"));
  std::filesystem::remove(dir.File("stderr.txt"));
  return r;
}


inline void WriteText(const std::string& path, const std::string& text) { WriteFile(path, {text.begin(), text.end()}); }

// The pair most tests compose: t.bmp, 4 x 3 pixels of red 0x30, and f.bmp,
// 4 x 3 pixels of red 1.
inline void WriteTwoPictures(const TempFolder& dir) {
  WriteFile(dir.File("t.bmp"), Plain(4, 3, 0x102030));
  WriteFile(dir.File("f.bmp"), Plain(4, 3, 0x000001));
}
