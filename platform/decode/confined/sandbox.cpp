#include "platform/decode/confined/sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/decode/kinds.h"
#include "platform/decode/limits.h"

// Rights of Landlock ABIs newer than these system headers, as the kernel defines them.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

namespace platform::decode::sandbox {

namespace {

// Where the text of a metafile is drawn from: every font, fontconfig's
// caches of them, and the map libwmf finds its fonts by.
const char* const kFontFolders[] = {"/usr/share/fonts", "/var/cache/fontconfig", "/var/lib/ghostscript/fonts"};

std::runtime_error Failure(const std::string& what, int error) {
  return std::runtime_error("the decoder cannot be confined: " + what + " (" + std::strerror(error) + ")");
}

[[noreturn]] void Fail(const std::string& what) { throw Failure(what, errno); }

std::runtime_error NoLandlockForFonts() { return Failure("this system has no Landlock to keep it to the font folders", ENOSYS); }

void Limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  if (::setrlimit(resource, &limit) != 0) Fail("setrlimit");
}

// Every file-system right of the kernel's Landlock ABI.
std::uint64_t HandledRights(int abi) {
  std::uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                         LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                         LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                         LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                         LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return rights;
}

// Reading beneath the folders given, nothing else anywhere. Without Landlock
// nothing keeps the process to them, so a process that must read is refused.
void RestrictFiles(Files files) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    if (files == Files::kNone) return;  // no open is allowed at all below
    throw NoLandlockForFonts();
  }
  landlock_ruleset_attr ruleset{};
  ruleset.handled_access_fs = HandledRights(int(abi));
  const int fd = int(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
  if (fd < 0) Fail("landlock_create_ruleset");
  if (files == Files::kFonts)
    for (const char* folder : kFontFolders) {
      const int dir = ::open(folder, O_PATH | O_CLOEXEC);
      if (dir < 0) continue;  // a folder that is not there holds nothing to read
      landlock_path_beneath_attr rule{};
      rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
      rule.parent_fd = dir;
      const long added = ::syscall(SYS_landlock_add_rule, fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
      ::close(dir);
      if (added != 0) Fail("landlock_add_rule");
    }
  if (::syscall(SYS_landlock_restrict_self, fd, 0) != 0) Fail("landlock_restrict_self");
  ::close(fd);
}

// One condition on argument `index` of a call; for SCMP_CMP_MASKED_EQ, `a` is the mask and `b` the value.
scmp_arg_cmp Argument(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  scmp_arg_cmp condition{};
  condition.arg = index;
  condition.op = op;
  condition.datum_a = a;
  condition.datum_b = b;
  return condition;
}

struct Rule {
  int call;
  std::optional<scmp_arg_cmp> condition;
  const char* why;
  bool reading = false;   // only where files may be read
  bool sampling = false;  // only for a TIFF page: its file in, its samples out
  bool narrowing = false;  // only for a spare, which narrows its file access once it knows the kind
};

// Every system call the helpers make once confined, measured with strace -f
// over icons and metafiles with and without text, small and 4000 x 3000, and
// over TIFF pages (the `sampling` rules); anything else kills the process. No thread, no process, no socket, no
// write but the reply and the helper's own words, no open but for reading.
std::vector<Rule> Rules() {
  static_assert(kMaxSetFiles == 2, "a rule for each file of a set");
  constexpr scmp_datum_t kWriting = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
  return {
      {SCMP_SYS(read), {}, "the file from the socket"},
      {SCMP_SYS(write), Argument(0, SCMP_CMP_EQ, STDOUT_FILENO), "the reply"},
      {SCMP_SYS(write), Argument(0, SCMP_CMP_EQ, STDERR_FILENO), "the helper's own words, a crash's report"},
      {SCMP_SYS(writev), Argument(0, SCMP_CMP_EQ, STDERR_FILENO), "a crash's report: the C library writes each frame so"},
      {SCMP_SYS(brk), {}, "memory"},
      {SCMP_SYS(mmap), {}, "memory; fonts, mapped as they were opened: read-only"},
      {SCMP_SYS(munmap), {}, "memory"},
      {SCMP_SYS(mremap), {}, "memory: the C library grows a large block in place (metafiles of megabytes)"},
      {SCMP_SYS(futex), {}, "the C library's and Qt's locks, uncontended in one thread"},
      {SCMP_SYS(getpid), {}, "the C library, at exit and for raise"},
      {SCMP_SYS(sysinfo), {}, "the C library's qsort asks how much memory there is"},
      {SCMP_SYS(sched_getaffinity), {}, "Qt asks how many threads an image conversion could use (and starts none)"},
      {SCMP_SYS(exit_group), {}, "the end"},
      {SCMP_SYS(exit), {}, "the end of a thread, were one started before the confinement"},
      // A crash's report (child.cpp): the default action back, and the signal again.
      {SCMP_SYS(rt_sigaction), {}, "a crash's report puts the default action back"},
      {SCMP_SYS(rt_sigprocmask), {}, "raise blocks signals while it sends one"},
      {SCMP_SYS(gettid), {}, "raise names its thread"},
      {SCMP_SYS(tgkill), Argument(0, SCMP_CMP_EQ, scmp_datum_t(::getpid())), "raise sends the signal to itself"},
      {SCMP_SYS(rt_sigreturn), {}, "the end of a signal handler"},
      // Fonts, for a metafile's text.
      {SCMP_SYS(openat), Argument(2, SCMP_CMP_MASKED_EQ, kWriting, O_RDONLY), "fonts, read-only", true},
      {SCMP_SYS(newfstatat), {}, "fontconfig and FreeType look at a font file", true},
      {SCMP_SYS(fcntl), Argument(1, SCMP_CMP_EQ, F_SETFD), "FreeType marks a font file close-on-exec", true},
      {SCMP_SYS(close), {}, "a font file, once mapped", true},
      {SCMP_SYS(access), {}, "whether libwmf's fonts are there, when a metafile cannot be read", true},
      {SCMP_SYS(faccessat), {}, "the same, as the C library may ask it", true},
      {SCMP_SYS(faccessat2), {}, "the same, as the C library may ask it", true},
      // A TIFF page, read by offset from the file it was given and written to the memory file.
      {SCMP_SYS(pread64), Argument(0, SCMP_CMP_EQ, STDIN_FILENO), "the TIFF file, by offset", false, true},
      {SCMP_SYS(pread64), Argument(0, SCMP_CMP_EQ, kSetFilesIn), "a file of its OME set, by offset", false, true},
      {SCMP_SYS(pread64), Argument(0, SCMP_CMP_EQ, kSetFilesIn + 1), "the other file of its OME set", false, true},
      {SCMP_SYS(pwrite64), Argument(0, SCMP_CMP_EQ, kSamplesOut), "its samples, into the memory file", false, true},
      // A spare given an icon: one more Landlock layer, with no file at all (a layer can only narrow).
      {SCMP_SYS(landlock_create_ruleset), {}, "a spare's narrower layer", true, false, true},
      {SCMP_SYS(landlock_restrict_self), {}, "a spare's narrower layer", true, false, true},
  };
}

// A batch's further pages: each file read by offset, each memory file written.
void AllowFurtherPages(scmp_filter_ctx filter, std::size_t pages) {
  for (std::size_t page = 1; page < pages; ++page)
    for (const auto& [call, fd] : {std::pair{SCMP_SYS(pread64), PageFileIn(page)}, std::pair{SCMP_SYS(pwrite64), PageSamplesOut(page)}})
      if (const int added = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, Argument(0, SCMP_CMP_EQ, scmp_datum_t(fd))); added != 0)
        errno = -added, Fail("seccomp_rule_add for a further page");
}

void AllowOnly(Files files, bool sampling, bool narrowing, std::size_t pages) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) Fail("seccomp_init");
  // A call of another architecture (i386, x32) ends the whole process, not only its thread.
  if (const int set = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS); set != 0)
    errno = -set, Fail("seccomp_attr_set");
  // Every thread of the process, also one a library started before: a filter binds only the threads it is given.
  if (const int set = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1); set != 0) errno = -set, Fail("seccomp_attr_set");
  for (const Rule& rule : Rules()) {
    if ((rule.reading && files == Files::kNone) || (rule.sampling && !sampling) || (rule.narrowing && !narrowing)) continue;
    const int added = rule.condition ? seccomp_rule_add(filter, SCMP_ACT_ALLOW, rule.call, 1, *rule.condition)
                                     : seccomp_rule_add(filter, SCMP_ACT_ALLOW, rule.call, 0);
    if (added != 0) errno = -added, Fail(std::string("seccomp_rule_add for ") + rule.why);
  }
  if (sampling) AllowFurtherPages(filter, pages);
  const int loaded = seccomp_load(filter);
  seccomp_release(filter);
  if (loaded != 0) errno = -loaded, Fail("seccomp_load");
}

bool HasLandlock() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

void ConfineAs(Files files, std::uint64_t samplesBytes, bool narrowing, std::size_t pages = 1, std::chrono::seconds cpu = {}) {
#if !defined(MIRVANE_ADDRESS_SANITIZER)
  Limit(RLIMIT_AS, rlim_t(limits::kMemory));
#endif
  const auto seconds = std::max(cpu, std::chrono::duration_cast<std::chrono::seconds>(limits::kTimeLimit));
  Limit(RLIMIT_CPU, rlim_t(seconds.count()));
  Limit(RLIMIT_CORE, 0);
  Limit(RLIMIT_FSIZE, rlim_t(samplesBytes));  // the memory file is a file too
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail("no_new_privs");
  RestrictFiles(files);
  AllowOnly(files, samplesBytes > 0, narrowing, pages);
}

}  // namespace

void Confine(Files files, std::uint64_t samplesBytes, std::size_t pages, std::chrono::seconds cpu) {
  ConfineAs(files, samplesBytes, false, pages, cpu);
}

std::optional<std::string> ConfineSpare() {
  // Without Landlock nothing would keep a spare to the font folders: it is confined for icons alone.
  if (HasLandlock()) {
    ConfineAs(Files::kFonts, 0, true);
    return std::nullopt;
  }
  ConfineAs(Files::kNone, 0, false);
  return NoLandlockForFonts().what();
}

void NoMoreFiles() {
  if (HasLandlock()) RestrictFiles(Files::kNone);
}

void AskAhead() { seccomp_api_get(); }  // libseccomp keeps the answer

}  // namespace platform::decode::sandbox
