// Fault injection shim, loaded with LD_PRELOAD: makes the Nth call of a file-system function
// fail with a chosen errno (or, for read and write, move fewer bytes than asked), so that the
// engine meets real failures without a seam in its own code.
//
// Rules come from the environment, STROVIX_FAULTS="write:3:ENOSPC;renameat2:*:EINVAL" (N counted
// from 1, "*" for every call, "SHORT" for a short read or write; armed from the start), or from
// a test in the same process through the strovix_fault_* functions below, found with dlsym.
// Calls are counted per group (open covers open, open64, openat; stat covers stat and stat64...)
// and only while armed, so a test counts exactly the calls of the code under test.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#define STROVIX_SHORT (-1)

enum Group {
    G_OPEN,
    G_READ,
    G_WRITE,
    G_CLOSE,
    G_FCHMOD,
    G_FCHOWN,
    G_RENAME,
    G_RENAMEAT2,
    G_LINK,
    G_UNLINK,
    G_STAT,
    G_LSTAT,
    G_FSTAT,
    G_ACCESS,
    G_MMAP,
    G_FSTATAT,
    G_RENAMEAT,
    G_LINKAT,
    G_UNLINKAT,
    G_FACCESSAT,
    G_READLINKAT,
    G_FLISTXATTR,
    G_FGETXATTR,
    G_FSETXATTR,
    G_FREMOVEXATTR,
    G_COUNT
};

static const char* const groupNames[G_COUNT] = {
    "open",       "read",      "write",     "close",       "fchmod",   "fchown",    "rename",
    "renameat2",  "link",      "unlink",    "stat",        "lstat",    "fstat",     "access",
    "mmap",       "fstatat",   "renameat",  "linkat",      "unlinkat", "faccessat", "readlinkat",
    "flistxattr", "fgetxattr", "fsetxattr", "fremovexattr"};

struct Rule {
    int group;
    long nth; // 0: every call
    int err;  // STROVIX_SHORT: a short transfer
    long fired;
};

#define MAX_RULES 16
static struct Rule rules[MAX_RULES];
static int ruleCount;
static long counts[G_COUNT];
static long fired;
static int armed;
static __thread int inside;

static int GroupOf(const char* name) {
    for (int g = 0; g < G_COUNT; ++g)
        if (strcmp(groupNames[g], name) == 0) return g;
    return -1;
}

static int ErrnoOf(const char* name) {
    static const struct {
        const char* name;
        int code;
    } codes[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EROFS", EROFS},
                 {"EMFILE", EMFILE}, {"EPERM", EPERM},   {"EINVAL", EINVAL}, {"EDQUOT", EDQUOT},
                 {"EMLINK", EMLINK}, {"EXDEV", EXDEV},   {"ENOENT", ENOENT}, {"ENOMEM", ENOMEM},
                 {"EEXIST", EEXIST}, {"ENOSYS", ENOSYS}, {"EINTR", EINTR},   {"ENOTSUP", ENOTSUP},
                 {"E2BIG", E2BIG}};
    if (strcmp(name, "SHORT") == 0) return STROVIX_SHORT;
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
        if (strcmp(codes[i].name, name) == 0) return codes[i].code;
    return atoi(name);
}

// The public control interface.
void strovix_fault_reset(void) {
    ruleCount = 0;
    fired = 0;
    armed = 0;
    memset(counts, 0, sizeof counts);
}

int strovix_fault_add(const char* call, long nth, int err) {
    int g = GroupOf(call);
    if (g < 0 || ruleCount == MAX_RULES) return -1;
    rules[ruleCount].group = g;
    rules[ruleCount].nth = nth;
    rules[ruleCount].err = err;
    rules[ruleCount].fired = 0;
    ++ruleCount;
    return 0;
}

void strovix_fault_arm(int on) {
    __atomic_store_n(&armed, on, __ATOMIC_RELEASE);
}

long strovix_fault_count(const char* call) {
    int g = GroupOf(call);
    return g < 0 ? -1 : counts[g];
}

long strovix_fault_fired(void) {
    return fired;
}

long strovix_fault_fired_rule(int index) {
    return index >= 0 && index < ruleCount ? rules[index].fired : -1;
}

__attribute__((constructor)) static void ReadEnvironment(void) {
    const char* spec = getenv("STROVIX_FAULTS");
    if (!spec || !*spec) return;
    char* copy = strdup(spec);
    for (char *save = NULL, *item = strtok_r(copy, ";", &save); item;
         item = strtok_r(NULL, ";", &save)) {
        char* save2 = NULL;
        char* call = strtok_r(item, ":", &save2);
        char* nth = strtok_r(NULL, ":", &save2);
        char* err = strtok_r(NULL, ":", &save2);
        if (!call || !nth || !err) continue;
        strovix_fault_add(call, strcmp(nth, "*") == 0 ? 0 : atol(nth), ErrnoOf(err));
    }
    free(copy);
    armed = 1;
}

// Per thread: a run's workers make calls at the same time as the run's own thread.
static __thread int lastRule = -1;

// Counts the call and tells whether it must fail: 0 go on, >0 fail with that errno,
// STROVIX_SHORT move fewer bytes. The rule that decided is kept for Injected. The count is
// atomic, so that each call of a group gets its own number whatever thread makes it.
static int Decide(int group) {
    lastRule = -1;
    if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE) || inside) return 0;
    long n = __atomic_add_fetch(&counts[group], 1, __ATOMIC_RELAXED);
    for (int i = 0; i < ruleCount; ++i) {
        if (rules[i].group != group) continue;
        if (rules[i].nth == 0 || rules[i].nth == n) {
            lastRule = i;
            return rules[i].err;
        }
    }
    return 0;
}

// Records that the failure the last decision asked for was made.
static void Injected(void) {
    __atomic_add_fetch(&fired, 1, __ATOMIC_RELAXED);
    if (lastRule >= 0) __atomic_add_fetch(&rules[lastRule].fired, 1, __ATOMIC_RELAXED);
}

static void* Real(const char* name) {
    ++inside;
    void* f = dlsym(RTLD_NEXT, name);
    --inside;
    if (!f) {
        fprintf(stderr, "fault shim: no %s\n", name);
        abort();
    }
    return f;
}

// Copied through memcpy: ISO C has no cast from an object pointer to a function pointer.
#define REAL(name)                                                                                 \
    static __typeof__(&name) real_##name;                                                          \
    if (!real_##name) {                                                                            \
        void* p_ = Real(#name);                                                                    \
        memcpy(&real_##name, &p_, sizeof p_);                                                      \
    }

#define FAIL_IF(group)                                                                             \
    do {                                                                                           \
        int e_ = Decide(group);                                                                    \
        if (e_ > 0) {                                                                              \
            Injected();                                                                            \
            errno = e_;                                                                            \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)

static mode_t ModeOf(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    REAL(open);
    FAIL_IF(G_OPEN);
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    REAL(open64);
    FAIL_IF(G_OPEN);
    return real_open64(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeOf(flags, ap);
    va_end(ap);
    REAL(openat);
    FAIL_IF(G_OPEN);
    return real_openat(dir, path, flags, mode);
}

// For read and write: 0 to go on with *count bytes (halved for a short transfer), or the errno.
static int DecideTransfer(int group, size_t* count) {
    int e = Decide(group);
    if (e > 0) {
        Injected();
        return e;
    }
    if (e == STROVIX_SHORT && *count > 1) {
        Injected();
        *count /= 2;
    }
    return 0;
}

ssize_t read(int fd, void* buf, size_t count) {
    REAL(read);
    int e = DecideTransfer(G_READ, &count);
    if (e) {
        errno = e;
        return -1;
    }
    return real_read(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
    REAL(write);
    int e = DecideTransfer(G_WRITE, &count);
    if (e) {
        errno = e;
        return -1;
    }
    return real_write(fd, buf, count);
}

// The descriptor is released even when close reports a failure, as Linux does.
int close(int fd) {
    REAL(close);
    int e = Decide(G_CLOSE);
    int rc = real_close(fd);
    if (e > 0) {
        Injected();
        errno = e;
        return -1;
    }
    return rc;
}

int fchmod(int fd, mode_t mode) {
    REAL(fchmod);
    FAIL_IF(G_FCHMOD);
    return real_fchmod(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) {
    REAL(fchown);
    FAIL_IF(G_FCHOWN);
    return real_fchown(fd, uid, gid);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    FAIL_IF(G_RENAME);
    return real_rename(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    REAL(renameat2);
    FAIL_IF(G_RENAMEAT2);
    return real_renameat2(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
    REAL(link);
    FAIL_IF(G_LINK);
    return real_link(from, to);
}

int unlink(const char* path) {
    REAL(unlink);
    FAIL_IF(G_UNLINK);
    return real_unlink(path);
}

int stat(const char* path, struct stat* st) {
    REAL(stat);
    FAIL_IF(G_STAT);
    return real_stat(path, st);
}

int stat64(const char* path, struct stat64* st) {
    REAL(stat64);
    FAIL_IF(G_STAT);
    return real_stat64(path, st);
}

int lstat(const char* path, struct stat* st) {
    REAL(lstat);
    FAIL_IF(G_LSTAT);
    return real_lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) {
    REAL(lstat64);
    FAIL_IF(G_LSTAT);
    return real_lstat64(path, st);
}

int fstat(int fd, struct stat* st) {
    REAL(fstat);
    FAIL_IF(G_FSTAT);
    return real_fstat(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    REAL(fstat64);
    FAIL_IF(G_FSTAT);
    return real_fstat64(fd, st);
}

int access(const char* path, int mode) {
    REAL(access);
    FAIL_IF(G_ACCESS);
    return real_access(path, mode);
}

// A failed mapping: the engine reads the file instead.
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    REAL(mmap);
    int e = Decide(G_MMAP);
    if (e > 0) {
        Injected();
        errno = e;
        return MAP_FAILED;
    }
    return real_mmap(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
    REAL(mmap64);
    int e = Decide(G_MMAP);
    if (e > 0) {
        Injected();
        errno = e;
        return MAP_FAILED;
    }
    return real_mmap64(addr, length, prot, flags, fd, offset);
}

// The calls relative to a folder descriptor, and the extended attributes of a replacement.
int fstatat(int dir, const char* path, struct stat* st, int flags) {
    REAL(fstatat);
    FAIL_IF(G_FSTATAT);
    return real_fstatat(dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
    REAL(fstatat64);
    FAIL_IF(G_FSTATAT);
    return real_fstatat64(dir, path, st, flags);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    FAIL_IF(G_RENAMEAT);
    return real_renameat(fromDir, from, toDir, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    REAL(linkat);
    FAIL_IF(G_LINKAT);
    return real_linkat(fromDir, from, toDir, to, flags);
}

int unlinkat(int dir, const char* path, int flags) {
    REAL(unlinkat);
    FAIL_IF(G_UNLINKAT);
    return real_unlinkat(dir, path, flags);
}

int faccessat(int dir, const char* path, int mode, int flags) {
    REAL(faccessat);
    FAIL_IF(G_FACCESSAT);
    return real_faccessat(dir, path, mode, flags);
}

ssize_t readlinkat(int dir, const char* path, char* buf, size_t size) {
    REAL(readlinkat);
    FAIL_IF(G_READLINKAT);
    return real_readlinkat(dir, path, buf, size);
}

ssize_t flistxattr(int fd, char* list, size_t size) {
    REAL(flistxattr);
    FAIL_IF(G_FLISTXATTR);
    return real_flistxattr(fd, list, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    REAL(fgetxattr);
    FAIL_IF(G_FGETXATTR);
    return real_fgetxattr(fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    REAL(fsetxattr);
    FAIL_IF(G_FSETXATTR);
    return real_fsetxattr(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
    REAL(fremovexattr);
    FAIL_IF(G_FREMOVEXATTR);
    return real_fremovexattr(fd, name);
}
