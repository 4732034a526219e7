// Whole-file reading and replacing, appending, renaming: every file access of the engine.
// Failures raise FileError with a message that names the file and the reason.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "FolderHandle.h"
#include "Text.h"

namespace strovix {

// What tells whether a file is still the one that was read: a replacement compares it with the
// file just before the rename, so that a writer racing the run keeps what it wrote.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {
    }, changed{};
    static FileStamp Of(const struct stat& st);
    bool operator==(const FileStamp& other) const;
};

class FileReader;
class NewFileAhead;

// The file at path as a FileReader would open it now (a link followed); nothing where the
// path names no file, names a directory or cannot be reached.
std::optional<FileStamp> StampOf(const Text& path);

// A file's whole content, byte for byte. An empty name, a name that names nothing (ENOENT,
// ENOTDIR) and a directory give the empty text. An existing file that cannot be read, one that
// is not an ordinary file, one of 2 GiB or more, or one that changes size while it is read
// raises FileError; so does every other failure to reach it (a name too long, a loop of links).
Text ReadWholeFile(const FileAt& file);
Text ReadWholeFile(const Text& name);

// Replaces the file by content without ever losing the old content: the content goes to a new
// file in the same directory, which takes the old file's permission bits (and owner and group
// where the process may) and its extended attributes, and then the old name in one rename.
// Given the reader that read the file, the rename happens only while the file still matches
// the reader's stamp (and a reader still open lends its descriptor for the attributes);
// otherwise the new file goes and the failure is "File changed during the run". Given a new
// file written ahead from that reader, it is the new file where the old file is still the one
// read, and content is written only where it cannot be.
// A link to a file replaces the link's target and keeps the link. A read-only file is never
// replaced. Any failure raises FileError and leaves the old file as it was, with no stray file.
void WriteWholeFile(const FileAt& file, const Text& content, const FileReader* read = nullptr,
                    NewFileAhead* ahead = nullptr);
void WriteWholeFile(const Text& name, const Text& content);

// A file read piece by piece, under the checks and failures of ReadWholeFile (which reads
// through it), for files too large to hold whole.
class FileReader {
  public:
    // Opens the file; raises what ReadWholeFile raises before it reads. A name that gives the
    // empty text without failing (empty, naming nothing, a directory) reads as no bytes.
    // `listedOrdinary`: a listing of its folder has just shown an ordinary file there, so it is
    // opened without a look at it by name first (a FIFO or device put in its place since is
    // opened without blocking and refused before any read, as any other file not ordinary).
    explicit FileReader(const FileAt& file, bool listedOrdinary = false);
    explicit FileReader(const Text& name) : FileReader(PathAt(name)) {}
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // The size the file had when it was opened.
    std::size_t Size() const { return size_; }
    // The file as it was opened; nothing when it reads as no bytes without being a file.
    const std::optional<FileStamp>& Stamp() const { return stamp_; }
    // The open file, -1 when it reads as no bytes without being a file, or once closed.
    int Descriptor() const { return fd_; }
    // Its owner, group and permission bits as opened; meaningful only where Stamp() is set.
    const struct stat& Status() const { return status_; }
    // Notes, while the file is open, whether it has extended attributes, so that a replacement
    // of a file that has none needs not open it again.
    void NoteAttributes();
    // Whether it has them, where noted.
    const std::optional<bool>& HasAttributes() const { return hasAttributes_; }
    // Closes the file after the last read; Size(), Stamp() and HasAttributes() stay.
    void Close();
    // The next bytes, at most n and never past Size(); 0 at the end.
    std::size_t ReadSome(char* into, std::size_t n);
    // Exactly n bytes from offset, without moving; raises when the file has become shorter.
    void ReadAt(std::size_t offset, char* into, std::size_t n);
    // After the last ReadSome: raises when the file did not end at Size().
    void Finish();
    // All of it, as ReadWholeFile gives it.
    Text ReadAll();
    // From now on ReadSome and ReadAt copy out of a memory mapping of the file, which costs a
    // fraction of reading it through the system. Where it cannot be mapped, nothing changes.
    void Map();

  private:
    void CopyOut(char* into, std::size_t offset, std::size_t n);
    Text name_;
    int fd_ = -1;
    std::optional<FileStamp> stamp_;
    struct stat status_ {};
    std::optional<bool> hasAttributes_;
    std::size_t size_ = 0;
    std::size_t done_ = 0;
    const char* map_ = nullptr;
};

// The new files that one run writes ahead of its commits. They hold room on the disk that the
// run alone would not hold yet, so where the disk is full the run takes it back.
class WritingAhead {
  public:
    WritingAhead() = default;
    WritingAhead(const WritingAhead&) = delete;
    WritingAhead& operator=(const WritingAhead&) = delete;
    // Writes no more ahead, waits for the writes under way, and frees the room of every new
    // file written ahead and not yet committed: each is then written at its commit instead.
    void Stop();

  private:
    friend class NewFileAhead;
    friend class FileReplacer;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::set<NewFileAhead*> files_;
    int writing_ = 0;
    bool stopped_ = false;
};

// A file's new content written before its commit, on any thread, into an unnamed file on the
// file system of the file (O_TMPFILE) that already has the old file's owner, group,
// permission bits and extended attributes: nothing shows in any folder until the commit links
// it under the temporary name and renames it over the file, so a kill leaves nothing of it.
class NewFileAhead {
  public:
    // Written from the open reader of the file (which must stay open until the commit);
    // nothing where that cannot be done or the run writes no more ahead (the commit then
    // writes the file itself). Its writeback begins at once, so that the rename need not
    // start it.
    static std::unique_ptr<NewFileAhead> Write(WritingAhead& run, const FileAt& file,
                                               const FileReader& read, const Text& content);
    NewFileAhead(const NewFileAhead&) = delete;
    NewFileAhead& operator=(const NewFileAhead&) = delete;
    ~NewFileAhead();

  private:
    friend class WritingAhead;
    friend class FileReplacer;
    NewFileAhead(WritingAhead& run, int fd, const FileStamp& of) : run_(run), fd_(fd), of_(of) {}
    WritingAhead& run_;
    int fd_;
    FileStamp of_;      // the old file it replaces, as read
    bool taken = false; // its room freed by WritingAhead::Stop
};

// A file replaced by content written piece by piece, with the guarantees and failures of
// WriteWholeFile (which writes through it). Nothing changes until Commit; when the replacer
// goes away uncommitted, its new file goes too.
class FileReplacer {
  public:
    // Checks the file and makes the new file beside it; raises as WriteWholeFile does. Given a
    // new file written ahead for this very file, it links that one under the temporary name
    // where it can (Ahead() then says so, and nothing more is written).
    explicit FileReplacer(const FileAt& file, const FileReader* read = nullptr,
                          NewFileAhead* ahead = nullptr);
    bool Ahead() const { return ahead_; }
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;
    ~FileReplacer();

    void Write(const char* data, std::size_t n);
    // Gives the new file the old one's permission bits, owner, attributes and its name.
    void Commit();

  private:
    [[noreturn]] void Fail(int code, const char* reason = nullptr);
    void Flush();
    void TakeOverOldFile();
    bool HasAttributesUnread() const;
    Text name_, target_, temp_;
    FolderHandle folder_; // the folder of target_ and temp_
    std::optional<FileStamp> read_;
    int readFd_ = -1; // the old file as it was read, while its reader lives
    std::optional<bool> readHasAttributes_;
    struct stat old_ {
    }, written_{};
    bool LinkAhead(NewFileAhead& ahead);
    bool exists_ = false;
    bool committed_ = false;
    bool ahead_ = false; // the content is a new file written ahead, linked as temp_
    int fd_ = -1;
    std::size_t total_ = 0;
    Text buffer_;
};

// Appends text to the file in one write; never reads or rewrites it. A missing file is made
// only when the whole text is written: a failure leaves the folder as it was, or the file at
// its old length.
void AppendToFile(const FileAt& file, const Text& text);
void AppendToFile(const Text& name, const Text& text);

// Moves the file from to the name to (in the same run's folder); never overwrites an existing
// file. A change of letter case alone works also on case-insensitive file systems. A directory
// is never moved. Raises FileError on failure.
void RenameFile(const FileAt& from, const FileAt& to);
void RenameFile(const Text& oldPath, const Text& newPath);

// Whether two names are the same but for the case of ASCII letters: the case that every file
// system that ignores case folds.
bool SameNameButCase(const Text& a, const Text& b);

// The prefix of the temporary file that a replacement writes beside the file it replaces:
// "." + "<name>" + TempMarker + six random characters, the name cut to TempNameKept bytes so
// that the whole always fits in NAME_MAX.
inline constexpr const char* TempMarker = ".strovix-";
inline constexpr std::size_t TempNameKept = 200;

} // namespace strovix
