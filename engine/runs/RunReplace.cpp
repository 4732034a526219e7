// The content replacement run: it reads the window once, then loops over the files and
// reports; each file's replacement is FileReplace's.
#include "RunReplace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "EntryFolders.h"
#include "FileError.h"
#include "FileReplace.h"
#include "FileRoutines.h"
#include "Paths.h"
#include "ReadAhead.h"
#include "RunOptions.h"
#include "Workers.h"

namespace strovix {
namespace {

// The files this run has replaced, as they were read, each with the number of replacements
// made before it. A worker's read of such a file may be older than the replacement; its stamp
// alone could not tell, as a new file can take a freed inode within the same clock tick.
class Writes {
  public:
    // Replacements finished so far; workers take it before they open a file.
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }
    // Whether the file was replaced by this run at or after replacement `since`.
    bool Since(const FileStamp& read, std::size_t since) const {
        const auto it = at_.find({read.device, read.inode});
        return it != at_.end() && it->second >= since;
    }
    // Commits the file's new text, marking the file first and counting the replacement after
    // it, whatever the outcome.
    void Commit(FileReplacement& file, const FileAt* at = nullptr,
                IfNotAsRead ifNot = IfNotAsRead::Fail) {
        if (file.Stamp()) at_[{file.Stamp()->device, file.Stamp()->inode}] = Count();
        struct Counted {
            std::atomic<std::size_t>& count;
            ~Counted() { count.fetch_add(1, std::memory_order_release); }
        } counted{count_};
        file.Commit(at, ifNot);
    }

  private:
    std::map<std::pair<dev_t, ino_t>, std::size_t> at_;
    std::atomic<std::size_t> count_{0};
};

// How the run treats each file: whether it keeps both texts of a change, whether it writes, and
// whether a file it leaves as it was stands as read at its own moment (FilesReadInAnyOrder).
struct FileWay {
    bool keepTexts = false;
    bool dry = false; // computed, never written
    bool anyOrder = false;
};

// A file of the list as the workers take it, and whether its folder's listing has just shown
// it as an ordinary file (FileListItemListed): it is then opened without a look by name.
struct Job {
    FileAt at;
    bool listed = false;
};

// A file at its turn on the run's thread: its entry, the file as the run reaches it, and the
// folder it is reached from, where the run opened one for it, held until its turn is over.
struct InFlight {
    Text entry;
    FileAt at;
    HeldFolder folder;
};

// Work that a worker with a descriptor table of its own hands to a thread of the process's
// table, and waits for: a changed file's old descriptor held open and its new file written
// ahead go over to the run's thread for the commit, so they must be opened in its table.
class InProcessTable {
  public:
    explicit InProcessTable(unsigned threads)
        : calls_(threads, threads, [](Call* const& call) { call->Serve(); }) {}

    unsigned Threads() const { return static_cast<unsigned>(calls_.Threads()); }

    // Runs work there and waits for its end; false, with nothing run, where no thread took it.
    bool Run(const std::function<void()>& work) {
        Call call(work);
        Call* handed = &call;
        if (!calls_.Hand(std::move(handed))) return false;
        std::unique_lock<std::mutex> lock(call.mutex);
        call.ended.wait(lock, [&call] { return call.done; });
        return true;
    }

  private:
    struct Call {
        explicit Call(const std::function<void()>& w) : work(w) {}
        void Serve() {
            try {
                work();
            } catch (...) {
                // The work keeps its own failures: its result tells the run what to do.
            }
            // Told under the lock: the caller, who owns this, goes on only once it is let go.
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            ended.notify_one();
        }
        const std::function<void()>& work;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    WorkQueue<Call*> calls_;
};

// One file's replacement on the run's thread, as the sequential run makes it.
FileOutcome ReplaceHere(const FileAt& at, const Replacement& replacement, Writes& writes,
                        FileWay way) {
    FileReplacement file(at, replacement);
    if (way.keepTexts) file.KeepTexts();
    const FileOutcome& outcome = file.Compute(way.dry ? Writing::None : Writing::Prepare);
    if (outcome.changed && !way.dry) writes.Commit(file);
    return outcome;
}

// What a worker made of one file. By default the run's thread does the file itself: a large
// file, and any file the worker could not prepare, whose failure the run then meets itself.
struct Prepared {
    bool ready = false;
    bool inProcessTable = false; // changed: to be prepared again in the process's table
    FileOutcome outcome;
    std::unique_ptr<FileReplacement> file; // a changed file, its new text waiting for the commit
    std::optional<FileStamp> stamp;        // the file as read; none where it read as no bytes
    std::size_t writesBefore = 0;
};

// `table`: the worker's. In a table of its own it only computes, and a file that changes is
// marked to be prepared again in the process's table.
Prepared Prepare(const Job& job, const Replacement& replacement, const Writes& writes,
                 WritingAhead& writing, ReadAheadBudget& budget, FileWay way,
                 DescriptorTable table) {
    Prepared done;
    done.writesBefore = writes.Count();
    try {
        auto file = std::make_unique<FileReplacement>(job.at, replacement, Pieces(), job.listed);
        // Large files stay on the run's thread: their new text goes to a new file as it is made.
        if (file->Size() >= Pieces().from) return Prepared();
        budget.Hold(file->Size());
        const bool write = !way.dry && table == DescriptorTable::Shared;
        if (write) file->HoldOldFile(writing);
        if (way.keepTexts) file->KeepTexts();
        done.outcome = file->Compute(write ? Writing::Prepare : Writing::None);
        // After Compute: a journal that kept the old file there made its ctime part of the read.
        done.stamp = file->Stamp();
        if (file->InPieces()) return Prepared();
        if (done.outcome.changed && !way.dry && !write) {
            budget.Settle(0);
            Prepared again;
            again.inProcessTable = true;
            return again;
        }
        // Kept texts stay held until the file's turn, and so does a new text to write.
        const std::size_t texts = done.outcome.texts ? done.outcome.newSize + file->Size()
                                  : done.outcome.changed && !way.dry ? done.outcome.newSize
                                                                     : 0;
        budget.Settle(texts);
        if (done.outcome.changed && !way.dry) done.file = std::move(file);
        done.ready = true;
    } catch (...) {
        return Prepared();
    }
    return done;
}

// More files in flight, taken several at once where many wait: a file left as it was costs a
// worker less than a meeting under their lock, and with 256 files taken one by one the
// workers waited for each other and for the run's thread (100,000 small files on a tmpfs:
// 0.18 s, against 0.12 s so). A changed file holds its old descriptor and its new file until
// its commit: within the descriptors the workers may hold, as before.
ReadAheadLimits ContentLimits() {
    ReadAheadLimits limits = RunReadAheadLimits();
    limits.files = std::min<std::size_t>(2048, DescriptorsForWorkers());
    limits.claim = 8;
    return limits;
}

// The old files the run replaced, let go of on threads of their own. A file replaced while a
// descriptor of the old one is still open is freed only when that descriptor closes: on ext4
// that freeing (blocks, journal, discard) costs several times the rename itself, and the run's
// thread need not wait for it.
// They go over in batches: handed one by one, each woke a freeing thread, and those wakes
// cost the run's thread more than its commits where every file changes (20,000 files on a
// tmpfs). At most `files` are held, in the queue and in the batch being gathered.
class Released {
  public:
    Released(std::size_t files, unsigned threads)
        : batch_(std::clamp<std::size_t>(files / 16, 1, 16)),
          queue_(std::max<std::size_t>(files / batch_, 2) - 1, threads,
                 [](Batch& batch) { batch.clear(); }) {}
    ~Released() { Drain(); }
    void LetGo(std::unique_ptr<FileReplacement> file) {
        if (!file) return;
        try {
            gathered_.push_back(std::move(file));
        } catch (const std::bad_alloc&) {
            file.reset();
        }
        if (gathered_.size() >= batch_) Hand();
    }
    // Every file let go of freed.
    void Drain() {
        Hand();
        queue_.Drain();
    }

  private:
    using Batch = std::vector<std::unique_ptr<FileReplacement>>;
    void Hand() {
        if (gathered_.empty()) return;
        Batch batch;
        batch.swap(gathered_);
        if (!queue_.Hand(std::move(batch))) batch.clear();
    }
    std::size_t batch_;
    Batch gathered_;
    WorkQueue<Batch> queue_;
};

void LetGo(Released& released, std::unique_ptr<FileReplacement> file) {
    released.LetGo(std::move(file));
}

bool DiskFull(int code) {
    return code == ENOSPC || code == EDQUOT;
}

// Writes through fn. The old files replaced before may still be waiting to be freed, and new
// files written ahead for files after this one hold room: where the disk is full, both give
// their room back (and nothing more is written ahead) and fn is tried once more, so that it
// meets the space the run alone would have left it. Freeing may have been under way when the write
// failed, so fn is tried again whatever is left to free; a disk full all the same fails the same
// way.
template <class Fn> auto WithRoomOfOldFiles(Released& released, WritingAhead& writing, Fn fn) {
    try {
        return fn();
    } catch (const FileError& e) {
        if (!DiskFull(e.ErrorCode())) throw;
        released.Drain();
        writing.Stop();
        return fn();
    }
}

// Takes a prepared file back in list order: its outcome, committing it where it changed, or
// the file done again here where it is not the one read or could not be prepared. A changed
// file is reached from the folder `folders` holds for the files after one another in it.
FileOutcome CommitInOrder(Prepared prepared, InFlight& inFlight, const Replacement& replacement,
                          Writes& writes, Released& released, WritingAhead& writing, FileWay way,
                          EntryFolders& folders) {
    const FileAt& at = inFlight.at;
    const auto again = [&] {
        return WithRoomOfOldFiles(released, writing,
                                  [&] { return ReplaceHere(at, replacement, writes, way); });
    };
    const bool commits = prepared.ready && prepared.outcome.changed && !way.dry;
    if (prepared.ready && prepared.stamp && writes.Since(*prepared.stamp, prepared.writesBefore))
        return again();
    // A file left as it was needs no second look where each file may stand as read at its own
    // moment; the run's own replacements since its read are still caught by the list of them.
    // A file to commit is looked at once, by the commit's own look at its name before anything
    // is made: where that finds another file, it is done again here.
    const bool asRead = way.anyOrder && prepared.ready && !prepared.outcome.changed;
    const bool looksItself = commits && prepared.stamp;
    if (!prepared.ready || (!asRead && !looksItself && !StillTheFileRead(at, prepared.stamp)))
        return again();
    if (commits) {
        FileAt reached = at;
        try {
            folders.Reach(reached, inFlight.folder);
        } catch (const std::bad_alloc&) {
            reached = at; // its folder opened for it alone
        }
        try {
            WithRoomOfOldFiles(released, writing, [&] {
                writes.Commit(*prepared.file, &reached,
                              looksItself ? IfNotAsRead::Tell : IfNotAsRead::Fail);
            });
        } catch (const NotTheFileRead&) {
            prepared.file.reset();
            return again();
        }
        LetGo(released, std::move(prepared.file));
    }
    return prepared.outcome;
}

} // namespace

void RunReplace(RunWindow& window) {
    RunSteps steps;
    RunReplaceWith(window, steps);
}

void RunReplaceWith(RunWindow& window, RunSteps& steps, EarlyReads* early) {
    RunOpening run = OpenReplacingRun(window, RunKind::Content, early ? early->Sought() : nullptr);
    const int count = run.count;
    const RunOptions& options = run.options;
    // What was read early was read for the replacement the run applies, or is of no use.
    if (early && (!window.FilesReadInAnyOrder() || !early->Sought() ||
                  !SeekAlike(*early->Sought(), options.replacement)))
        early = nullptr;
    // A bit a file: whether the early reads found nothing in it. Taken whole before the run
    // begins, so that their folder is closed before the run counts what descriptors it has.
    std::vector<bool> foundNothing;
    if (early) {
        foundNothing.resize(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k)
            foundNothing[static_cast<std::size_t>(k)] =
                early->FoundNothing(static_cast<std::size_t>(k));
        early->LetGoOfFolder();
    }
    auto asRead = [&foundNothing](int entry) {
        return !foundNothing.empty() && foundNothing[static_cast<std::size_t>(entry)];
    };
    const FolderHandle& folder = run.folder;
    window.SetLblProgressCaption("Progress:");

    Text report = "\r\n-------------";
    // The header shows the two texts in their places whatever "Reverse" says.
    const Text header = window.ReplTypeChecked() ? "Table \"" + window.TablePathText() + "\" used:"
                                                 : "From \"" + window.rFromText() + "\" to \"" +
                                                       window.rToText() + "\":";
    window.RunBegins({RunKind::Content, options, count, header});
    report += "\r\n" + header;
    report += "\r\n";
    const FileWay way{window.WantsTexts(), !steps.Writes(), window.FilesReadInAnyOrder()};

    // The workers read and compute ahead; everything else stays here, in list order.
    Writes writes;
    const Replacement& replacement = options.replacement;
    // Outlives the workers' results and the files let go, which may hold new files of it.
    WritingAhead writing;
    // A caller's own step is called for each file, on this thread.
    // Only the files the early reads left to the run need workers: none where at most one is.
    const int toRead =
        count - static_cast<int>(std::count(foundNothing.begin(), foundNothing.end(), true));
    const unsigned threads = toRead > 1 && steps.ReplacesAsTheEngine() ? ReadAheadThreads() : 0;
    // Workers that read in tables of their own leave the process's table's lock to the files
    // that change, which threads of that table prepare again for the commit. Outlives the
    // workers, which wait for it.
    std::optional<InProcessTable> processTable;
    if (threads > 1 && OwnDescriptorTables()) {
        processTable.emplace(std::min<unsigned>(threads, static_cast<unsigned>(toRead)));
        if (processTable->Threads() == 0) processTable.reset();
    }
    const DescriptorTable table = processTable ? DescriptorTable::Own : DescriptorTable::Shared;
    // A walk's files come folder by folder: the run alone opens each folder once for its files,
    // not once for each. Outlives the files that reach files from them.
    EntryFolders entryFolders;
    std::deque<InFlight> handedIn;
    std::optional<ReadAhead<Job, Prepared>> ahead;
    std::optional<Released> released;
    if (threads > 1) {
        ahead.emplace(
            std::min<unsigned>(threads, static_cast<unsigned>(toRead)), ContentLimits(),
            [&](const Job& job, ReadAheadBudget& budget) {
                // A walk's files come folder by folder: a worker of its own table opens each
                // folder once for its files, not once for each. A file that changes is prepared
                // again below as named, as its descriptors go over to the run's thread.
                Prepared done = Prepare(Job{InOwnFolder(job.at), job.listed}, replacement, writes,
                                        writing, budget, way, table);
                if (done.inProcessTable && !processTable->Run([&] {
                        done = Prepare(job, replacement, writes, writing, budget, way,
                                       DescriptorTable::Shared);
                    }))
                    return Prepared();
                return done;
            },
            ReadAhead<Job, Prepared>::CheckFunction(), table);
        if (ahead->Workers() == 0) {
            ahead.reset();
        } else {
            // Old files held open, each with its new file's descriptor: within the descriptors
            // the read-ahead leaves free. Freeing a file can cost more than its commit, so more
            // than one thread frees them.
            released.emplace(std::max<std::size_t>(RunReadAheadLimits().files / 4, 1),
                             static_cast<unsigned>(std::max<std::size_t>(ahead->Workers() / 2, 1)));
        }
    }
    int listed = 0; // entries read from the list so far

    int changed = 0;
    for (int i = 1; i <= count; ++i) {
        window.SetPBPosition(i);
        // Found with nothing to replace: unchanged, as the run's own read would find it.
        if (asRead(i - 1)) {
            listed = std::max(listed, i);
            continue;
        }
        // Before the prepared file, which may reach its file from the folder held here.
        std::optional<InFlight> inFlight;
        std::optional<Prepared> prepared;
        if (ahead) {
            try {
                while (listed < count && ahead->HasRoom()) {
                    if (asRead(listed)) {
                        ++listed;
                        continue;
                    }
                    Text next = window.FileListItem(listed);
                    FileAt at = EntryAt(folder, next,
                                        EntryPath(options.directory, next, options.separators));
                    ahead->Add(Job{at, window.FileListItemListed(listed)});
                    handedIn.push_back({std::move(next), std::move(at), HeldFolder()});
                    ++listed;
                }
                inFlight = std::move(handedIn.front());
                handedIn.pop_front();
                prepared.emplace(ahead->Take());
            } catch (const std::bad_alloc&) {
                // Short of memory before this file was touched: the workers give back what
                // they hold, and this file and the rest are done here, as by the run alone.
                ahead.reset();
                handedIn.clear();
                inFlight.reset();
            }
        }
        if (!prepared) {
            inFlight.emplace();
            inFlight->entry = window.FileListItem(i - 1);
            inFlight->at =
                EntryAt(folder, inFlight->entry,
                        EntryPath(options.directory, inFlight->entry, options.separators));
            // Alone, the run opens each folder of path entries once for its files; beside the
            // workers it leaves that to them and opens nothing more on its own path.
            try {
                if (!ahead) entryFolders.Reach(inFlight->at, inFlight->folder);
            } catch (const std::bad_alloc&) {
                // Left as it was: the file opens its folder itself.
            }
        }
        const Text& entry = inFlight->entry;
        const Text path = EntryPath(options.directory, entry, options.separators);
        const FileAt& file = inFlight->at;
        std::optional<FileOutcome> outcome;
        // The run's own thread does the file as the engine does, or hands it to the caller's step.
        const bool itself = !steps.ReplacesAsTheEngine() || steps.DoesItself(file);
        auto here = [&] {
            return itself ? steps.ReplaceFile(file, replacement)
                          : ReplaceHere(file, replacement, writes, way);
        };
        // A failure leaves the old file as it was, so a file the workers' run could not do for
        // want of memory is done once more, here alone, once the workers have let theirs go.
        auto alone = [&] {
            ahead.reset();
            handedIn.clear();
            return here();
        };
        try {
            // Written first: a file whose rewrite failed is never listed as changed.
            try {
                outcome = prepared && !itself
                              ? CommitInOrder(std::move(*prepared), *inFlight, replacement, writes,
                                              *released, writing, way, entryFolders)
                              : here();
            } catch (const FileError& e) {
                if (!ahead || e.ErrorCode() != ENOMEM) throw;
                outcome = alone();
            } catch (const std::bad_alloc&) {
                if (!ahead) throw;
                outcome = alone();
            }
        } catch (const FileError& e) {
            window.FileFailed({i - 1, e});
            report += "\r\n";
            report += e.what();
        } catch (const std::bad_alloc&) {
            const FileError e("process", path, Text(), ENOMEM, "Not enough memory");
            window.FileFailed({i - 1, e});
            report += "\r\n";
            report += e.what();
        }
        if (outcome && outcome->changed) {
            FileChange change{i - 1, path};
            change.replacements = outcome->replacements;
            change.texts = outcome->texts.get();
            window.FileChanged(change);
            report += "\r\n" + path;
            ++changed;
        }
    }

    // Every old file freed before the run reports its end, and before "Result.txt" needs room.
    if (released) released->Drain();
    window.SetLblProgressCaption("Completed %)");
    run.guard.Release();
    window.RunEnded({RunKind::Content, count, changed});
    if (window.SaveLogChecked()) {
        // Appended, never read and rewritten, so its earlier content cannot be lost.
        try {
            AppendToFile(window.ResultFilePath(), "\r\n" + report);
        } catch (const FileError& e) {
            window.FileFailed({-1, e});
        }
    }
}

} // namespace strovix
