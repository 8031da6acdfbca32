#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "tests/graphics/test_files.h"

namespace {

using platform::AtomicOutputFile;

TEST(AtomicOutputFile, ReplacesTheFileOnlyWhenCommitted) {
  TempFolder dir;
  const std::string path = dir.File("out.bmp");
  WriteFile(path, {1, 2, 3});
  {
    AtomicOutputFile out(path);
    out.Write("abcd", 4);
    EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{1, 2, 3})) << "untouched before the commit";
  }  // dropped without a commit, as after a failure
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"}) << "no temporary file is left";
  AtomicOutputFile out(path);
  out.Write("abcd", 4);
  out.Commit();
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"});
}

TEST(AtomicOutputFile, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  TempFolder dir;
  const mode_t old = ::umask(022);
  AtomicOutputFile fresh(dir.File("new.bmp"));
  fresh.Commit();
  ::umask(old);
  struct stat st {};
  ::stat(dir.File("new.bmp").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod(dir.File("new.bmp").c_str(), 0640);
  AtomicOutputFile again(dir.File("new.bmp"));
  again.Commit();
  ::stat(dir.File("new.bmp").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicOutputFile, FilesThatCannotBeCreated) {
  TempFolder dir;
  WriteFile(dir.File("readonly.bmp"), {7});
  ::chmod(dir.File("readonly.bmp").c_str(), 0444);
  std::filesystem::create_directory(dir.File("folder.bmp"));
  for (const std::string& path : {dir.File("missing/out.bmp"), dir.File("readonly.bmp"), dir.File("folder.bmp")}) {
    EXPECT_EQ(MessageOf([&] { AtomicOutputFile out(path); }), "Cannot create file " + path);
  }
  EXPECT_EQ(ReadFile(dir.File("readonly.bmp")), std::vector<std::uint8_t>{7});
}

TEST(InputFile, WhatCannotBeOpened) {
  TempFolder dir;
  for (const std::string& path : {dir.File("missing.bmp"), dir.path.string(), std::string("/dev/zero")}) {
    EXPECT_EQ(MessageOf([&] { platform::InputFile in(path); }), "Cannot open file " + path);
  }
}

}  // namespace
