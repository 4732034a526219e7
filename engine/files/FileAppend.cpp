// Appending over POSIX: the checks of the file, the one write, and its undoing on failure.
#include "FileAppend.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileCalls.h"
#include "FileError.h"
#include "LinkRule.h"

namespace strovix {

void AppendToFile(const FileAt& file, const Text& text) {
    const Text& name = file.path;
    if (file.name.empty()) RaiseFileError("write", name, ENOENT, "Invalid filename");
    const Located at = Locate(file);
    if (!at.folder.Ok()) RaiseFileError("write", name, at.folder.Error());
    const ThreadFd folder = at.folder.Fd();
    const char* leaf = at.leaf.c_str();
    // The file is checked on a descriptor that opens nothing and then that very file opened,
    // a link followed only under the link rule: a link or a FIFO put in its place leads the
    // append nowhere else.
    struct stat st;
    Fd reached(ReachAt(folder, at.leaf, LastLink::Follow, st));
    if (reached.Get() < 0 && !Missing(errno)) RaiseFileError("write", name, errno);
    const bool existed = reached.Get() >= 0;
    if (existed) {
        if (S_ISDIR(st.st_mode)) RaiseFileError("write", name, EISDIR, "Is a directory");
        if (!S_ISREG(st.st_mode)) RaiseFileError("write", name, EINVAL, "Not an ordinary file");
        if (HasNoWriteBits(st)) RaiseFileError("write", name, EACCES);
    }
    // A file made here is ours alone (O_EXCL), so a failure may take it away again.
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool made = !existed;
    Fd fd(existed ? OpenReached(reached.Get(), folder, leaf, flags)
                  : ::openat(folder.value, leaf, flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (fd.Get() < 0 && made && errno == EEXIST) {
        made = false; // made by someone else meanwhile, or a link that leads nowhere
        reached.Reset(ReachAt(folder, at.leaf, LastLink::Follow, st));
        if (reached.Get() < 0) RaiseFileError("write", name, errno);
        if (!S_ISREG(st.st_mode)) RaiseFileError("write", name, EINVAL, "Not an ordinary file");
        fd.Reset(OpenReached(reached.Get(), folder, leaf, flags));
    }
    if (fd.Get() < 0) RaiseFileError("write", name, errno);
    if (::fstat(fd.Get(), &st) != 0) {
        const int code = errno;
        if (made) ::unlinkat(folder.value, leaf, 0);
        RaiseFileError("write", name, code);
    }
    if (!S_ISREG(st.st_mode)) RaiseFileError("write", name, EINVAL, "Not an ordinary file");
    if (!WriteAll(fd.Get(), text.data(), text.size())) {
        // Take back a part written before the failure: a failed append leaves the file as it
        // was, and a file it made is not left behind at all.
        int code = errno;
        if (made) {
            ::unlinkat(folder.value, leaf, 0);
        } else {
            [[maybe_unused]] int undone = ::ftruncate(fd.Get(), st.st_size);
        }
        RaiseFileError("write", name, code);
    }
    if (fd.Close() != 0) {
        const int code = errno;
        if (made) ::unlinkat(folder.value, leaf, 0);
        RaiseFileError("write", name, code);
    }
}

void AppendToFile(const Text& name, const Text& text) {
    AppendToFile(PathAt(name), text);
}

} // namespace strovix
