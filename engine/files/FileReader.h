// Reading a file, whole or piece by piece, with the stamp that tells later whether it is still
// the file that was read.
//
// Threads: any thread may read through a reader of its own, and several threads may read at
// once, also from memory mappings (Map): the guard that turns a mapped file cut short into a
// failure is safe on every thread (FileReader.cpp says how). One reader serves one thread at a
// time.
#pragma once

#include <cstddef>
#include <optional>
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

// The file at path as a FileReader would open it now (a link followed); nothing where the
// path names no file, names a directory or cannot be reached.
std::optional<FileStamp> StampOf(const Text& path);

// A file's whole content, byte for byte. An empty name, a name that names nothing (ENOENT,
// ENOTDIR) and a directory give the empty text. An existing file that cannot be read, one that
// is not an ordinary file, one of 2 GiB or more, or one that changes size while it is read
// raises FileError; so does every other failure to reach it (a name too long, a loop of links).
Text ReadWholeFile(const FileAt& file);
Text ReadWholeFile(const Text& name);

// A file read piece by piece, under the checks and failures of ReadWholeFile (which reads
// through it), for files too large to hold whole.
class FileReader {
  public:
    // Opens the file; raises what ReadWholeFile raises before it reads. A name that gives the
    // empty text without failing (empty, naming nothing, a directory) reads as no bytes.
    // Where others than the user and root may change the file's folder, the file is checked
    // on a descriptor that opens nothing and then that very file is opened, so a FIFO, device
    // or socket is never opened, not even one put in its place meanwhile; links are followed
    // under the link rule (LinkRule.h). `listedOrdinary`: a listing of its folder has just
    // shown a regular file there; in a folder that only the user and root can change it is
    // then opened without a look by name first.
    explicit FileReader(const FileAt& file, bool listedOrdinary = false);
    explicit FileReader(const Text& name) : FileReader(PathAt(name)) {}
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Whether it reads as no bytes because its name named nothing (ENOENT, ENOTDIR).
    bool NamedNothing() const { return namedNothing_; }
    // The size the file had when it was opened.
    std::size_t Size() const { return size_; }
    // The file as it was opened; nothing when it reads as no bytes without being a file.
    const std::optional<FileStamp>& Stamp() const { return stamp_; }
    // From now on the file as read is stamp: its status after a change the run made to it
    // itself (a journal's hard link of it changes its ctime), its content unchanged.
    void Restamp(const FileStamp& stamp) { stamp_ = stamp; }
    // The open file, -1 when it reads as no bytes without being a file, or once closed.
    int Descriptor() const { return fd_; }
    // Hands the open file over to the caller, who closes it; the reader then holds none.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Whether the file was opened by its own name in the folder given, no link followed.
    bool OpenedByName() const { return byName_; }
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
    // Reads on into text, grown as needed, until a read meets the end; gives the bytes held.
    std::size_t ReadToTheEnd(Text& text, std::size_t done);
    Text name_;
    int fd_ = -1;
    std::optional<FileStamp> stamp_;
    struct stat status_ {};
    std::optional<bool> hasAttributes_;
    std::size_t size_ = 0;
    std::size_t done_ = 0;
    bool namedNothing_ = false;
    bool byName_ = false;
    const char* map_ = nullptr;
};

// Whether the file names, as a reader would open it now, the file a worker read (`read`: its stamp,
// none where it read as no bytes); false where that cannot be told. The run's thread asks it
// when it takes the file, so that a file changed since (by another process, or by an entry
// before it) is read again there, in its turn.
bool StillTheFileRead(const FileAt& file, const std::optional<FileStamp>& read);

} // namespace strovix
