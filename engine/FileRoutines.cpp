// File routines over POSIX: whole-file read, atomic replacement, append and rename.
#include "FileRoutines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "FileAttributes.h"
#include "FileError.h"
#include "LargeText.h"

namespace strovix {
namespace {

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

bool HasNoWriteBits(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// Writes every byte, at most chunk bytes per call, looping over short writes; false with errno
// set on failure.
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t chunk = SIZE_MAX) {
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

constexpr const char* ChangedDuringRun = "File changed during the run";

bool Missing(int code) {
    return code == ENOENT || code == ENOTDIR;
}

// The file a link chain ends at, as its folder and its name there (the name itself when it is
// no link), with its status in st; exists is false when that name is free.
Located ResolveLinks(const FileAt& file, struct stat& st, bool& exists) {
    Located current = Locate(file);
    if (!current.folder.Ok()) RaiseFileError("write", file.path, current.folder.Error());
    for (int depth = 0; depth < 40; ++depth) {
        exists =
            ::fstatat(current.folder.Fd(), current.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists) {
            // Only a name that does not exist yet may be written as it stands: on any other
            // failure it may be a link, which must not be replaced by a plain file.
            if (errno == ENOENT) return current;
            RaiseFileError("write", file.path, errno);
        }
        if (!S_ISLNK(st.st_mode)) return current;
        Text target(PATH_MAX, '\0');
        ssize_t n =
            ::readlinkat(current.folder.Fd(), current.leaf.c_str(), target.data(), target.size());
        if (n < 0) RaiseFileError("write", file.path, errno);
        target.resize(static_cast<std::size_t>(n));
        if (target.find('/') == Text::npos) {
            // Beside the link, in the folder already open.
            current.leaf = target.empty() ? Text(".") : target;
            continue;
        }
        Located next = Locate({current.folder.Fd(), target, file.path});
        if (!next.folder.Ok()) RaiseFileError("write", file.path, next.folder.Error());
        current = std::move(next);
    }
    RaiseFileError("write", file.path, ELOOP, "Too many levels of symbolic links");
}

// Gives a temporary name beside target to make, which returns -1 with errno set where it
// could not make it; names already taken are passed over. Returns what make returned.
template <class Make> int MakeTempName(const Text& target, Text& tempName, Make make) {
    static std::mt19937_64 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Keep the temporary name within NAME_MAX whatever the file's own name.
    const Text base = target.substr(0, TempNameKept);
    for (int attempt = 0; attempt < 100; ++attempt) {
        Text suffix(6, 'x');
        for (char& c : suffix)
            c = letters[random() % (sizeof letters - 1)];
        tempName = "." + base + TempMarker + suffix;
        const int made = make(tempName.c_str());
        if (made >= 0 || errno != EEXIST) return made;
    }
    errno = EEXIST;
    return -1;
}

// Creates a new, empty, private file beside target in folder; returns its name and descriptor.
int CreateTemp(int folder, const Text& target, Text& tempName) {
    return MakeTempName(target, tempName, [folder](const char* name) {
        return ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    });
}

// What a file system that stores no owners or no modes answers a change of them: ENOSYS or
// EOPNOTSUPP from FUSE, EPERM from a mount whose files all have one fixed owner and mode.
bool StoresNoOwners(int code) {
    return code == ENOSYS || code == EOPNOTSUPP;
}
bool StoresNoModes(int code) {
    return code == ENOSYS || code == EOPNOTSUPP || code == EPERM;
}

// Gives the new file fd (as made: made) the old file's owner and group where the process may,
// its extended attributes (read through old) and its permission bits; 0 or the errno. Owner
// first: a change of owner clears the set-id bits and file capabilities, which the attributes
// and fchmod then restore.
int TakeOver(int old, const struct stat& was, int fd, const struct stat& made) {
    if ((was.st_uid != made.st_uid || was.st_gid != made.st_gid) &&
        ::fchown(fd, was.st_uid, was.st_gid) != 0) {
        if (errno != EPERM && !StoresNoOwners(errno)) return errno;
        // Not the owner: the group stays wherever the user belongs to it, as sed and coreutils
        // keep it, so that the rest of a group keeps its access to a shared file.
        if (was.st_gid != made.st_gid && ::fchown(fd, static_cast<uid_t>(-1), was.st_gid) != 0 &&
            errno != EPERM && !StoresNoOwners(errno))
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

// Whether the directory holds an entry of exactly this name; true when it cannot be read, so
// that a doubt never lets a rename through.
bool DirectoryLists(int folder, const Text& name) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;
    }
    bool listed = false;
    for (;;) {
        errno = 0;
        const struct dirent* e = ::readdir(dir);
        if (!e) {
            listed = errno != 0;
            break;
        }
        if (name == e->d_name) {
            listed = true;
            break;
        }
    }
    ::closedir(dir);
    return listed;
}

} // namespace

namespace {

// A mapped file that another process cuts short raises SIGBUS at the first touch of a page
// past its new end. The only code that touches a mapping is the copy below, a plain memcpy, so
// the handler can jump back out of it and the copy reports the file as changed.
// Volatile: the stores around the copy must happen although no plain code reads them.
thread_local sigjmp_buf* volatile copyJump = nullptr;

void OnBusError(int) {
    if (copyJump) siglongjmp(*copyJump, 1);
    // Not a copy of ours: the default action, when the faulting access runs again.
    std::signal(SIGBUS, SIG_DFL);
}

bool GuardedCopy(char* into, const char* from, std::size_t n) {
    struct sigaction action {
    }, previous{};
    action.sa_handler = OnBusError;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous);
    sigjmp_buf jump;
    volatile bool copied = false;
    if (sigsetjmp(jump, 1) == 0) {
        copyJump = &jump;
        std::memcpy(into, from, n);
        copied = true;
    }
    copyJump = nullptr;
    ::sigaction(SIGBUS, &previous, nullptr);
    return copied;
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
        if (Missing(at.folder.Error())) return;
        RaiseFileError("read", name_, at.folder.Error());
    }
    struct stat st;
    if (!listedOrdinary) {
        if (::fstatat(at.folder.Fd(), at.leaf.c_str(), &st, 0) != 0) {
            if (Missing(errno)) return;
            RaiseFileError("read", name_, errno);
        }
        if (S_ISDIR(st.st_mode)) return;
        // FIFOs, devices and sockets could block or have effects when opened: never touch them.
        if (!S_ISREG(st.st_mode)) RaiseFileError("read", name_, EINVAL, "Not an ordinary file");
    }
    fd_ = ::openat(at.folder.Fd(), at.leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        // Removed since the test (or the listing).
        if (errno == ENOENT || (listedOrdinary && Missing(errno))) return;
        RaiseFileError("read", name_, errno);
    }
    if (::fstat(fd_, &st) != 0) RaiseFileError("read", name_, errno);
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    if (!S_ISREG(st.st_mode)) RaiseFileError("read", name_, EINVAL, "Not an ordinary file");
    if (st.st_size >= static_cast<off_t>(MaxTextSize) + 1)
        RaiseFileError("read", name_, EFBIG, "File is 2 GiB or larger");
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
    // A text that is not the file's would be written back over it: refuse it instead.
    if (done != size_) RaiseFileError("read", name_, EIO, "File changed while it was read");
    text.resize(size_);
    done_ = size_;
    return text;
}

Text ReadWholeFile(const FileAt& file) {
    FileReader reader(file);
    return reader.ReadAll();
}

Text ReadWholeFile(const Text& name) {
    return ReadWholeFile(PathAt(name));
}

void WritingAhead::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    idle_.wait(lock, [&] { return writing_ == 0; });
    for (NewFileAhead* file : files_) {
        [[maybe_unused]] const int freed = ::ftruncate(file->fd_, 0);
        file->taken = true;
    }
    files_.clear();
}

std::unique_ptr<NewFileAhead> NewFileAhead::Write(WritingAhead& run, const FileAt& file,
                                                  const FileReader& read, const Text& content) {
    const int old = read.Descriptor();
    if (old < 0 || !read.Stamp() || file.name.empty()) return nullptr;
    {
        std::lock_guard<std::mutex> lock(run.mutex_);
        if (run.stopped_) return nullptr;
        ++run.writing_;
    }
    Fd fd(-1);
    bool written = false, full = false;
    {
        // In the folder that names the file, so on its file system; where a link leads to
        // another one, the commit cannot link it and writes the file itself.
        const Located at = Locate(file);
        if (at.folder.Ok())
            fd.Reset(::openat(at.folder.Fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        struct stat made;
        written = fd.Get() >= 0 && WriteAll(fd.Get(), content.data(), content.size(), 1 << 20) &&
                  ::fstat(fd.Get(), &made) == 0 &&
                  static_cast<std::size_t>(made.st_size) == content.size();
        full = !written && (errno == ENOSPC || errno == EDQUOT);
        written = written && TakeOver(old, read.Status(), fd.Get(), made) == 0;
        // The rename over an existing file would start the writeback on the run's thread.
        if (written) ::sync_file_range(fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // Made before the lock and, where it cannot be kept, let go after it: its destructor takes
    // the lock. Short of memory, the file is given up and its commit writes it.
    std::unique_ptr<NewFileAhead> ahead;
    if (written) {
        ahead.reset(new (std::nothrow) NewFileAhead(run, fd.Get(), *read.Stamp()));
        if (ahead) fd.Release();
    }
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(run.mutex_);
        if (full) run.stopped_ = true;
        if (--run.writing_ == 0) run.idle_.notify_all();
        // Once the run has stopped writing ahead, its room goes back at once.
        if (ahead && !run.stopped_) {
            try {
                run.files_.insert(ahead.get());
                kept = true;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (!kept) ahead.reset();
    return ahead;
}

NewFileAhead::~NewFileAhead() {
    {
        std::lock_guard<std::mutex> lock(run_.mutex_);
        run_.files_.erase(this);
    }
    ::close(fd_);
}

// Links the new file written ahead under a temporary name beside the file, where it was written
// for the file as it is now; from then on it is this replacer's temporary file.
bool FileReplacer::LinkAhead(NewFileAhead& ahead) {
    if (!exists_ || !read_ || !(ahead.of_ == *read_) || !(FileStamp::Of(old_) == ahead.of_))
        return false;
    {
        std::lock_guard<std::mutex> lock(ahead.run_.mutex_);
        if (ahead.taken) return false;
        // Linked, it is a file in the folder: WritingAhead::Stop must no longer free it.
        ahead.run_.files_.erase(&ahead);
        ahead.taken = true;
    }
    // Written when the file's turn comes, as the run alone writes it: the times of the new
    // files follow the list, whichever worker wrote them first.
    const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    const std::string proc = "/proc/self/fd/" + std::to_string(ahead.fd_);
    const int linked =
        ::futimens(ahead.fd_, now) != 0 ? -1 : MakeTempName(target_, temp_, [&](const char* name) {
            return ::linkat(AT_FDCWD, proc.c_str(), folder_.Fd(), name, AT_SYMLINK_FOLLOW);
        });
    if (linked != 0) {
        // No /proc, another file system: the content is written the plain way, and this
        // file's room is not held meanwhile.
        temp_.clear();
        [[maybe_unused]] const int freed = ::ftruncate(ahead.fd_, 0);
        return false;
    }
    ahead_ = true;
    return true;
}

FileReplacer::FileReplacer(const FileAt& file, const FileReader* read, NewFileAhead* ahead)
    : name_(file.path) {
    if (file.name.empty()) RaiseFileError("write", name_, ENOENT, "Invalid filename");
    if (read) {
        read_ = read->Stamp();
        readFd_ = read->Descriptor();
        readHasAttributes_ = read->HasAttributes();
    }
    Located target = ResolveLinks(file, old_, exists_);
    folder_ = std::move(target.folder);
    target_ = std::move(target.leaf);
    const int folder = folder_.Fd();
    if (exists_) {
        if (S_ISDIR(old_.st_mode)) RaiseFileError("write", name_, EISDIR, "Is a directory");
        if (!S_ISREG(old_.st_mode)) RaiseFileError("write", name_, EINVAL, "Not an ordinary file");
        if (HasNoWriteBits(old_)) RaiseFileError("write", name_, EACCES);
        if (::faccessat(folder, target_.c_str(), W_OK, 0) != 0)
            RaiseFileError("write", name_, errno);
    }
    if (ahead && LinkAhead(*ahead)) return;
    fd_ = CreateTemp(folder, target_, temp_);
    if (fd_ < 0) RaiseFileError("write", name_, errno);
}

FileReplacer::~FileReplacer() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlinkat(folder_.Fd(), temp_.c_str(), 0);
}

void FileReplacer::Fail(int code, const char* reason) {
    ::unlinkat(folder_.Fd(), temp_.c_str(), 0);
    temp_.clear();
    if (reason) RaiseFileError("write", name_, code, reason);
    RaiseFileError("write", name_, code);
}

void FileReplacer::Write(const char* data, std::size_t n) {
    if (n > static_cast<std::size_t>(MaxTextSize) - total_) Fail(EFBIG, "Text is 2 GiB or larger");
    total_ += n;
    // Pieces of 1 MiB: one call for hundreds of MiB is several times slower on Linux, and many
    // small pieces are gathered first so that each costs no call of its own.
    constexpr std::size_t Piece = std::size_t(1) << 20;
    if (buffer_.size() + n <= Piece) {
        buffer_.append(data, n);
        return;
    }
    Flush();
    if (n < Piece) {
        buffer_.append(data, n);
        return;
    }
    if (!WriteAll(fd_, data, n, Piece)) Fail(errno);
}

void FileReplacer::Flush() {
    if (!WriteAll(fd_, buffer_.data(), buffer_.size())) Fail(errno);
    buffer_.clear();
}

// A file the user may write but not read: its attributes cannot be read either, so it may be
// replaced only when it has none. Their names can be listed through the descriptor's /proc
// entry, which needs no read permission.
bool FileReplacer::HasAttributesUnread() const {
    Fd path(::openat(folder_.Fd(), target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (path.Get() < 0) return true;
    const std::string proc = "/proc/self/fd/" + std::to_string(path.Get());
    const ssize_t listed = ::listxattr(proc.c_str(), nullptr, 0);
    errno = EACCES;
    return listed != 0;
}

void FileReplacer::TakeOverOldFile() {
    // Its attributes are read through a descriptor of the file itself: the reader's, which
    // the check before the rename ties to the name, else one opened for it, unless the reader
    // found none (a change of attributes since changes the file's ctime, which the check sees).
    Fd opened(-1);
    int old = readFd_;
    if (old < 0 && readHasAttributes_ != false) {
        opened.Reset(::openat(folder_.Fd(), target_.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        old = opened.Get();
        if (old < 0 && (errno != EACCES || HasAttributesUnread())) Fail(errno);
    }
    if (const int code = TakeOver(old, old_, fd_, written_)) Fail(code);
}

void FileReplacer::Commit() {
    // A new file written ahead has its content and the old file's owner and attributes.
    if (!ahead_) {
        Flush();
        if (::fstat(fd_, &written_) != 0) Fail(errno);
        if (static_cast<std::size_t>(written_.st_size) != total_) Fail(EIO);
        if (exists_) {
            TakeOverOldFile();
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            // A new file has no old modes to keep: on a file system without modes it has its own.
            if (::fchmod(fd_, 0666 & ~mask) != 0 && !StoresNoModes(errno)) Fail(errno);
        }
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) Fail(errno);
    }
    if (read_) {
        // As late as it can be: a writer that got in after the read keeps what it wrote.
        struct stat now;
        if (::fstatat(folder_.Fd(), target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!Missing(errno)) Fail(errno);
            Fail(EBUSY, ChangedDuringRun); // removed since it was read
        }
        if (!(FileStamp::Of(now) == *read_)) Fail(EBUSY, ChangedDuringRun);
    }
    if (::renameat(folder_.Fd(), temp_.c_str(), folder_.Fd(), target_.c_str()) != 0) Fail(errno);
    committed_ = true;
}

void WriteWholeFile(const FileAt& file, const Text& content, const FileReader* read,
                    NewFileAhead* ahead) {
    if (file.name.empty()) RaiseFileError("write", file.path, ENOENT, "Invalid filename");
    if (content.size() > static_cast<std::size_t>(MaxTextSize))
        RaiseFileError("write", file.path, EFBIG, "Text is 2 GiB or larger");
    FileReplacer replacer(file, read, ahead);
    if (!replacer.Ahead()) replacer.Write(content.data(), content.size());
    replacer.Commit();
}

void WriteWholeFile(const Text& name, const Text& content) {
    WriteWholeFile(PathAt(name), content);
}

void AppendToFile(const FileAt& file, const Text& text) {
    const Text& name = file.path;
    if (file.name.empty()) RaiseFileError("write", name, ENOENT, "Invalid filename");
    const Located at = Locate(file);
    if (!at.folder.Ok()) RaiseFileError("write", name, at.folder.Error());
    const int folder = at.folder.Fd();
    const char* leaf = at.leaf.c_str();
    struct stat st;
    const bool existed = ::fstatat(folder, leaf, &st, 0) == 0;
    if (existed) {
        if (S_ISDIR(st.st_mode)) RaiseFileError("write", name, EISDIR, "Is a directory");
        if (!S_ISREG(st.st_mode)) RaiseFileError("write", name, EINVAL, "Not an ordinary file");
        if (HasNoWriteBits(st)) RaiseFileError("write", name, EACCES);
        if (::faccessat(folder, leaf, W_OK, 0) != 0) RaiseFileError("write", name, errno);
    }
    // A file made here is ours alone (O_EXCL), so a failure may take it away again.
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool made = !existed;
    Fd fd(::openat(folder, leaf, made ? flags | O_CREAT | O_EXCL : flags, 0666));
    if (fd.Get() < 0 && made && errno == EEXIST) {
        made = false; // made by someone else meanwhile
        fd.Reset(::openat(folder, leaf, flags));
    }
    if (fd.Get() < 0) RaiseFileError("write", name, errno);
    if (::fstat(fd.Get(), &st) != 0) {
        const int code = errno;
        if (made) ::unlinkat(folder, leaf, 0);
        RaiseFileError("write", name, code);
    }
    if (!S_ISREG(st.st_mode)) RaiseFileError("write", name, EINVAL, "Not an ordinary file");
    if (!WriteAll(fd.Get(), text.data(), text.size())) {
        // Take back a part written before the failure: a failed append leaves the file as it
        // was, and a file it made is not left behind at all.
        int code = errno;
        if (made) {
            ::unlinkat(folder, leaf, 0);
        } else {
            [[maybe_unused]] int undone = ::ftruncate(fd.Get(), st.st_size);
        }
        RaiseFileError("write", name, code);
    }
    if (fd.Close() != 0) {
        const int code = errno;
        if (made) ::unlinkat(folder, leaf, 0);
        RaiseFileError("write", name, code);
    }
}

void AppendToFile(const Text& name, const Text& text) {
    AppendToFile(PathAt(name), text);
}

namespace {
[[noreturn]] void RaiseRenameError(const Text& oldPath, const Text& newPath, int code,
                                   const std::string& reason) {
    throw FileError("Cannot rename \"" + oldPath + "\" to \"" + newPath + "\": " + reason, code);
}
} // namespace

bool SameNameButCase(const Text& a, const Text& b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

namespace {

bool SameFolder(int a, int b) {
    struct stat x, y;
    return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// A new name that is taken but that the folder does not list exactly is another spelling of
// a name, on a file system that ignores case. Where it differs from the old name only in the
// case of ASCII letters, which every such file system folds, it names the old file itself, as
// no folder there holds two names that fold alike: FUSE gives each spelling an inode number
// of its own, so the inode cannot tell. 0 or the errno, EEXIST where the name is taken.
int RenameOverOtherSpelling(const Located& from, const Located& to) {
    const int fromFolder = from.folder.Fd(), toFolder = to.folder.Fd();
    if (from.leaf == to.leaf || !SameNameButCase(from.leaf, to.leaf) ||
        DirectoryLists(toFolder, to.leaf) || !SameFolder(fromFolder, toFolder))
        return EEXIST;
    return ::renameat(fromFolder, from.leaf.c_str(), toFolder, to.leaf.c_str()) == 0 ? 0 : errno;
}

// The rename where the file system can neither refuse to replace nor link: a plain rename
// once the new name is free, which leaves the small race that `mv -n` accepts. 0 or the errno.
int RenameIfFree(const Located& from, const Located& to) {
    struct stat there;
    if (::fstatat(to.folder.Fd(), to.leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return RenameOverOtherSpelling(from, to);
    if (errno != ENOENT) return errno;
    return ::renameat(from.folder.Fd(), from.leaf.c_str(), to.folder.Fd(), to.leaf.c_str()) == 0
               ? 0
               : errno;
}

} // namespace

void RenameFile(const FileAt& from, const FileAt& to) {
    const Text& oldPath = from.path;
    const Text& newPath = to.path;
    const Located a = Locate(from);
    if (!a.folder.Ok()) {
        const int code = a.folder.Error();
        RaiseRenameError(oldPath, newPath, code, ErrorText(code));
    }
    const Located b = Locate(to);
    if (!b.folder.Ok()) {
        const int code = b.folder.Error();
        RaiseRenameError(oldPath, newPath, code, ErrorText(code));
    }
    const int fromFolder = a.folder.Fd(), toFolder = b.folder.Fd();
    const char* fromName = a.leaf.c_str();
    const char* toName = b.leaf.c_str();
    // A directory is no file of the set: a stale entry that now names one must not move it.
    struct stat old;
    if (::fstatat(fromFolder, fromName, &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(old.st_mode)) RaiseRenameError(oldPath, newPath, EISDIR, "Is a directory");
        // Nor are FIFOs, devices and sockets, also behind a link, as no run reads them.
        struct stat target = old;
        if (S_ISLNK(old.st_mode) && ::fstatat(fromFolder, fromName, &target, 0) != 0) target = old;
        if (!S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode) && !S_ISDIR(target.st_mode))
            RaiseRenameError(oldPath, newPath, EINVAL, "Not an ordinary file");
    }
    if (::renameat2(fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE) == 0) return;
    int code = errno;
    if (code == EEXIST) {
        // The new name may be the old file itself under other letter case, on a file system
        // that ignores case: then a plain rename changes the case and loses nothing. A hard
        // link under the new name is the same file too, but there rename does nothing and
        // reports success; the directory then lists the new name exactly, an alias does not.
        struct stat x, y;
        if (::fstatat(fromFolder, fromName, &x, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstatat(toFolder, toName, &y, AT_SYMLINK_NOFOLLOW) == 0 && x.st_dev == y.st_dev &&
            x.st_ino == y.st_ino && oldPath != newPath && !DirectoryLists(toFolder, b.leaf)) {
            if (::renameat(fromFolder, fromName, toFolder, toName) == 0) return;
            RaiseRenameError(oldPath, newPath, errno, "File exists");
        }
        code = RenameOverOtherSpelling(a, b);
        if (code == 0) return;
        if (code != EEXIST) RaiseRenameError(oldPath, newPath, code, ErrorText(code));
        RaiseRenameError(oldPath, newPath, code, "File exists");
    }
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // No RENAME_NOREPLACE on this file system: link fails when the new name exists.
        if (::linkat(fromFolder, fromName, toFolder, toName, 0) == 0) {
            if (::unlinkat(fromFolder, fromName, 0) == 0) return;
            code = errno;
            ::unlinkat(toFolder, toName, 0);
        } else {
            code = errno;
            // No links either (FAT, exFAT through FUSE): the check and the rename, as `mv -n`.
            if (code == EPERM || code == ENOSYS || code == ENOTSUP) {
                code = RenameIfFree(a, b);
                if (code == 0) return;
                if (code == EEXIST) RaiseRenameError(oldPath, newPath, code, "File exists");
            }
        }
    }
    RaiseRenameError(oldPath, newPath, code, ErrorText(code));
}

void RenameFile(const Text& oldPath, const Text& newPath) {
    RenameFile(PathAt(oldPath), PathAt(newPath));
}

} // namespace strovix
