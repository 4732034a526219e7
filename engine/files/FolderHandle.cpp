// Folders opened for relative access, and the walk that reaches a path of any length.
#include "FolderHandle.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

#include "Paths.h"
#include "Workers.h"

namespace strovix {
namespace {

constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens path relative to base one component at a time; -1 with errno set on failure.
int OpenByComponents(int base, const Text& path) {
    int fd = -1;
    std::size_t at = 0;
    if (!path.empty() && path[0] == '/') {
        fd = ::open("/", FolderFlags);
        if (fd < 0) return -1;
    }
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == Text::npos) end = path.size();
        if (end > at) {
            const Text part = path.substr(at, end - at);
            const int next = ::openat(fd >= 0 ? fd : base, part.c_str(), FolderFlags);
            const int code = errno;
            if (fd >= 0) ::close(fd);
            if (next < 0) {
                errno = code;
                return -1;
            }
            fd = next;
        }
        at = end + 1;
    }
    return fd >= 0 ? fd : ::openat(base, ".", FolderFlags);
}

} // namespace

FolderHandle FolderHandle::Open(int base, const Text& path) {
    FolderHandle folder;
    folder.fd_ = path.size() < PATH_MAX ? ::openat(base, path.c_str(), FolderFlags)
                                        : OpenByComponents(base, path);
    if (folder.fd_ < 0) {
        folder.fd_ = -1;
        folder.error_ = errno;
    } else {
        folder.owned_ = true;
    }
    return folder;
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(other.fd_), owned_(other.owned_), error_(other.error_) {
    other.fd_ = AT_FDCWD;
    other.owned_ = false;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (owned_) ::close(fd_);
        fd_ = other.fd_;
        owned_ = other.owned_;
        error_ = other.error_;
        other.fd_ = AT_FDCWD;
        other.owned_ = false;
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (owned_) ::close(fd_);
}

FileAt EntryAt(const FolderHandle& folder, const Text& entry, const Text& path) {
    if (IsFullPathEntry(entry) || !folder.Ok()) return PathAt(path);
    return {folder.Fd(), entry, path};
}

Located Locate(const FileAt& at) {
    Located found;
    const std::size_t slash = at.name.rfind('/');
    if (slash == Text::npos) {
        // Borrowed: the caller's folder outlives the call.
        found.folder.fd_ = ThreadDescriptor(at.folder);
        found.leaf = at.name;
        if (found.leaf.empty()) found.leaf.push_back('.');
        return found;
    }
    found.leaf = at.name.substr(slash + 1);
    if (found.leaf.empty()) found.leaf.push_back('.');
    // "/x" is in "/" itself.
    found.folder =
        FolderHandle::Open(ThreadDescriptor(at.folder), at.name.substr(0, slash == 0 ? 1 : slash));
    return found;
}

} // namespace strovix
