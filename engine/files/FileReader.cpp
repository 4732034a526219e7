// The reader over POSIX: the checks at the open, reads through the system or out of a memory
// mapping, and the guard that catches a mapped file cut short.
#include "FileReader.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "FileCalls.h"
#include "FileError.h"
#include "LargeText.h"
#include "LinkRule.h"
#include "MemoryLimit.h"
#include "Workers.h"

namespace strovix {
namespace {

// A mapped file that another process cuts short raises SIGBUS at the first touch of a page
// past its new end. The only code that touches a mapping is the copy below, a plain memcpy, so
// the handler can jump back out of it and the copy reports the file as changed.
//
// Any thread may copy, several at once. The signal goes to the thread that touched the page,
// and each thread jumps back to its own copy (copyJump is per thread). The handler, though, is
// the process's: one lock counts the copies under way, so that the first puts the handler in
// place and the last puts back the one it found, and no thread's copy ends another's guard.
// Volatile: the stores around the copy must happen although no plain code reads them.
thread_local sigjmp_buf* volatile copyJump = nullptr;

void OnBusError(int) {
    if (copyJump) siglongjmp(*copyJump, 1);
    // Not a copy of ours: the default action, when the faulting access runs again.
    std::signal(SIGBUS, SIG_DFL);
}

std::mutex guardLock;
int guardedCopies = 0;           // copies under way, under guardLock
struct sigaction beforeGuard {}; // the handler the last copy puts back, under guardLock

bool GuardedCopy(char* into, const char* from, std::size_t n) {
    {
        std::lock_guard<std::mutex> lock(guardLock);
        if (guardedCopies++ == 0) {
            struct sigaction action {};
            action.sa_handler = OnBusError;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGBUS, &action, &beforeGuard);
        }
    }
    sigjmp_buf jump;
    volatile bool copied = false;
    if (sigsetjmp(jump, 1) == 0) {
        copyJump = &jump;
        std::memcpy(into, from, n);
        copied = true;
    }
    copyJump = nullptr;
    {
        std::lock_guard<std::mutex> lock(guardLock);
        if (--guardedCopies == 0) ::sigaction(SIGBUS, &beforeGuard, nullptr);
    }
    return copied;
}

// The kernel's own files (/proc, /sys and their kin) report a size of 0 or a page whatever
// they hold: their end is where a read meets it. Asked only once a read has not met the size.
bool SizeIsMadeUp(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (fs.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

FileStamp FileStamp::Of(const struct stat& st) {
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

std::optional<FileStamp> StampOf(const Text& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    return FileStamp::Of(st);
}

FileReader::FileReader(const FileAt& file, bool listedOrdinary) : name_(file.path) {
    if (file.name.empty()) return;
    const Located at = Locate(file);
    if (!at.folder.Ok()) {
        // A name that names nothing reads as the empty text; anything else is a failure.
        if (Missing(at.folder.Error())) {
            namedNothing_ = true;
            return;
        }
        RaiseFileError("read", name_, at.folder.Error());
    }
    // In a folder that no one but the user and root can change, nothing can be put in the
    // file's place meanwhile: the file is opened (without following a link) and looked at.
    // Elsewhere it is checked on a descriptor that opens nothing, and then that very file is
    // opened: a FIFO or device put in its place at any moment is never opened, and a link is
    // followed only under the rule.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat st;
    bool careful = at.folder.Writers() == FolderWriters::OthersToo;
    if (!careful) {
        const int folder = at.folder.Fd().value;
        const bool looked =
            listedOrdinary || ::fstatat(folder, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!looked && Missing(errno)) {
            namedNothing_ = true;
            return;
        }
        if (looked && (listedOrdinary || S_ISREG(st.st_mode))) {
            fd_ = ::openat(folder, at.leaf.c_str(), flags | O_NOFOLLOW);
            if (fd_ < 0 && Missing(errno)) {
                namedNothing_ = true;
                return;
            }
            byName_ = fd_ >= 0 && file.name.find('/') == Text::npos;
        }
        careful = fd_ < 0;
    }
    // A link, no ordinary file, a failure: the careful way tells which, and opens nothing.
    if (careful) {
        Fd reached(ReachAt(at.folder.Fd(), at.leaf, LastLink::Follow, st));
        if (reached.Get() < 0) {
            if (Missing(errno)) {
                namedNothing_ = true;
                return;
            }
            RaiseFileError("read", name_, errno);
        }
        if (S_ISDIR(st.st_mode)) return;
        // FIFOs, devices and sockets could block or have effects when opened: never touch them.
        if (!S_ISREG(st.st_mode)) RaiseFileError("read", name_, EINVAL, "Not an ordinary file");
        fd_ = OpenReached(reached.Get(), at.folder.Fd(), at.leaf.c_str(), flags);
    }
    if (fd_ < 0) {
        // Removed since the look (or the listing).
        if (Missing(errno)) {
            namedNothing_ = true;
            return;
        }
        RaiseFileError("read", name_, errno);
    }
    // A constructor that raises gets no destructor: the file is closed here.
    const auto refuse = [this](int code, const char* reason) {
        ::close(fd_);
        fd_ = -1;
        if (reason) RaiseFileError("read", name_, code, reason);
        RaiseFileError("read", name_, code);
    };
    if (::fstat(fd_, &st) != 0) refuse(errno, nullptr);
    if (!S_ISREG(st.st_mode)) refuse(EINVAL, "Not an ordinary file");
    if (st.st_size >= static_cast<off_t>(MaxTextSize) + 1) refuse(EFBIG, "File is 2 GiB or larger");
    size_ = static_cast<std::size_t>(st.st_size);
    stamp_ = FileStamp::Of(st);
    status_ = st;
}

FileReader::~FileReader() {
    Close();
}

void FileReader::NoteAttributes() {
    if (fd_ < 0) return;
    const ssize_t listed = ::flistxattr(fd_, nullptr, 0);
    if (listed >= 0 || errno == ENOTSUP) hasAttributes_ = listed > 0;
}

void FileReader::Close() {
    if (map_) ::munmap(const_cast<char*>(map_), size_);
    map_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void FileReader::Map() {
    if (fd_ < 0 || size_ == 0 || map_) return;
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) return;
    ::madvise(map, size_, MADV_SEQUENTIAL);
    map_ = static_cast<const char*>(map);
}

void FileReader::CopyOut(char* into, std::size_t offset, std::size_t n) {
    if (GuardedCopy(into, map_ + offset, n)) return;
    // The page could not be read: the file was cut short, or the device failed to read it.
    struct stat st;
    if (::fstat(fd_, &st) == 0 && static_cast<std::size_t>(st.st_size) < offset + n)
        RaiseFileError("read", name_, EIO, "File changed while it was read");
    RaiseFileError("read", name_, EIO);
}

std::size_t FileReader::ReadSome(char* into, std::size_t n) {
    n = std::min(n, size_ - done_);
    if (fd_ < 0 || n == 0) return 0;
    if (map_) {
        CopyOut(into, done_, n);
        done_ += n;
        return n;
    }
    for (;;) {
        ssize_t got = ::read(fd_, into, n);
        if (got < 0) {
            if (errno == EINTR) continue;
            RaiseFileError("read", name_, errno);
        }
        done_ += static_cast<std::size_t>(got);
        return static_cast<std::size_t>(got);
    }
}

void FileReader::ReadAt(std::size_t offset, char* into, std::size_t n) {
    if (map_ && offset <= size_ && n <= size_ - offset) {
        CopyOut(into, offset, n);
        return;
    }
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, into + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            RaiseFileError("read", name_, errno);
        }
        if (got == 0) RaiseFileError("read", name_, EIO, "File changed while it was read");
        done += static_cast<std::size_t>(got);
    }
}

void FileReader::Finish() {
    if (fd_ < 0) return;
    if (map_) {
        // A mapping reads a cut page's tail as zeros: the size tells whether the file still
        // is what was read.
        struct stat st;
        if (::fstat(fd_, &st) != 0) RaiseFileError("read", name_, errno);
        if (static_cast<std::size_t>(st.st_size) != size_ || done_ != size_)
            RaiseFileError("read", name_, EIO, "File changed while it was read");
        return;
    }
    char extra;
    ssize_t more;
    do
        more = ::read(fd_, &extra, 1);
    while (more < 0 && errno == EINTR);
    // A text that is not the file's would be written back over it: refuse it instead.
    if (done_ != size_ || more > 0)
        RaiseFileError("read", name_, EIO, "File changed while it was read");
    if (more < 0) RaiseFileError("read", name_, errno);
}

Text FileReader::ReadAll() {
    Text text;
    if (fd_ < 0) return text;
    // Room for one byte more than the size: a file that grew shows in the same call, and a
    // call that returns less than it asked for has met the end, so a whole small file costs
    // one read.
    const std::size_t want = size_ + 1;
    try {
        CheckMemoryRoom(want);
        ReserveLarge(text, want);
        text.resize(want);
    } catch (const std::bad_alloc&) {
        RaiseFileError("read", name_, ENOMEM, "Not enough memory");
    }
    std::size_t done = 0;
    while (done < want) {
        // At most 1 GiB per call: Linux cuts larger reads short, which would look like the end.
        const std::size_t ask = std::min(want - done, std::size_t(1) << 30);
        ssize_t got = ::read(fd_, text.data() + done, ask);
        if (got < 0) {
            if (errno == EINTR) continue;
            RaiseFileError("read", name_, errno);
        }
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < ask) break; // fewer bytes left than asked for
    }
    if (done != size_ && SizeIsMadeUp(fd_)) {
        done = ReadToTheEnd(text, done);
        size_ = done;
    }
    // A text that is not the file's would be written back over it: refuse it instead.
    if (done != size_) RaiseFileError("read", name_, EIO, "File changed while it was read");
    text.resize(size_);
    done_ = size_;
    return text;
}

std::size_t FileReader::ReadToTheEnd(Text& text, std::size_t done) {
    for (;;) {
        if (done == text.size()) {
            if (text.size() >= static_cast<std::size_t>(MaxTextSize))
                RaiseFileError("read", name_, EFBIG, "File is 2 GiB or larger");
            try {
                text.resize(std::min<std::size_t>(std::max<std::size_t>(text.size() * 2, 65536),
                                                  static_cast<std::size_t>(MaxTextSize)));
            } catch (const std::bad_alloc&) {
                RaiseFileError("read", name_, ENOMEM, "Not enough memory");
            }
        }
        const ssize_t got = ::read(fd_, text.data() + done, text.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            RaiseFileError("read", name_, errno);
        }
        if (got == 0) return done;
        done += static_cast<std::size_t>(got);
    }
}

Text ReadWholeFile(const FileAt& file) {
    FileReader reader(file);
    return reader.ReadAll();
}

Text ReadWholeFile(const Text& name) {
    return ReadWholeFile(PathAt(name));
}

bool StillTheFileRead(const FileAt& file, const std::optional<FileStamp>& read) {
    if (file.name.empty()) return !read;
    struct stat st;
    if (::fstatat(ThreadFolder(file).value, file.name.c_str(), &st, 0) != 0)
        return !read && (errno == ENOENT || errno == ENOTDIR);
    if (S_ISDIR(st.st_mode)) return !read;
    return read && FileStamp::Of(st) == *read;
}

} // namespace strovix
