/*
 * Saves small files into a fresh temporary folder and looks at the folder before, during and after
 * each save. An output file checks its target when constructed, collects data through Write and
 * shows it under the target name at Commit; destroying it without a commit leaves the old file as
 * it was. Saving goes through an unnamed temporary file unless a process-wide switch forces a
 * named one, and some tests run both ways. The switch and the file-size limit are held by guard
 * objects, so the scope and order of those declarations matter. The last test covers paths that
 * are refused on opening, for reading and for writing.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/graphics/file_io.h"
#include "platform/graphics/leftovers.h"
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
  // This object is still alive at the last check of the folder, so the temporary file must be gone
  // after the commit itself and not just after the destructor.
  AtomicOutputFile out(path);
  out.Write("abcd", 4);
  out.Commit();
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"});
}

TEST(AtomicOutputFile, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  TempFolder dir;
  // The umask belongs to the whole process, so it is fixed for this one save and then put back. A
  // new file asks for 0666, and 0666 without the bits of 022 is 0644.
  const mode_t old = ::umask(022);
  AtomicOutputFile fresh(dir.File("new.bmp"));
  fresh.Commit();
  ::umask(old);
  struct stat st {};
  ::stat(dir.File("new.bmp").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod(dir.File("new.bmp").c_str(), 0640);
  // The commit puts another file in the old one's place, so the old mode has to be carried over to
  // it.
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
  // All three are refused by the constructor, before a caller has produced any data. Renaming over
  // a file needs write permission on its folder only, so the refusal of the 0444 file has to come
  // from a look at the file itself.
  for (const std::string& path : {dir.File("missing/out.bmp"), dir.File("readonly.bmp"), dir.File("folder.bmp")}) {
    EXPECT_EQ(MessageOf([&] { AtomicOutputFile out(path); }), "Cannot create file " + path);
  }
  EXPECT_EQ(ReadFile(dir.File("readonly.bmp")), std::vector<std::uint8_t>{7});
}

TEST(AtomicOutputFile, NothingOfAnUnfinishedSaveIsSeenInTheFolder) {
  // What a killed save leaves behind: the file has no name until the commit.
  TempFolder dir;
  WriteFile(dir.File("out.bmp"), {1});
  AtomicOutputFile out(dir.File("out.bmp"));
  out.Write("abcd", 4);
  // This holds for unnamed temporary files; with named ones the folder shows a second name at this
  // moment.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"});
  out.Commit();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"});
}

TEST(AtomicOutputFile, ASymbolicLinkIsWrittenThrough) {
  TempFolder dir;
  std::filesystem::create_directory(dir.File("real"));
  WriteFile(dir.File("real/cell.bmp"), {1});
  // A relative link target counts from the link's own folder, not from the working directory.
  std::filesystem::create_symlink("real/cell.bmp", dir.File("link.bmp"));
  // The target of this link does not exist yet, so the save has to create it where the link
  // points.
  std::filesystem::create_symlink(dir.File("real/new.bmp"), dir.File("dangling.bmp"));
  for (const std::string& name : {std::string("link.bmp"), std::string("dangling.bmp")}) {
    AtomicOutputFile out(dir.File(name));
    out.Write("ab", 2);
    out.Commit();
    // A rename onto the link's own path would have replaced the link with a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name))) << name;
  }
  EXPECT_EQ(ReadFile(dir.File("real/cell.bmp")), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(ReadFile(dir.File("real/new.bmp")), (std::vector<std::uint8_t>{'a', 'b'}));
}

TEST(AtomicOutputFile, AReplacedFileKeepsItsOwnerAndAHardLinkKeepsTheOldData) {
  TempFolder dir;
  WriteFile(dir.File("out.bmp"), {1});
  // Both names lead to the same data until the commit. Writing in place would change what both
  // show; replacing the file leaves the old data under the second name.
  std::filesystem::create_hard_link(dir.File("out.bmp"), dir.File("other-name.bmp"));
  // Giving a file to another user takes root's rights, so the owner is checked only when the tests
  // run as root.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.File("out.bmp").c_str(), 65534, 65534), 0);  // nobody:nogroup
  }
  ::chmod(dir.File("out.bmp").c_str(), 0640);
  AtomicOutputFile out(dir.File("out.bmp"));
  out.Write("x", 1);
  out.Commit();
  struct stat st {};
  ::stat(dir.File("out.bmp").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(ReadFile(dir.File("other-name.bmp")), std::vector<std::uint8_t>{1});
}

TEST(AtomicOutputFile, KeepRefusesAFileThatExistsOrAppearsBeforeTheCommit) {
  TempFolder dir;
  const std::string path = dir.File("out.bmp");
  // kKeep is checked twice. The path is still free here, so the constructor accepts it, and the
  // commit has to notice the file that appeared in between.
  AtomicOutputFile mine(path, platform::IfExists::kKeep);
  mine.Write("mine", 4);
  {
    AtomicOutputFile theirs(path, platform::IfExists::kKeep);  // another run, finishing first
    theirs.Write("theirs", 6);
    theirs.Commit();
  }
  EXPECT_EQ(MessageOf([&] { mine.Commit(); }), path + " already exists");
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(MessageOf([&] { AtomicOutputFile again(path, platform::IfExists::kKeep); }), path + " already exists");
  // The refused save is still alive here, and yet it has left no name in the folder.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"});
}

// Saves through a named temporary file, as on a file system without unnamed ones, for its lifetime.
struct NamedTemporaryFiles {
  // The switch is static and applies to the whole process, so a guard has to be declared before
  // the output files it is meant for.
  explicit NamedTemporaryFiles(bool on) { AtomicOutputFile::ForceNamedTemporaryFiles(on); }
  // Turns the mode off instead of restoring an earlier value, so guards must not be nested.
  ~NamedTemporaryFiles() { AtomicOutputFile::ForceNamedTemporaryFiles(false); }
};

// A file-size limit for its lifetime; the limit fails writes instead of killing the process.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before);
    // By default this signal ends the process. When it is ignored, the write returns the error
    // "File too large" instead.
    signalBefore = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    // Only the soft limit is lowered. A process without privileges may raise it again up to the
    // hard limit, which the destructor relies on.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, signalBefore);
  }
  rlimit before{};
  sighandler_t signalBefore{};
};

TEST(AtomicOutputFile, AFailedWriteIsNeverPublished) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "unnamed temporary file");
    // Declared before the output file and so destroyed after it: the file lives its whole life in
    // one mode.
    const NamedTemporaryFiles mode(named);
    TempFolder dir;
    const std::string path = dir.File("out.bmp");
    WriteFile(path, {1, 2, 3});
    AtomicOutputFile out(path);
    const std::vector<char> block(4096, 'x');
    {
      // The first block ends at byte 4096 and fits. The second would end at 8192, so at most 1904
      // of its bytes can be written before the limit stops it.
      const FileSizeLimit limit(6000);
      out.Write(block.data(), block.size());
      try {
        out.Write(block.data(), block.size());
        ADD_FAILURE() << "wrote past the limit";
      } catch (const platform::EWriteError& e) {
        EXPECT_EQ(e.Message(), "Stream write error");
        EXPECT_EQ(e.Reason(), "File too large");
      }
    }
    // Nothing a caller does after the failure publishes the partial file.
    EXPECT_EQ(MessageOf([&] { out.Write("y", 1); }), "Stream write error");
    // The limit is lifted by now and the system would accept more data, so the refusal has to come
    // from a failure the object remembers.
    EXPECT_EQ(MessageOf([&] { out.Commit(); }), "Stream write error");
    EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{1, 2, 3}));
    // The output file is still alive, and in named mode its temporary file may still stand beside
    // the target.
    if (!named) {
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"});
    }
  }
}

TEST(AtomicOutputFile, ANamedTemporaryFileIsPublishedOrRemoved) {
  const NamedTemporaryFiles mode(true);
  TempFolder dir;
  const std::string path = dir.File("out.bmp");
  WriteFile(path, {1});
  {
    AtomicOutputFile out(path);
    out.Write("ab", 2);
    EXPECT_EQ(dir.Names().size(), 2u) << "a named temporary file beside the target";
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.bmp"});
  for (const auto ifExists : {platform::IfExists::kReplace, platform::IfExists::kKeep}) {
    // kKeep gets a name that is free, since it would refuse the existing path.
    AtomicOutputFile out(ifExists == platform::IfExists::kKeep ? dir.File("new.bmp") : path, ifExists);
    out.Write("ab", 2);
    out.Commit();
  }
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"new.bmp", "out.bmp"}));
}

// Any name the system takes for a file can be saved: a temporary name beside
// it never grows past the longest name, whichever way the file is written.
TEST(AtomicOutputFile, NamesUpToTheLongestTheSystemTakes) {
  TempFolder dir;
  for (const bool named : {false, true}) {
    const NamedTemporaryFiles mode(named);
    for (const std::size_t length : {std::size_t{240}, std::size_t{255}}) {
      // The name is exactly `length` bytes long with its four-byte ending. The letter differs
      // between the modes, so each mode starts with names that do not exist yet, as kKeep needs.
      const std::string name = std::string(length - 4, named ? 'n' : 'u') + ".bmp";
      for (const auto ifExists : {platform::IfExists::kKeep, platform::IfExists::kReplace}) {
        SCOPED_TRACE(std::to_string(length) + (named ? " named" : " unnamed"));
        AtomicOutputFile out(dir.File(name), ifExists);  // new the first time, replaced the second
        out.Write("ab", 2);
        out.Commit();
        EXPECT_EQ(ReadFile(dir.File(name)), (std::vector<std::uint8_t>{'a', 'b'}));
      }
    }
  }
  // Two lengths in two modes make four files.
  EXPECT_EQ(dir.Names().size(), 4u) << "nothing left beside them";
  // 252 and 4 make 256 bytes, one more than the longest name.
  const std::string tooLong = dir.File(std::string(252, 'x') + ".bmp");
  EXPECT_EQ(MessageOf([&] { AtomicOutputFile out(tooLong); }), "Cannot create file " + tooLong);
}

// What a signal handler runs: every unfinished save's named file goes, the old file stays.
TEST(AtomicOutputFile, RemoveTemporaryFilesLeavesOnlyTheOldFiles) {
  const NamedTemporaryFiles mode(true);
  TempFolder dir;
  WriteFile(dir.File("a.bmp"), {1});
  AtomicOutputFile a(dir.File("a.bmp"));
  AtomicOutputFile b(dir.File("b.bmp"));
  a.Write("new", 3);
  // The old a.bmp and two temporary files; b.bmp itself has no name before its commit.
  EXPECT_EQ(dir.Names().size(), 3u);
  platform::RemoveTemporaryFiles();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.bmp"});
  EXPECT_EQ(ReadFile(dir.File("a.bmp")), std::vector<std::uint8_t>{1});
}

TEST(InputFile, WhatCannotBeOpenedIsRefusedAtOnce) {
  TempFolder dir;
  ASSERT_EQ(::mkfifo(dir.File("pipe.bmp").c_str(), 0600), 0);  // opening it for reading would wait for a writer
  // The NUL is added as a counted string, because a literal would end at it.
  const std::string withNul = dir.File("a") + std::string(1, '\0') + "b.bmp";
  // With this file present, a path cut short at the NUL would open without an error and the test
  // would notice.
  WriteFile(dir.File("a"), {1});
  for (const std::string& path : {dir.File("missing.bmp"), dir.path.string(), std::string("/dev/zero"), dir.File("pipe.bmp")}) {
    EXPECT_EQ(MessageOf([&] { platform::InputFile in(path); }), "Cannot open file " + path);
  }
  // Refused whole, never cut short at the NUL into the name of another file.
  EXPECT_EQ(MessageOf([&] { platform::InputFile in(withNul); }), "Cannot open file " + dir.File("a") + "\\0b.bmp");
  EXPECT_EQ(MessageOf([&] { AtomicOutputFile out(withNul); }), "Cannot create file " + dir.File("a") + "\\0b.bmp");
  EXPECT_EQ(MessageOf([&] { AtomicOutputFile out(dir.File("pipe.bmp")); }), "Cannot create file " + dir.File("pipe.bmp"));
}

}  // namespace
