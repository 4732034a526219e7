// The journal of strovix-cli's real runs (replace and rename): for each run, what every changed
// file was and what the run made of it, so that `undo` can put it back and `runs` can list it.
// One folder per run under $XDG_STATE_HOME/strovix/runs/: "head" (kind, time, command line),
// "index" (one line a file, written before the rename that makes it true, saying how its old
// file was kept: L a hard link, F a reflink, C a copy), the old files by their number, and the
// markers "end", "undone" and "broken".
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "FileReplacer.h"
#include "FolderHandle.h"
#include "Folders.h"
#include "Options.h"
#include "Text.h"

namespace strovix::cli {

// The byte escape of the journal's lines: every byte up to a space, DEL and "%" as %XX.
Text EscapeField(const Text& raw);
Text UnescapeField(const Text& field);

// The runs folder opened by descriptors, each part below the state folder with O_NOFOLLOW and
// made with mode 0700 where missing; -1 with the reason in why where it is refused (not the
// running user's own, open to others, a link) or cannot be reached.
int OpenRunsFolder(bool make, Text& why);

// A file's record of a replace run.
struct ReplacedRecord {
    int number = 0;
    dev_t device = 0; // the new file the run wrote
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::uint64_t hash = 0;
    mode_t mode = 0; // the old file's
    uid_t owner = 0;
    gid_t group = 0;
    off_t oldSize = 0;
    timespec oldModified{};
    Text path;  // the file itself (its links followed), absolute
    Text shown; // as the run reached it
};
// A file's record of a rename run.
struct RenamedRecord {
    int number = 0;
    dev_t device = 0;
    ino_t inode = 0;
    Text from, to; // absolute
};

// One run of the journal as `runs` and `undo` see it.
struct JournalEntry {
    int number = 0;
    Text kind; // "replace", "rename"
    std::int64_t time = 0;
    std::vector<Text> command;
    bool finished = false, undone = false, broken = false;
    std::size_t files = 0;
    std::uint64_t bytes = 0; // the old files' bytes kept
};

// The runs of the journal, oldest first; an entry without its head is left out.
std::vector<JournalEntry> ListJournal(int runs);
// The records of a run, in the order the run wrote them; false where its index cannot be read.
bool ReadRecords(int entry, std::vector<ReplacedRecord>& replaced,
                 std::vector<RenamedRecord>& renamed);
// Removes a run's folder and everything in it.
bool ForgetRun(int runs, int number);
// Copies the bytes of the file open at from into to: a reflink (FICLONE) where the file system
// shares blocks (cloned then says so), else the kernel's copy, else read and write. false with
// errno on a failure.
bool CopyFileBytes(int from, int to, bool* cloned = nullptr);
// The 64-bit xxHash (XXH3) of the file open at fd, read from its start; false on a failure.
bool HashFile(int fd, std::uint64_t& hash);

// The journal of the run under way. Each failure to keep it (a full disk, an unwritable state
// folder, the limit passed) is said once, the run's entry is marked broken and the run goes on.
// The old files of a replace are kept on the workers that write the new files ahead
// (KeepAhead), else on the run's thread just before the rename; either way each file's line is
// written on the run's thread before the rename that makes it true.
class RunJournal : public ReplacementWatch {
  public:
    // Starts the entry of a real replace or rename run; nothing where the options want none or
    // the journal cannot be kept, which it then said: a replace whose files (oldBytes, their
    // sizes added up) would alone pass the limit keeps none. Drops the oldest runs beyond the
    // last 20.
    static std::unique_ptr<RunJournal> Start(const CliOptions& options, int argc, char** argv,
                                             std::uint64_t oldBytes);
    ~RunJournal() override;

    std::unique_ptr<KeptAhead> KeepAhead(const Text& shown, int old, const struct stat& st,
                                         const Text& content) noexcept override;
    void BeforeRename(const Text& shown, int folder, const Text& name, const struct stat& old,
                      const Text& temp, int written, KeptAhead* kept) noexcept override;
    // Before a rename run moves a file.
    void Renaming(const FileAt& from, const FileAt& to) noexcept;
    // Whether this is a replace run's journal, which watches the replacements.
    bool Replaces() const { return replaces_; }
    // Ends the entry (its totals, the index on disk) and drops the oldest runs past the limit.
    void Finish() noexcept;

  private:
    void DropOldestPastTheLimit();
    class Kept;
    RunJournal() = default;
    // On any thread: no more old files are kept, for the reason first given (an errno's, or
    // a text).
    void Fail(const Text& why) noexcept;
    void Fail(int code) noexcept;
    // On the run's thread, once failed: says so once, marks the entry broken and gives the
    // room of the old files recorded back (the others go with what kept them).
    void GiveUp() noexcept;
    bool Keep(int folder, const Text& name, const struct stat& old, int number, char& how);
    bool CopyOld(int from, const Text& kept, char& how) noexcept;
    void Drop(int number) noexcept;
    bool Append(const Text& line) noexcept;
    Text FolderPath(int folder);
    // Takes an old run out of the list; RemoveForgotten then removes its files.
    void Forget(int number) noexcept;
    void RemoveForgotten() noexcept;
    std::thread remover_;
    std::function<void()> removeAfter_;
    // Below this many open files the process may hold, the journal's own work waits for the
    // run's end rather than taking descriptors beside it.
    static constexpr rlim_t FewDescriptors = 1024;
    int runs_ = -1, entry_ = -1, index_ = -1;
    int number_ = 0;
    int records_ = 0;
    std::uint64_t limit_ = 0, kept_ = 0;
    std::atomic<bool> failed_{false};
    std::atomic<int> names_{0}; // the numbers the old files are kept by, taken so far
    std::mutex mutex_;          // over why_, whyCode_ and keptAhead_
    Text why_;
    int whyCode_ = 0;
    std::set<std::pair<dev_t, ino_t>> keptAhead_; // the old files the workers kept
    bool gaveUp_ = false;
    std::vector<int> recorded_; // the old files the index names
    bool replaces_ = false;
    // The last folder's path, by its descriptor and what it is.
    int pathFd_ = -1;
    dev_t pathDevice_ = 0;
    ino_t pathInode_ = 0;
    Text path_;
};

// Whether the options (and the environment) want a journal of a real run.
bool JournalWanted(const CliOptions& options);

// The sizes of the files the entries name (links followed), added up; a file that cannot be
// reached counts nothing.
// Entries marked in `leftOut` (where it has them) count nothing.
std::uint64_t SizeOfFiles(const Text& directory, const PathList& entries,
                          const std::vector<bool>& leftOut = {});

// The journal's limit of old bytes kept: --journal-limit, else $STROVIX_JOURNAL_LIMIT, else
// 2 GiB. A size is a number with an optional K, M, G or T (powers of 1024); false where not.
bool ParseSize(const Text& text, std::uint64_t& bytes);

} // namespace strovix::cli
