// The renames of a dry run, played out on paper.
#include "RenamePlan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "FileError.h"
#include "FileRoutines.h"

namespace strovix::cli {

namespace {

// The folder a path's last part is in.
Text FolderOf(const Text& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == Text::npos) return ".";
    return slash == 0 ? Text("/") : path.substr(0, slash);
}

// Whether the folder of path lists its last part byte for byte.
bool Lists(const Text& path) {
    const Text folder = FolderOf(path);
    const Text name = path.substr(path.rfind('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return true;
    bool found = false;
    while (const dirent* e = ::readdir(dir))
        if (name == e->d_name) found = true;
    ::closedir(dir);
    return found;
}

// Whether the two paths differ in the letter case of their last part alone.
bool OtherCase(const Text& a, const Text& b) {
    const std::size_t slash = a.rfind('/');
    return slash == b.rfind('/') && a.compare(0, slash, b, 0, slash) == 0 &&
           SameNameButCase(a.substr(slash + 1), b.substr(slash + 1));
}

} // namespace

bool RenamePlan::Exists(const Text& path) const {
    const auto known = moved_.find(path);
    if (known != moved_.end()) return known->second;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

RenamePlan::Refusal RenamePlan::Rename(const Text& oldPath, const Text& newPath) {
    struct stat st {};
    if (!Exists(oldPath)) return {ENOENT, ErrorText(ENOENT)};
    if (!moved_.count(oldPath) && ::lstat(oldPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {EISDIR, "Is a directory"};
        struct stat target = st;
        if (S_ISLNK(st.st_mode) && ::stat(oldPath.c_str(), &target) != 0) target = st;
        if (!S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode) && !S_ISDIR(target.st_mode))
            return {EINVAL, "Not an ordinary file"};
    }
    if (Exists(newPath)) {
        // The same file under other letter case, on a file system that ignores case, is no
        // other file: the run renames it. A hard link, which the folder lists by that very
        // name, is a taken name.
        struct stat a {
        }, b{};
        // FUSE gives each spelling of a name an inode number of its own: there the same
        // folder and the same name but for the case of ASCII letters tell, as in the run.
        const bool same = !moved_.count(oldPath) && !moved_.count(newPath) &&
                          ::lstat(oldPath.c_str(), &a) == 0 && ::lstat(newPath.c_str(), &b) == 0 &&
                          a.st_dev == b.st_dev && oldPath != newPath &&
                          (a.st_ino == b.st_ino || OtherCase(oldPath, newPath));
        if (!same || Lists(newPath)) return {EEXIST, "File exists"};
    }
    // A to-text with "/" leads into a folder, which must be there.
    if (::stat(FolderOf(newPath).c_str(), &st) != 0) return {errno, ErrorText(errno)};
    if (!S_ISDIR(st.st_mode)) return {ENOTDIR, ErrorText(ENOTDIR)};
    moved_[oldPath] = false;
    moved_[newPath] = true;
    return {};
}

} // namespace strovix::cli
