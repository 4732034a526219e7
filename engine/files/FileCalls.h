// The small helpers over system calls that the file routines share: an owned descriptor, a
// write of every byte, the errno tests they all make, and what a new file takes over from the
// file it replaces. For the file routines alone; callers use their headers.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace strovix {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports the outcome (NFS reports failed writes here).
    int Close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

inline bool HasNoWriteBits(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// A name that names nothing: the file or a folder on its way is not there.
inline bool Missing(int code) {
    return code == ENOENT || code == ENOTDIR;
}

// What a file system that stores no modes answers a change of them: ENOSYS or EOPNOTSUPP from
// FUSE, EPERM from a mount whose files all have one fixed mode.
inline bool StoresNoModes(int code) {
    return code == ENOSYS || code == EOPNOTSUPP || code == EPERM;
}

// Writes every byte, at most chunk bytes per call, looping over short writes; false with errno
// set on failure.
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t chunk = SIZE_MAX);

// Gives the new file fd (as made: made) the old file's owner and group where the process may,
// its extended attributes (read through old) and its permission bits; 0 or the errno. Owner
// first: a change of owner clears the set-id bits and file capabilities, which the attributes
// and fchmod then restore.
int TakeOver(int old, const struct stat& was, int fd, const struct stat& made);

} // namespace strovix
