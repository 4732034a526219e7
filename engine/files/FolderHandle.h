// An open folder that files are reached relative to, so that a path of any length that the
// kernel can reach works: the kernel never has to take more than one folder's part of it.
#pragma once

#include <fcntl.h>

#include "Text.h"

namespace strovix {

class FolderHandle {
  public:
    // The current directory: names are taken as the kernel takes a plain path.
    FolderHandle() = default;
    // Opens the folder at path, relative to base (or from "/" when path begins with "/"),
    // component by component where the path is too long for one call. On failure Ok() is false
    // and Error() gives the errno.
    static FolderHandle Open(int base, const Text& path);
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    bool Ok() const { return fd_ != -1; }
    int Error() const { return error_; }
    // For the *at calls: a descriptor, or AT_FDCWD.
    int Fd() const { return fd_; }

  private:
    friend struct Located Locate(const struct FileAt& at);
    int fd_ = AT_FDCWD;
    bool owned_ = false;
    int error_ = 0;
};

// A file as the file routines reach it: the folder it is named in (a descriptor or AT_FDCWD),
// its name there (which may still hold "/"), and the path that messages show.
struct FileAt {
    int folder = AT_FDCWD;
    Text name;
    Text path;
};

// A plain path, taken from the current directory.
inline FileAt PathAt(const Text& path) {
    return {AT_FDCWD, path, path};
}

// The file that entry names in the folder opened for a run: a full path (beginning with "/")
// stands for itself, a bare name is taken in the folder, and where the folder could not be
// opened, path is used as it stands, so each file meets the failure itself.
FileAt EntryAt(const FolderHandle& folder, const Text& entry, const Text& path);

// The folder that holds the last component of name and that component, which holds no "/"
// ("." where name is empty or ends in "/"). The folder is opened only when name holds a "/";
// otherwise it borrows at.folder, which must outlive it.
struct Located {
    FolderHandle folder;
    Text leaf;
};
Located Locate(const FileAt& at);

} // namespace strovix
