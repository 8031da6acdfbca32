#include "platform/decode/sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/graphics/limits.h"

namespace platform::sandbox {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("cannot confine the decoder: " + what + " (" + std::strerror(errno) + ")");
}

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
  if (abi >= 2) rights |= std::uint64_t{1} << 13;  // LANDLOCK_ACCESS_FS_REFER
  if (abi >= 3) rights |= std::uint64_t{1} << 14;  // LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 5) rights |= std::uint64_t{1} << 15;  // LANDLOCK_ACCESS_FS_IOCTL_DEV
  return rights;
}

// Reading beneath the folders given, nothing else anywhere.
int RestrictFiles(const std::vector<std::string>& readable) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return 0;  // no Landlock here: seccomp below still allows read-only opens only
  landlock_ruleset_attr ruleset{};
  ruleset.handled_access_fs = HandledRights(int(abi));
  const int fd = int(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
  if (fd < 0) Fail("landlock_create_ruleset");
  for (const std::string& folder : readable) {
    const int dir = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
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
  return int(abi);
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

void AllowOnlyDecoding() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) Fail("seccomp_init");
  const auto rule = [&](std::uint32_t action, int call, std::optional<scmp_arg_cmp> condition = std::nullopt) {
    const int added = condition ? seccomp_rule_add(filter, action, call, 1, *condition) : seccomp_rule_add(filter, action, call, 0);
    if (added != 0) Fail("seccomp_rule_add");
  };
  for (int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(lseek), SCMP_SYS(close),
                   SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(getdents64), SCMP_SYS(access),
                   SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
                   SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
                   SCMP_SYS(madvise), SCMP_SYS(futex), SCMP_SYS(getrandom), SCMP_SYS(clock_gettime), SCMP_SYS(sysinfo),
                   SCMP_SYS(getpid), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(exit),
                   SCMP_SYS(exit_group)})
    rule(SCMP_ACT_ALLOW, call);
  // Writing only to the standard output (the reply) and error (/dev/null).
  for (scmp_datum_t fd : {STDOUT_FILENO, STDERR_FILENO}) rule(SCMP_ACT_ALLOW, SCMP_SYS(write), Argument(0, SCMP_CMP_EQ, fd));
  // Threads, for Qt's conversion of a large image: a clone that makes a thread
  // and what a thread does to start and end; no new process. clone3 is
  // refused with ENOSYS, so that the C library falls back to clone, whose flags can be checked.
  for (int call : {SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_yield),
                   SCMP_SYS(gettid), SCMP_SYS(sigaltstack)})
    rule(SCMP_ACT_ALLOW, call);
  rule(SCMP_ACT_ALLOW, SCMP_SYS(clone), Argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
  rule(SCMP_ACT_ALLOW, SCMP_SYS(prctl), Argument(0, SCMP_CMP_EQ, PR_SET_NAME));
  // Descriptor flags only (FreeType marks its font files close-on-exec).
  for (scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL}) rule(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), Argument(1, SCMP_CMP_EQ, command));
  // Opening only for reading: no write access, no creating, no truncating.
  constexpr scmp_datum_t kWriting = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
  rule(SCMP_ACT_ALLOW, SCMP_SYS(openat), Argument(2, SCMP_CMP_MASKED_EQ, kWriting, O_RDONLY));
  rule(SCMP_ACT_ALLOW, SCMP_SYS(open), Argument(1, SCMP_CMP_MASKED_EQ, kWriting, O_RDONLY));
  const int loaded = seccomp_load(filter);
  seccomp_release(filter);
  if (loaded != 0) Fail("seccomp_load");
}

}  // namespace

int Confine(const std::vector<std::string>& readable) {
#if !defined(__SANITIZE_ADDRESS__)
  Limit(RLIMIT_AS, rlim_t(limits::kDecodeMemory));
#endif
  Limit(RLIMIT_CPU, rlim_t(limits::kDecodeSeconds));
  Limit(RLIMIT_CORE, 0);
  Limit(RLIMIT_FSIZE, 0);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail("no_new_privs");
  const int abi = RestrictFiles(readable);
  AllowOnlyDecoding();
  return abi;
}

}  // namespace platform::sandbox
