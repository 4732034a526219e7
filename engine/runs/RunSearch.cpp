// The search run.
#include "RunSearch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "FileError.h"
#include "FileRoutines.h"
#include "NameWatch.h"
#include "Paths.h"
#include "ReadAhead.h"
#include "ReplaceAll.h"
#include "RunOptions.h"
#include "SearchReads.h"
#include "Searcher.h"

namespace strovix {
namespace {

// An entry of the list as the run reaches it: its file, its text and its place in the list.
// The entry's text is the file's name but where the run's folder could not be opened; the path
// that messages and hits show is made only for them (most files are neither).
struct Entry {
    FileAt file;
    std::size_t index = 0;
    bool listed = false; // read from the folder's listing as an ordinary file
    Text shown;          // the entry's text, where it is not the file's name

    const Text& EntryText() const { return shown.empty() ? file.name : shown; }
    // The file with its path, for a message or a hit.
    const FileAt& Shown(const Text& directory) {
        if (file.path.empty()) file.path = EntryPath(directory, file.name);
        return file;
    }
};

// The workers check each file they read once every file before it in the list has been read,
// for a window that counts the moments it shows anything. Whatever comes out of the process
// before an entry's turn is counted in the run's epoch, and so is each file the run's thread
// reads itself. An entry whose check began in the epoch of its turn was then, in one moment,
// still the file read; that moment follows every read of the entries before it and everything
// shown before its turn, and the moments follow the list, so the run reads as a run on one
// thread that read each file at its moment. An entry checked in an earlier epoch, or not at
// all, is checked at its turn as without a count.
class RunEpoch {
  public:
    explicit RunEpoch(std::optional<std::uint64_t> shown) : shown_(shown.value_or(0)) {}

    // Called at each turn with the window's count: what it showed since the last one opens a
    // new epoch.
    std::uint64_t Now(std::uint64_t shown) {
        if (shown != shown_) {
            shown_ = shown;
            epoch_.fetch_add(1, std::memory_order_release);
        }
        return epoch_.load(std::memory_order_relaxed);
    }
    // Called once the run's thread has read a file itself (or failed to).
    void OwnRead() { epoch_.fetch_add(1, std::memory_order_release); }
    // On the workers, just before the check.
    std::uint64_t Begin() const { return epoch_.load(std::memory_order_acquire); }

  private:
    std::uint64_t shown_;
    std::atomic<std::uint64_t> epoch_{0};
};

// A read of the run's own thread opens a new epoch once it is over, failed or not.
class EpochAfter {
  public:
    explicit EpochAfter(RunEpoch& epoch) : epoch_(epoch) {}
    EpochAfter(const EpochAfter&) = delete;
    EpochAfter& operator=(const EpochAfter&) = delete;
    ~EpochAfter() { epoch_.OwnRead(); }

  private:
    RunEpoch& epoch_;
};

// A search's worker keeps no text, and past its file's read at most its share of descriptors
// (the files it keeps open for their checks, within the limit of open descriptors): many more
// files may be in flight than for the content run, so that the workers seldom run out of files
// and wait to be woken. They take sixteen at a time: each meeting under their lock also keeps
// the run's thread, the bound of the window's "Find", waiting for the lock.
ReadAheadLimits SearchLimits() {
    ReadAheadLimits limits = RunReadAheadLimits();
    limits.files = 2048;
    limits.claim = 16;
    return limits;
}

// A file read and searched on the run's own thread; raises FileError.
SearchedFile SearchHere(const FileAt& file, const Text& upperNeedle, MatchCase mc,
                        const Matcher* matcher, RunEpoch& epoch, bool vanishedFails) {
    const EpochAfter after(epoch);
    SearchedFile done;
    FileReader reader(file);
    if (vanishedFails && reader.NamedNothing()) RaiseFileError("read", file.path, ENOENT);
    const Text text = reader.ReadAll();
    try {
        done.hit = SearchHolds(text, upperNeedle, mc, matcher);
    } catch (const TooMuchWork& e) {
        RaiseFileError("search", file.path, 0, e.what());
    }
    done.ready = true;
    return done;
}

using SearchAhead = ReadAhead<const Entry*, SearchedFile>;

std::function<void(const Text&)> beforeCheck;

// The files this worker keeps open for their checks; each is closed by the check, on this
// thread, before the run ends.
thread_local std::size_t keptHere = 0;

// Whether the file is still as it was read, on the descriptor the worker kept: its stamp and
// its link count (a removal or a rename over its name takes a link at once).
bool StillAsRead(int fd, const SearchedFile& read) {
    struct stat st;
    return read.stamp && ::fstat(fd, &st) == 0 && FileStamp::Of(st) == *read.stamp &&
           st.st_nlink == read.links;
}

// One search run: what it read from the window at its opening, and the two ways it reads the
// files: in list order (alone, or with workers reading ahead), or in any order beside the early
// reads that strovix-cli starts while it still lists the folder.
class SearchRun {
  public:
    SearchRun(RunWindow& window, EarlyReads* early)
        : window_(window), anyOrder_(window.FilesReadInAnyOrder()),
          run_(OpenAfterEarlyReads(window, early, anyOrder_)), count_(run_.count),
          mc_(run_.options.searchCase), upperNeedle_(SearchCopy(run_.options.needle, mc_)),
          matcher_(run_.options.matcher.get()),
          // With a window that counts what it shows, the workers check what they read.
          // Every file read ahead is checked once, by a look at its name: the workers read
          // out of list order, and another process that changes one file and then another
          // can tell such a run from a run on one thread by its hits alone, nothing shown in
          // between; only the look tells whether a file changed since its read. The run's
          // thread looks again only where the window showed something (or the thread read a
          // file itself) since the workers' look. A run in any order makes no such promise
          // (no look changes what it may report), so it looks at nothing again.
          checkAhead_(!anyOrder_ && window.TimesShown().has_value()), epoch_(window.TimesShown()),
          // Each worker holds a descriptor while it reads: under a low limit of open
          // descriptors, no more workers than the files the limit lets the runs hold.
          threads_(static_cast<unsigned>(
              std::min<std::size_t>(SearchThreads(), RunReadAheadLimits().files))) {
        // A worker's look at a file by its name costs a walk of the name each time: where the
        // folder's names are watched, it keeps the file open and looks at the descriptor.
        if (checkAhead_ && threads_ >= 2 && count_ >= 2 && run_.folder.Ok() &&
            run_.folder.Shared().value >= 0) {
            watch_.emplace(run_.folder.Shared());
            if (watch_->Ok()) {
                watched_ = run_.folder.Shared().value;
                // Each keeps at most its share, beside the one it reads.
                keepEach_ = DescriptorsForWorkers() / threads_;
                keepEach_ = keepEach_ > 1 ? keepEach_ - 1 : 0;
            }
        }
        window_.RunBegins({RunKind::Search, run_.options, count_, Text()});
        // What was read early was read for the needle the run starts with, or is of no use.
        if (early && (early->Needle() != run_.options.needle || early->Case() != mc_ ||
                      early->SearchMatcher() != matcher_)) {
            early->Stop();
            early = nullptr;
        }
        early_ = early;
    }

    void Run() {
        if (anyOrder_ && early_) {
            BesideEarlyReads();
        } else {
            StartWorkers();
            InListOrder();
        }
        window_.RunEnded({RunKind::Search, count_, found_});
    }

  private:
    // A run that reads as one thread does lets the early workers finish before it opens any
    // file of its own; in any order they go on beside it.
    static RunOpening OpenAfterEarlyReads(RunWindow& window, EarlyReads* early, bool anyOrder) {
        if (early && !anyOrder) early->Stop();
        return OpenSearchRun(window);
    }

    // Beside early reads in any order, the workers start only once an entry needs them.
    void StartWorkers() {
        if (workersTried_ || threads_ < 2 || count_ < 2) return;
        workersTried_ = true;
        SearchAhead::CheckFunction check;
        if (checkAhead_) {
            check = [this](SearchedFile& read) {
                if (!read.ready) return;
                if (beforeCheck) beforeCheck(read.file->name);
                read.checkedIn = epoch_.Begin();
                if (read.kept < 0) {
                    read.same = StillTheFileRead(*read.file, read.stamp);
                    return;
                }
                read.same = StillAsRead(read.kept, read);
                // Taken after the look: a read of the queue begun later sees every change of
                // the name made before the look.
                read.drainsSeen = watch_->Drains();
                read.byDescriptor = true;
                ::close(read.kept);
                read.kept = -1;
                --keptHere;
            };
        }
        // Early reads that were stopped at the start leave their results to the workers.
        const bool takeEarly = early_ && !anyOrder_;
        // A worker's descriptors never leave it: it may open and close them in a table of its
        // own.
        ahead_.emplace(
            std::min<unsigned>(threads_, static_cast<unsigned>(count_)), Limits(),
            [this, takeEarly](const Entry* entry, ReadAheadBudget& budget) {
                if (takeEarly) {
                    if (auto read = early_->Take(entry->index); read && read->ready) {
                        read->file = &entry->file;
                        return std::move(*read);
                    }
                }
                const bool keep = watched_ >= 0 && entry->file.folder.value == watched_ &&
                                  entry->file.folderId == 0 && keptHere < keepEach_;
                SearchedFile read = ReadAndSearch(entry->file, upperNeedle_, mc_, &budget,
                                                  MaxTextSize, entry->listed, matcher_, keep);
                if (read.kept >= 0) ++keptHere;
                return read;
            },
            std::move(check), DescriptorTable::Own);
        if (ahead_->Workers() == 0) ahead_.reset();
    }

    // No more files in flight than the list holds: the read-ahead's room is made up front.
    ReadAheadLimits Limits() const {
        ReadAheadLimits limits = SearchLimits();
        limits.files = std::min(limits.files, static_cast<std::size_t>(std::max(count_, 1)));
        return limits;
    }

    Entry MakeEntry(int index) const {
        Entry entry;
        entry.index = std::size_t(index);
        entry.listed = window_.FileListItemListed(index);
        Text text = window_.FileListItem(index);
        if (run_.folder.Ok() && !IsFullPathEntry(text)) {
            entry.file =
                FileAt{run_.folder.Shared(), std::move(text), Text(), run_.folder.Writers()};
            return entry;
        }
        // A full path is read where it points; the hit is still listed by the entry's text.
        entry.file = EntryAt(run_.folder, text, EntryPath(run_.options.directory, text));
        if (entry.file.name != text) entry.shown = std::move(text);
        return entry;
    }

    // Reports the entry, reading its file here where the workers could not.
    void Report(int index, SearchedFile& read, Entry* entry) {
        std::optional<Entry> own;
        if (!entry && (!read.ready || read.hit)) entry = &own.emplace(MakeEntry(index));
        if (!read.ready) {
            try {
                read = SearchHere(entry->Shown(run_.options.directory), upperNeedle_, mc_, matcher_,
                                  epoch_, run_.options.vanishedFails);
            } catch (const FileError& e) {
                // One file the user cannot read must not hide the hits in the others.
                window_.FileFailed({index, e});
                return;
            }
        }
        if (!read.hit) return;
        ++found_;
        const FileAt& file = entry->Shown(run_.options.directory);
        window_.FileFound({index, entry->EntryText(), file.path});
    }

    // The list in its order, each entry judged at its turn, with or without workers.
    void InListOrder() {
        int listed = 0; // entries handed to the workers so far
        for (int i = 0; i < count_; ++i) {
            // Shown before the entry's result is judged: what a window shows at its turn comes
            // before the file is read in it.
            window_.SetPBPosition(i + 1);
            // The entry, and what a worker made of it; without workers, nothing yet.
            Entry here;
            SearchedFile read;
            if (ahead_) {
                while (listed < count_ && ahead_->HasRoom()) {
                    handedIn_.push_back(MakeEntry(listed++));
                    ahead_->Add(&handedIn_.back());
                }
                // Taken first: the worker is done with the entry once its result is back.
                read = ahead_->Take();
                here = std::move(handedIn_.front());
                handedIn_.pop_front();
            } else {
                here = MakeEntry(i);
            }
            // A worker's result stands where the file is still the one it read: checked by
            // the workers in this epoch, or looked at now, or in any order as it is. Anything
            // else is read here, in its turn.
            if (read.ready && !anyOrder_ && !Stands(read, here)) read.ready = false;
            Report(i, read, &here);
        }
    }

    bool Stands(const SearchedFile& read, const Entry& here) {
        // Checked on its descriptor: its name is the watch's to prove, from a read of the
        // queue after the check.
        if (checkAhead_ && read.same && read.checkedIn == epoch_.Now(*window_.TimesShown()) &&
            (!read.byDescriptor || watch_->Untouched(here.file.name, read.drainsSeen)))
            return true;
        return StillTheFileRead(here.file, read.stamp);
    }

    // Each entry's early read where there is one; the rest (files too large for them, entries
    // not of the listing) read ahead by the workers. The report keeps the list's order: entries
    // read early wait behind one still read ahead, up to a bound.
    void BesideEarlyReads() {
        for (int i = 0; i < count_; ++i) {
            std::optional<SearchedFile> read = early_->Await(std::size_t(i));
            if (read && read->ready) {
                if (waiting_.empty()) {
                    window_.SetPBPosition(i + 1);
                    Report(i, *read, nullptr);
                    continue;
                }
                waiting_.push_back({i, std::move(read)});
            } else {
                StartWorkers();
                if (ahead_) {
                    while (!ahead_->HasRoom())
                        ReportReady(true);
                    handedIn_.push_back(MakeEntry(i));
                    ahead_->Add(&handedIn_.back());
                    waiting_.push_back({i, std::nullopt});
                } else {
                    waiting_.push_back({i, SearchedFile()});
                }
            }
            ReportReady(waiting_.size() >= MostWaiting);
        }
        while (!waiting_.empty())
            ReportReady(true);
    }

    // Reports the waiting entries at the front that are read; with `take`, waits for the first
    // one handed to the workers too.
    void ReportReady(bool take) {
        while (!waiting_.empty()) {
            Waiting& front = waiting_.front();
            if (front.read) {
                window_.SetPBPosition(front.index + 1);
                Report(front.index, *front.read, nullptr);
            } else {
                if (!take) return;
                take = false;
                window_.SetPBPosition(front.index + 1);
                SearchedFile read = ahead_->Take();
                Entry entry = std::move(handedIn_.front());
                handedIn_.pop_front();
                Report(front.index, read, &entry);
            }
            waiting_.pop_front();
        }
    }

    struct Waiting {
        int index;
        std::optional<SearchedFile> read; // none: handed to the workers
    };
    static constexpr std::size_t MostWaiting = 4096;

    RunWindow& window_;
    const bool anyOrder_;
    const RunOpening run_;
    const int count_;
    const MatchCase mc_;
    const Text upperNeedle_;
    const Matcher* const matcher_;
    const bool checkAhead_;
    RunEpoch epoch_;
    const unsigned threads_;
    EarlyReads* early_ = nullptr;
    int found_ = 0;
    bool workersTried_ = false;
    std::deque<Waiting> waiting_;
    // The folder's names during the run, where its files are kept open for their checks.
    std::optional<NameWatch> watch_;
    int watched_ = -1; // the folder's descriptor, where watched
    std::size_t keepEach_ = 0;
    // The entries handed to the workers, each made once: a worker reads the file through a
    // pointer to it, which the queue keeps in place until the run takes the result (and
    // outlives the workers, declared after it).
    FixedQueue<Entry> handedIn_{Limits().files};
    std::optional<SearchAhead> ahead_;
};

} // namespace

void SetBeforeSearchCheck(std::function<void(const Text& name)> hook) {
    beforeCheck = std::move(hook);
}

void RunSearch(RunWindow& window) {
    RunSearch(window, nullptr);
}

void RunSearch(RunWindow& window, EarlyReads* early) {
    SearchRun(window, early).Run();
}

} // namespace strovix
