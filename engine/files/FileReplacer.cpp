// Replacing over POSIX: the links followed to the file itself, the new file beside it under a
// temporary name, what it takes over from the old file, the check and the rename.
#include "FileReplacer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "FileCalls.h"
#include "FileError.h"
#include "LargeText.h"
#include "LinkRule.h"
#include "WritingAhead.h"

namespace strovix {
namespace {

constexpr const char* ChangedDuringRun = "File changed during the run";

std::atomic<ReplacementWatch*> watch{nullptr};
// Whether linkat may link a descriptor itself (AT_EMPTY_PATH); asked at the first link.
std::atomic<bool> linksDescriptors{true};

// The change of status the watch made to the old file on this thread (its link of it changes
// the file's ctime), so that a replacement tried again after a failed rename still knows the
// file as the one read.
struct Watched {
    FileStamp before, after;
};
thread_local std::optional<Watched> watched;

bool StillAsRead(const struct stat& now, const FileStamp& read) {
    const FileStamp stamp = FileStamp::Of(now);
    return stamp == read || (watched && watched->before == read && watched->after == stamp);
}

// The file a link chain ends at, as its folder and its name there (the name itself when it is
// no link), with its status in st; exists is false when that name is free. Each link is
// followed only under the link rule, and each folder is this thread's: its numbers are never
// taken for the process's again.
Located ResolveLinks(const FileAt& file, struct stat& st, bool& exists) {
    Located current = Locate(file);
    if (!current.folder.Ok()) RaiseFileError("write", file.path, current.folder.Error());
    for (int depth = 0; depth < 40; ++depth) {
        const ThreadFd folder = current.folder.Fd();
        exists = ::fstatat(folder.value, current.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists) {
            // Only a name that does not exist yet may be written as it stands: on any other
            // failure it may be a link, which must not be replaced by a plain file.
            if (errno == ENOENT) return current;
            RaiseFileError("write", file.path, errno);
        }
        if (!S_ISLNK(st.st_mode)) return current;
        Fd link(::openat(folder.value, current.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (link.Get() < 0 || ::fstat(link.Get(), &st) != 0)
            RaiseFileError("write", file.path, errno);
        if (!S_ISLNK(st.st_mode)) continue; // replaced by a file meanwhile: looked at again
        // The rule is asked of the whole chain from here; the text read is that same link's.
        struct stat reached;
        Fd end(ReachAt(folder, current.leaf, LastLink::Follow, reached));
        if (end.Get() < 0 && !Missing(errno)) RaiseFileError("write", file.path, errno);
        Text target(PATH_MAX, '\0');
        ssize_t n = ::readlinkat(link.Get(), "", target.data(), target.size());
        if (n < 0) RaiseFileError("write", file.path, errno);
        target.resize(static_cast<std::size_t>(n));
        if (target.find('/') == Text::npos) {
            // Beside the link, in the folder already open.
            current.leaf = target.empty() ? Text(".") : target;
            continue;
        }
        Located next = Locate(folder, target);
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
int CreateTemp(ThreadFd folder, const Text& target, Text& tempName, NamedTemporary& named) {
    return MakeTempName(target, tempName, [folder, &named](const char* name) {
        return named.Make(folder.value, name, [folder, name] {
            return ::openat(folder.value, name,
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        });
    });
}

} // namespace

// Links the new file written ahead under a temporary name beside the file, where it was written
// for the file as it is now; from then on it is this replacer's temporary file.
bool FileReplacer::LinkAhead(NewFileAhead& ahead) {
    if (!exists_ || !read_ || !(FileStamp::Of(old_) == *read_) || !ahead.Claim(*read_))
        return false;
    // Written when the file's turn comes, as the run alone writes it: the times of the new
    // files follow the list, whichever worker wrote them first.
    const int fd = ahead.Descriptor();
    const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    const std::string proc = ProcPathOf(fd);
    const int linked =
        ::futimens(fd, now) != 0 ? -1 : MakeTempName(target_, temp_, [&](const char* name) {
            return named_.Make(folder_.Fd().value, name, [&] {
                // Straight from the descriptor where the process may (CAP_DAC_READ_SEARCH),
                // without the look-up of its /proc link; that refused once, never asked again.
                if (linksDescriptors.load(std::memory_order_relaxed)) {
                    if (::linkat(fd, "", folder_.Fd().value, name, AT_EMPTY_PATH) == 0) return 0;
                    if (errno != ENOENT && errno != EPERM) return -1;
                    linksDescriptors.store(false, std::memory_order_relaxed);
                }
                return ::linkat(AT_FDCWD, proc.c_str(), folder_.Fd().value, name,
                                AT_SYMLINK_FOLLOW);
            });
        });
    if (linked != 0) {
        // No /proc, another file system: the content is written the plain way, and this
        // file's room is not held meanwhile.
        temp_.clear();
        ahead.FreeRoom();
        return false;
    }
    ahead_ = true;
    aheadFd_ = fd;
    return true;
}

FileReplacer::FileReplacer(const FileAt& file, const FileReader* read, NewFileAhead* ahead,
                           IfNotAsRead ifNot)
    : name_(file.path) {
    if (file.name.empty()) RaiseFileError("write", name_, ENOENT, "Invalid filename");
    if (read) {
        read_ = read->Stamp();
        readFd_ = read->Descriptor();
        readHasAttributes_ = read->HasAttributes();
    }
    const auto resolve = [&] {
        Located target = ResolveLinks(file, old_, exists_);
        folder_ = std::move(target.folder);
        target_ = std::move(target.leaf);
    };
    if (ifNot == IfNotAsRead::Tell && read_) {
        // Whatever stands in the way of the look (the folder gone, a link the rule refuses)
        // the fresh read meets and says in its own words.
        try {
            resolve();
        } catch (const FileError&) {
            throw NotTheFileRead();
        }
        if (!exists_ || !StillAsRead(old_, *read_)) throw NotTheFileRead();
    } else {
        resolve();
    }
    const ThreadFd folder = folder_.Fd();
    if (exists_) {
        if (S_ISDIR(old_.st_mode)) RaiseFileError("write", name_, EISDIR, "Is a directory");
        if (!S_ISREG(old_.st_mode)) RaiseFileError("write", name_, EINVAL, "Not an ordinary file");
        if (HasNoWriteBits(old_)) RaiseFileError("write", name_, EACCES);
        if (!(ahead && ahead->WritableAs(FileStamp::Of(old_))) &&
            ::faccessat(folder.value, target_.c_str(), W_OK, 0) != 0)
            RaiseFileError("write", name_, errno);
    }
    // Kept from the file as read, which the commit checks the name still holds before the
    // rename, however the new content then reaches its temporary name.
    if (ahead) kept_ = ahead->Kept();
    if (ahead && LinkAhead(*ahead)) return;
    fd_ = CreateTemp(folder, target_, temp_, named_);
    if (fd_ < 0) RaiseFileError("write", name_, errno);
}

FileReplacer::~FileReplacer() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlinkat(folder_.Fd().value, temp_.c_str(), 0);
    named_.Forget();
}

void FileReplacer::Fail(int code, const char* reason) {
    ::unlinkat(folder_.Fd().value, temp_.c_str(), 0);
    named_.Forget();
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
    Fd path(::openat(folder_.Fd().value, target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (path.Get() < 0) return true;
    const std::string proc = ProcPathOf(path.Get());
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
        // Checked before it is opened: a FIFO put in its place is never opened.
        struct stat st;
        Fd reached(::openat(folder_.Fd().value, target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (reached.Get() >= 0 && ::fstat(reached.Get(), &st) == 0 && !S_ISREG(st.st_mode))
            Fail(EBUSY, ChangedDuringRun);
        if (reached.Get() >= 0)
            opened.Reset(
                OpenReached(reached.Get(), folder_.Fd(), target_.c_str(), O_RDONLY | O_NOCTTY));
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
        if (::fstatat(folder_.Fd().value, target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!Missing(errno)) Fail(errno);
            Fail(EBUSY, ChangedDuringRun); // removed since it was read
        }
        if (!StillAsRead(now, *read_)) Fail(EBUSY, ChangedDuringRun);
    }
    Rename();
}

void FileReplacer::Rename() {
    ReplacementWatch* w = exists_ ? watch.load(std::memory_order_acquire) : nullptr;
    // Through the folder that was checked: a folder swapped for a link since leads it nowhere.
    const int folder = folder_.Fd().value;
    if (w) w->BeforeRename(name_, folder, target_, old_, temp_, aheadFd_, kept_);
    if (named_.Settle([&] { return ::renameat(folder, temp_.c_str(), folder, target_.c_str()); }) !=
        0) {
        const int code = errno;
        struct stat now;
        if (w && read_ && ::fstatat(folder, target_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
            watched = Watched{*read_, FileStamp::Of(now)};
        Fail(code);
    }
    committed_ = true;
}

void WatchReplacements(ReplacementWatch* w) {
    watch.store(w, std::memory_order_release);
}

ReplacementWatch* WatchingReplacements() {
    return watch.load(std::memory_order_acquire);
}

void WriteWholeFile(const FileAt& file, const Text& content, const FileReader* read,
                    NewFileAhead* ahead, IfNotAsRead ifNot) {
    if (file.name.empty()) RaiseFileError("write", file.path, ENOENT, "Invalid filename");
    if (content.size() > static_cast<std::size_t>(MaxTextSize))
        RaiseFileError("write", file.path, EFBIG, "Text is 2 GiB or larger");
    // A new file written ahead is linked and renamed within a few calls: the ending signals
    // are held once for both, where its own steps would hold them twice.
    std::optional<EndingSignalsHeld> held;
    if (ahead) held.emplace();
    FileReplacer replacer(file, read, ahead, ifNot);
    if (!replacer.Ahead()) replacer.Write(content.data(), content.size());
    replacer.Commit();
}

void WriteWholeFile(const Text& name, const Text& content) {
    WriteWholeFile(PathAt(name), content);
}

} // namespace strovix
