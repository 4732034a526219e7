// Writing ahead over Linux: the unnamed file (O_TMPFILE) in the file's folder, what it takes
// over from the old file, and the run's hold on the room of every such file not yet committed.
#include "WritingAhead.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "FileCalls.h"

namespace strovix {

void WritingAhead::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    idle_.wait(lock, [&] { return writing_ == 0; });
    for (NewFileAhead* file : files_) {
        file->FreeRoom();
        file->taken = true;
    }
    files_.clear();
}

namespace {

// The watch keeps the old file from the descriptor read, where nothing changed it since: a
// change of anything but its ctime while it keeps it (a write, say) leaves it unkept, and the
// commit then finds the file changed as it would have.
std::unique_ptr<KeptAhead> KeepOldFile(const FileAt& file, FileReader& read, const Text& content) {
    ReplacementWatch* watch = WatchingReplacements();
    if (!watch) return nullptr;
    const int old = read.Descriptor();
    const FileStamp was = *read.Stamp();
    struct stat st;
    if (::fstat(old, &st) != 0 || !(FileStamp::Of(st) == was)) return nullptr;
    std::unique_ptr<KeptAhead> kept = watch->KeepAhead(file.path, old, st, content);
    if (!kept) return nullptr;
    if (::fstat(old, &st) != 0) return nullptr;
    const FileStamp now = FileStamp::Of(st);
    FileStamp same = now;
    same.changed = was.changed;
    if (!(same == was)) return nullptr;
    read.Restamp(now);
    return kept;
}

} // namespace

std::unique_ptr<NewFileAhead> NewFileAhead::Write(WritingAhead& run, const FileAt& file,
                                                  FileReader& read, const Text& content) {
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
            fd.Reset(::openat(at.folder.Fd().value, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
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
    // Only for a new file that goes to the commit: what the watch kept is let go with it, which
    // may change the old file's status again (a hard link removed).
    if (kept) {
        ahead->kept_ = KeepOldFile(file, read, content);
        ahead->of_ = *read.Stamp();
        // Here rather than on the committing thread; where the system cannot ask it of a
        // descriptor, the commit asks it of the name.
        ahead->writable_ = ::faccessat(old, "", W_OK, AT_EMPTY_PATH) == 0;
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

bool NewFileAhead::Claim(const FileStamp& file) {
    if (!(of_ == file)) return false;
    std::lock_guard<std::mutex> lock(run_.mutex_);
    if (taken) return false;
    // Linked, it is a file in the folder: WritingAhead::Stop must no longer free it.
    run_.files_.erase(this);
    taken = true;
    return true;
}

void NewFileAhead::FreeRoom() {
    [[maybe_unused]] const int freed = ::ftruncate(fd_, 0);
}

} // namespace strovix
