/* Runs a command under a seccomp filter that refuses the calls behind the search's own
 * descriptor tables (unshare, pidfd_open, pidfd_getfd, close_range, setns): by killing the
 * process, as systemd's SystemCallFilter= does by default, or with EPERM, as Docker's default
 * profile does.
 *
 *   Sandboxed kill|eperm COMMAND [ARG...]
 */
#include <errno.h>
#include <seccomp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "kill") != 0 && strcmp(argv[1], "eperm") != 0)) {
        fputs("usage: Sandboxed kill|eperm COMMAND [ARG...]\n", stderr);
        return 2;
    }
    const uint32_t action =
        strcmp(argv[1], "kill") == 0 ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_ERRNO(EPERM);
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    const char* calls[] = {"unshare", "pidfd_open", "pidfd_getfd", "close_range", "setns"};
    for (size_t i = 0; filter && i < sizeof calls / sizeof calls[0]; ++i) {
        const int number = seccomp_syscall_resolve_name(calls[i]);
        if (number != __NR_SCMP_ERROR) seccomp_rule_add(filter, action, number, 0);
    }
    if (!filter || seccomp_load(filter) != 0) {
        fputs("Sandboxed: cannot load the seccomp filter\n", stderr);
        return 3;
    }
    execvp(argv[2], argv + 2);
    perror("Sandboxed");
    return 127;
}
