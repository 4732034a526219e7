// An open folder that files are reached relative to, so that a path of any length that the
// kernel can reach works (the kernel never has to take more than one folder's part of it),
// and a file as the file routines reach it from there.
#pragma once

#include <cstdint>
#include <fcntl.h>

#include "Descriptors.h"
#include "Text.h"

namespace strovix {

// Who may change a folder's entries (swap a file for a link or a FIFO): the running user and
// root alone (the folder is theirs and grants no one else write access), or others too.
enum class FolderWriters { OthersToo, OnlyOurs };

class FolderHandle {
  public:
    // The current directory: names are taken as the kernel takes a plain path.
    FolderHandle() = default;
    // Opens the folder at path, relative to base (or from "/" when path begins with "/"), on
    // this thread, following links on the way only under the link rule (LinkRule.h). On failure
    // Ok() is false and Error() gives the errno.
    static FolderHandle Open(ThreadFd base, const Text& path);
    // The same from the current directory.
    static FolderHandle Open(const Text& path) { return Open(ThreadFd{}, path); }
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    bool Ok() const { return fd_ != -1; }
    int Error() const { return error_; }
    // For the *at calls of the thread that opened it: a descriptor, or AT_FDCWD.
    ThreadFd Fd() const { return {fd_}; }
    // The same number as the process's, to lend to workers; -1 (so that its use fails) where
    // it was opened in a thread's own table.
    ProcessFd Shared() const { return {ownTable_ && fd_ >= 0 ? -1 : fd_}; }
    // Gives up the descriptor, which the caller then closes; the handle is the current
    // directory again.
    int Release();
    // Who may change its entries, as it was when opened; OthersToo where it is not known.
    FolderWriters Writers() const { return writers_; }

  private:
    friend struct Located Locate(ThreadFd folder, const Text& name, FolderWriters writers);
    int fd_ = AT_FDCWD;
    bool owned_ = false;
    bool ownTable_ = false;
    FolderWriters writers_ = FolderWriters::OthersToo;
    int error_ = 0;
};

// A file as the file routines reach it: the folder it is named in (a descriptor or AT_FDCWD),
// its name there (which may still hold "/"), and the path that messages show.
struct FileAt {
    ProcessFd folder;
    Text name;
    Text path;
    FolderWriters writers = FolderWriters::OthersToo; // of folder
    // Where not 0, folder is the one the thread that reaches the file holds under this id
    // (InOwnFolder); a number alone could name a folder of another thread's table.
    std::uint64_t folderId = 0;
};

// The descriptor by which this thread reaches the file's folder (ThreadDescriptor).
ThreadFd ThreadFolder(const FileAt& at);

// A plain path, taken from the current directory.
inline FileAt PathAt(const Text& path) {
    return {ProcessFd{}, path, path, FolderWriters::OthersToo};
}

// The file that entry names in the folder opened for a run: a full path (beginning with "/")
// stands for itself, a bare name is taken in the folder, and where the folder could not be
// opened, path is used as it stands, so each file meets the failure itself.
FileAt EntryAt(const FolderHandle& folder, const Text& entry, const Text& path);

// The folder that holds the last component of a name and that component, which holds no "/"
// ("." where the name is empty or ends in "/"). The folder is opened only when the name holds
// a "/"; otherwise it borrows the folder given, which must outlive it.
struct Located {
    FolderHandle folder;
    Text leaf;
};
// For a file reference, whose folder is the process's: on a thread with a table of its own the
// folder is copied into it first.
Located Locate(const FileAt& at);
// For a name in a folder of this thread's own, whose writers are known or not.
Located Locate(ThreadFd folder, const Text& name, FolderWriters writers = FolderWriters::OthersToo);

} // namespace strovix
