// Runs the decoding helper as on a kernel without Landlock: its calls that
// would set Landlock up fail as there. Arguments are passed on.
#include <errno.h>
#include <initializer_list>
#include <seccomp.h>
#include <unistd.h>

int main(int, char** argv) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return 125;
  for (int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0) != 0) return 125;
  if (seccomp_load(filter) != 0) return 125;
  execv(HELPER, argv);
  return 126;
}
