// Replacing a file by new content without ever losing the old: the new file beside it, which
// takes over the old file's owner, group, permission bits and attributes, the check that the
// old file is still the one read, and the rename over it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "FileReader.h"
#include "FolderHandle.h"
#include "TemporaryNames.h"
#include "Text.h"

namespace strovix {

class NewFileAhead;
class KeptAhead;

// What a replacement given the reader does where the name no longer holds the file read when
// it comes to it: fails the file as changed during the run, or raises NotTheFileRead before
// it has made anything, for a caller that then does the file again from a fresh read (the
// look at the name that tells is the one the replacement makes anyway).
enum class IfNotAsRead { Fail, Tell };
struct NotTheFileRead {};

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
                    NewFileAhead* ahead = nullptr, IfNotAsRead ifNot = IfNotAsRead::Fail);
void WriteWholeFile(const Text& name, const Text& content);

// A file replaced by content written piece by piece, with the guarantees and failures of
// WriteWholeFile (which writes through it). Nothing changes until Commit; when the replacer
// goes away uncommitted, its new file goes too.
class FileReplacer {
  public:
    // Checks the file and makes the new file beside it; raises as WriteWholeFile does. Given a
    // new file written ahead for this very file, it links that one under the temporary name
    // where it can (Ahead() then says so, and nothing more is written).
    explicit FileReplacer(const FileAt& file, const FileReader* read = nullptr,
                          NewFileAhead* ahead = nullptr, IfNotAsRead ifNot = IfNotAsRead::Fail);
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
    void Rename();
    bool HasAttributesUnread() const;
    Text name_, target_, temp_;
    FolderHandle folder_;  // the folder of target_ and temp_
    NamedTemporary named_; // temp_, for a signal to remove
    std::optional<FileStamp> read_;
    int readFd_ = -1; // the old file as it was read, while its reader lives
    std::optional<bool> readHasAttributes_;
    struct stat old_ {
    }, written_{};
    bool LinkAhead(NewFileAhead& ahead);
    bool exists_ = false;
    bool committed_ = false;
    bool ahead_ = false;        // the content is a new file written ahead, linked as temp_
    int aheadFd_ = -1;          // that file's descriptor, its writer's
    KeptAhead* kept_ = nullptr; // what the watch kept of the old file as the new one was written
    int fd_ = -1;
    std::size_t total_ = 0;
    Text buffer_;
};

// What a watch kept of an old file on the worker that wrote the file's new content ahead; it
// goes with that new file to the file's commit, and is dropped with it where no commit comes.
class KeptAhead {
  public:
    virtual ~KeptAhead() = default;
};

// Told of each existing file that a replacement is about to take the name of, on the thread
// that commits it, after the last check and just before the rename: a journal keeps the old file
// there (a hard link of it, or a copy) while its name still holds it. The new file is temp in
// the same folder, complete, and written is a descriptor of it open for reading where the
// replacement has one (-1 otherwise); kept is what KeepAhead kept of this file (nullptr: none).
// Must not throw; what it cannot keep is its own concern.
class ReplacementWatch {
  public:
    virtual ~ReplacementWatch() = default;
    // On the worker that has written a file's new content ahead (NewFileAhead), with the old
    // file open at old as it was read (st) and the new content: the watch may keep the old
    // file there, off the committing thread and before the checks of the commit. What it
    // returns comes back to BeforeRename at that file's commit. Where keeping it changes the
    // old file's status (a hard link changes its ctime), the file as read is the one after.
    virtual std::unique_ptr<KeptAhead> KeepAhead(const Text& /*shown*/, int /*old*/,
                                                 const struct stat& /*st*/,
                                                 const Text& /*content*/) noexcept {
        return nullptr;
    }
    virtual void BeforeRename(const Text& shown, int folder, const Text& name,
                              const struct stat& old, const Text& temp, int written,
                              KeptAhead* kept) noexcept = 0;
};

// Sets the process's one watch of replacements (nullptr: none, the default); set while no run
// is under way.
void WatchReplacements(ReplacementWatch* watch);
// The watch set, nullptr where none.
ReplacementWatch* WatchingReplacements();

// The prefix of the temporary file that a replacement writes beside the file it replaces:
// "." + "<name>" + TempMarker + six random characters, the name cut to TempNameKept bytes so
// that the whole always fits in NAME_MAX.
inline constexpr const char* TempMarker = ".strovix-";
inline constexpr std::size_t TempNameKept = 200;

} // namespace strovix
