// Renaming over Linux: renameat2's no-replace, and where a file system lacks it, a link and an
// unlink, or a claim of the new name and the rename over it.
#include "FileRename.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FileError.h"
#include "TemporaryNames.h"

namespace strovix {

bool SameNameButCase(const Text& a, const Text& b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

namespace {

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
    const int fromFolder = from.folder.Fd().value, toFolder = to.folder.Fd().value;
    if (from.leaf == to.leaf || !SameNameButCase(from.leaf, to.leaf) ||
        DirectoryLists(toFolder, to.leaf) || !SameFolder(fromFolder, toFolder))
        return EEXIST;
    return ::renameat(fromFolder, from.leaf.c_str(), toFolder, to.leaf.c_str()) == 0 ? 0 : errno;
}

// The rename where the file system can neither refuse to replace nor link (FAT and exFAT
// through FUSE): the new name is claimed first with an empty file (O_CREAT | O_EXCL), and the
// rename goes over the claim. A name the file system refuses is so refused before the file is
// touched (fusefat loses a file renamed to one), and no other process can take the name in
// between, as it could behind the check that `mv -n` makes. 0 or the errno.
int RenameIfFree(const Located& from, const Located& to) {
    const int toFolder = to.folder.Fd().value;
    const char* toName = to.leaf.c_str();
    struct stat there;
    if (::fstatat(toFolder, toName, &there, AT_SYMLINK_NOFOLLOW) == 0)
        return RenameOverOtherSpelling(from, to);
    if (errno != ENOENT) return errno;
    NamedTemporary claim;
    const int fd = claim.Make(toFolder, toName, [&] {
        return ::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    });
    if (fd < 0) return errno;
    ::close(fd);
    if (claim.Settle([&] {
            return ::renameat(from.folder.Fd().value, from.leaf.c_str(), toFolder, toName);
        }) == 0)
        return 0;
    const int code = errno;
    ::unlinkat(toFolder, toName, 0);
    claim.Forget();
    return code;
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
    const int fromFolder = a.folder.Fd().value, toFolder = b.folder.Fd().value;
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
