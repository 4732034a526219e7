// The link rule over openat, openat2 and /proc's descriptors.
#include "LinkRule.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "FileCalls.h"
#include "Workers.h"

namespace strovix {
namespace {

constexpr int MostLinks = 40; // as the kernel's own limit of links in one lookup
constexpr int PathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Cleared once the system turns openat2 down (before Linux 5.6, or a sandbox refusing it):
// from then on every name with a "/" is walked one component at a time.
std::atomic<bool> haveOpenat2{true};

int Walk(int folder, std::string_view name, LastLink last, struct stat& st, int& links);

bool Trusted(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Follows the link `link` (an O_PATH descriptor of it, status linkSt) that lies in folder.
int Follow(int folder, int link, const struct stat& linkSt, struct stat& st, int& links) {
    if (++links > MostLinks) {
        errno = ELOOP;
        return -1;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(link, "", target, sizeof target);
    if (n < 0) return -1;
    if (static_cast<std::size_t>(n) == sizeof target) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int reached = Walk(folder, std::string_view(target, static_cast<std::size_t>(n)),
                             LastLink::Follow, st, links);
    if (Trusted(linkSt.st_uid)) return reached;
    // Another user's link: only to what that user owns. One that leads nowhere is refused
    // too, so that nothing is made where it points.
    if (reached >= 0 && st.st_uid == linkSt.st_uid) return reached;
    if (reached >= 0) ::close(reached);
    errno = ForeignLink;
    return -1;
}

// One component in folder (borrowed); its status in st.
int Step(int folder, std::string_view part, bool lastPart, LastLink last, struct stat& st,
         int& links) {
    const std::string name(part);
    Fd next(::openat(folder, name.c_str(), PathFlags));
    if (next.Get() < 0 || ::fstat(next.Get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode) && (!lastPart || last == LastLink::Follow)) {
        struct stat linkSt = st;
        return Follow(folder, next.Get(), linkSt, st, links);
    }
    return next.Release();
}

int Walk(int folder, std::string_view name, LastLink last, struct stat& st, int& links) {
    Fd owned(-1);
    int at = folder;
    std::size_t from = 0;
    if (!name.empty() && name[0] == '/') {
        owned.Reset(::open("/", PathFlags | O_DIRECTORY));
        if (owned.Get() < 0) return -1;
        at = owned.Get();
    }
    // The name's last component that is not empty: "a/b/" reaches b.
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] == '/')
        --end;
    if (end == 0) return ::fstat(at, &st) == 0 ? owned.Release() : -1; // "/" itself
    while (from < end) {
        std::size_t slash = name.find('/', from);
        if (slash == std::string_view::npos || slash > end) slash = end;
        if (slash > from) {
            const bool lastPart = slash == end;
            const int next = Step(at, name.substr(from, slash - from), lastPart, last, st, links);
            if (next < 0) return -1;
            owned.Reset(next);
            at = next;
            if (!lastPart && !S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
        }
        from = slash + 1;
    }
    return owned.Release();
}

} // namespace

int ReachAt(ThreadFd folder, std::string_view name, LastLink last, struct stat& st) {
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    const bool one = name.find('/') == std::string_view::npos;
    if (!one && haveOpenat2.load(std::memory_order_relaxed)) {
        // Most names hold no link at all: one call reaches them.
        const std::string path(name);
        struct open_how how {};
        how.flags = PathFlags;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const int fd =
            static_cast<int>(::syscall(SYS_openat2, folder.value, path.c_str(), &how, sizeof how));
        if (fd >= 0) {
            if (::fstat(fd, &st) != 0) {
                const int code = errno;
                ::close(fd);
                errno = code;
                return -1;
            }
            if (!S_ISLNK(st.st_mode) || last == LastLink::Keep) return fd;
            ::close(fd);
        } else if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            haveOpenat2.store(false, std::memory_order_relaxed);
        } else if (errno != ELOOP && errno != ENAMETOOLONG && errno != EXDEV) {
            return -1;
        }
    }
    int links = 0;
    return Walk(folder.value, name, last, st, links);
}

int OpenReached(int reached, ThreadFd folder, const char* leaf, int flags) {
    // Through the descriptor's /proc entry the kernel opens the file that descriptor holds,
    // whatever the name now holds. The thread's own entry: a worker may have its own table.
    const int fd = ::open(ProcPathOf(reached).c_str(), flags | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    // No /proc mounted: the name is opened (without blocking) and must still be that file.
    struct stat was, now;
    Fd opened(::openat(folder.value, leaf, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.Get() < 0 || ::fstat(opened.Get(), &now) != 0 || ::fstat(reached, &was) != 0)
        return -1;
    if (now.st_dev != was.st_dev || now.st_ino != was.st_ino) {
        errno = EBUSY;
        return -1;
    }
    return opened.Release();
}

std::string ProcPathOf(int fd) {
    // /proc/self is one link fewer to follow than /proc/thread-self, and the same table on
    // every thread that shares the process's.
    return (HasOwnDescriptorTable() ? "/proc/thread-self/fd/" : "/proc/self/fd/") +
           std::to_string(fd);
}

} // namespace strovix
