// Writing ahead: a file's new content written on a worker before its commit, into an unnamed
// file that holds room on the disk until the commit links it or the run takes the room back.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "FileReader.h"
#include "FileReplacer.h"
#include "FolderHandle.h"
#include "Text.h"

namespace strovix {

class NewFileAhead;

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
    // start it. The replacements' watch then keeps the old file here (KeepAhead), where it
    // has not changed since it was read; where keeping it changed its status (a hard link
    // changes the ctime), the reader's stamp becomes the one after, so that the commit's
    // checks take the watch's change for none, and any other change for one.
    static std::unique_ptr<NewFileAhead> Write(WritingAhead& run, const FileAt& file,
                                               FileReader& read, const Text& content);
    NewFileAhead(const NewFileAhead&) = delete;
    NewFileAhead& operator=(const NewFileAhead&) = delete;
    ~NewFileAhead();

    // Takes the new file over for the commit of the file as it is now (file: its stamp, just
    // checked): false where it was written for another state of the file, or where the run has
    // taken its room back. Once taken, the run no longer frees it: it is to be linked into the
    // folder, or its room freed with FreeRoom.
    bool Claim(const FileStamp& file);
    // The unnamed file, open for writing.
    int Descriptor() const { return fd_; }
    // Gives its room back, where a new file taken over cannot be linked after all.
    void FreeRoom();
    // Whether the user may write the old file, asked of its descriptor as it was read: true
    // only for the file in that state (now, its stamp), whose mode, owner and ACL a change
    // would have stamped anew.
    bool WritableAs(const FileStamp& now) const { return writable_ && of_ == now; }
    // What the watch kept of the old file as this one was written; nullptr where nothing.
    KeptAhead* Kept() const { return kept_.get(); }

  private:
    friend class WritingAhead;
    NewFileAhead(WritingAhead& run, int fd, const FileStamp& of) : run_(run), fd_(fd), of_(of) {}
    WritingAhead& run_;
    int fd_;
    FileStamp of_; // the old file it replaces, as read
    std::unique_ptr<KeptAhead> kept_;
    bool taken = false; // its room freed by WritingAhead::Stop
    bool writable_ = false;
};

} // namespace strovix
