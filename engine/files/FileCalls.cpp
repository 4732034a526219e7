// The system-call helpers that the file routines share.
#include "FileCalls.h"

#include <algorithm>

#include "FileAttributes.h"

namespace strovix {
namespace {

// What a file system that stores no owners answers a change of them: ENOSYS or EOPNOTSUPP from
// FUSE. A mount whose files all have one fixed owner answers EPERM, as to a user not the owner.
bool StoresNoOwners(int code) {
    return code == ENOSYS || code == EOPNOTSUPP;
}

// An owner the user may not give: EPERM, or EINVAL in a user namespace where the old file's
// owner or group has no mapping (sed gives the new file the user's own there too).
bool MayNotGive(int code) {
    return code == EPERM || code == EINVAL || StoresNoOwners(code);
}

} // namespace

bool WriteAll(int fd, const char* data, std::size_t size, std::size_t chunk) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, std::min(size - done, chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int TakeOver(int old, const struct stat& was, int fd, const struct stat& made) {
    if ((was.st_uid != made.st_uid || was.st_gid != made.st_gid) &&
        ::fchown(fd, was.st_uid, was.st_gid) != 0) {
        if (!MayNotGive(errno)) return errno;
        // Not the owner: the group stays wherever the user belongs to it, as sed and coreutils
        // keep it, so that the rest of a group keeps its access to a shared file.
        if (was.st_gid != made.st_gid && ::fchown(fd, static_cast<uid_t>(-1), was.st_gid) != 0 &&
            !MayNotGive(errno))
            return errno;
    }
    if (const int code = CopyFileAttributes(old, fd)) return code;
    if (::fchmod(fd, was.st_mode & 07777) != 0) {
        // A file system without modes (FAT, exFAT) gives every file the same: where the new
        // file already has the old one's, nothing is lost, as `sed -i` finds.
        const int code = errno;
        struct stat now;
        if (!StoresNoModes(code) || ::fstat(fd, &now) != 0 ||
            (now.st_mode & 07777) != (was.st_mode & 07777))
            return code;
    }
    return 0;
}

} // namespace strovix
