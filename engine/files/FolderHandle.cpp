// Folders opened for relative access (through the link rule), and a name split into its
// folder and its last component.
#include "FolderHandle.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "LinkRule.h"
#include "Paths.h"
#include "Workers.h"

namespace strovix {

// Opens folders and splits names, so that a file can be reached by its last component from an open
// descriptor. Open records the descriptor, whose table it is in and who may write to the folder;
// Locate uses it for a name with a slash and otherwise borrows the caller's folder. Only a handle
// with owned_ set closes its descriptor, so moves and Release clear that flag.
FolderHandle FolderHandle::Open(ThreadFd base, const Text& path) {
    FolderHandle folder;
    struct stat st;
    folder.fd_ = ReachAt(base, path, LastLink::Follow, st);
    if (folder.fd_ >= 0 && !S_ISDIR(st.st_mode)) {
        ::close(folder.fd_);
        folder.fd_ = -1;
        // Set after the close, which may itself change errno; error_ is taken from it below.
        errno = ENOTDIR;
    }
    if (folder.fd_ < 0) {
        folder.fd_ = -1;
        folder.error_ = errno;
    } else {
        folder.owned_ = true;
        folder.ownTable_ = HasOwnDescriptorTable();
        const bool ours = st.st_uid == 0 || st.st_uid == ::geteuid();
        // A root-owned folder of mode 0755 passes, one of mode 0775 keeps OthersToo.
        if (ours && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            folder.writers_ = FolderWriters::OnlyOurs;
    }
    return folder;
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(other.fd_), owned_(other.owned_), ownTable_(other.ownTable_), writers_(other.writers_),
      error_(other.error_) {
    other.fd_ = AT_FDCWD;
    other.owned_ = false;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        // The old descriptor goes first, as the next line overwrites its only record.
        if (owned_) ::close(fd_);
        fd_ = other.fd_;
        owned_ = other.owned_;
        ownTable_ = other.ownTable_;
        writers_ = other.writers_;
        error_ = other.error_;
        other.fd_ = AT_FDCWD;
        other.owned_ = false;
    }
    return *this;
}

int FolderHandle::Release() {
    // A borrowed or failed handle yields -1, so the caller never closes what it was only lent.
    const int fd = owned_ ? fd_ : -1;
    fd_ = AT_FDCWD;
    owned_ = false;
    return fd;
}

FolderHandle::~FolderHandle() {
    if (owned_) ::close(fd_);
}

FileAt EntryAt(const FolderHandle& folder, const Text& entry, const Text& path) {
    if (IsFullPathEntry(entry) || !folder.Ok()) return PathAt(path);
    return {folder.Shared(), entry, path, folder.Writers()};
}

ThreadFd ThreadFolder(const FileAt& at) {
    return ThreadDescriptor(at.folder, at.folderId);
}

Located Locate(const FileAt& at) {
    return Locate(ThreadFolder(at), at.name, at.writers);
}

Located Locate(ThreadFd folder, const Text& name, FolderWriters writers) {
    Located found;
    const std::size_t slash = name.rfind('/');
    if (slash == Text::npos) {
        // Borrowed: the caller's folder outlives the call.
        found.folder.fd_ = folder.value;
        found.folder.ownTable_ = HasOwnDescriptorTable();
        found.folder.writers_ = writers;
        found.leaf = name;
        if (found.leaf.empty()) found.leaf.push_back('.');
        return found;
    }
    // "a/b/c" gives leaf "c" in "a/b"; "a/b/" gives "." in "a/b".
    found.leaf = name.substr(slash + 1);
    if (found.leaf.empty()) found.leaf.push_back('.');
    // "/x" is in "/" itself.
    found.folder = FolderHandle::Open(folder, name.substr(0, slash == 0 ? 1 : slash));
    // The folder may have failed to open: its Ok() tells.
    return found;
}

} // namespace strovix
