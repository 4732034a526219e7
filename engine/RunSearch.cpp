// The search run.
#include "RunSearch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "FileError.h"
#include "FileRoutines.h"
#include "Paths.h"
#include "ReadAhead.h"
#include "ReplaceAll.h"
#include "RunOptions.h"
#include "SearchReads.h"
#include "Searcher.h"

namespace strovix {
namespace {

// An entry of the list as the run reaches it: its text, its file and its place in the list.
struct Entry {
    Text text;
    FileAt file;
    std::size_t index = 0;
    bool listed = false; // read from the folder's listing as an ordinary file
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

// A search's worker holds no descriptor past its file's read and keeps no text: many more files
// may be in flight than for the content run (the limit of open descriptors bounds the workers
// instead), so that the workers seldom run out of files and wait to be woken.
ReadAheadLimits SearchLimits() {
    ReadAheadLimits limits = RunReadAheadLimits();
    limits.files = 2048;
    limits.claim = 8;
    return limits;
}

// A file read and searched on the run's own thread; raises FileError.
SearchedFile SearchHere(const FileAt& file, const Text& upperNeedle, MatchCase mc,
                        RunEpoch& epoch) {
    const EpochAfter after(epoch);
    SearchedFile done;
    done.hit = ContainsSearchCopy(ReadWholeFile(file), upperNeedle, mc);
    done.ready = true;
    return done;
}

using SearchAhead = ReadAhead<const Entry*, SearchedFile>;

} // namespace

void RunSearch(RunWindow& window) {
    RunSearch(window, nullptr);
}

void RunSearch(RunWindow& window, EarlyReads* early) {
    const bool anyOrder = window.FilesReadInAnyOrder();
    // A run that reads as one thread does lets the early workers finish before it opens any
    // file of its own; in any order they go on beside it.
    if (early && !anyOrder) early->Stop();
    const RunOpening run = OpenSearchRun(window);
    const int count = run.count;
    const Text& directory = run.options.directory;
    const MatchCase mc = run.options.searchCase;
    const Text upperNeedle = SearchCopy(run.options.needle, mc);
    // What was read early was read for the needle the run starts with, or is of no use.
    if (early && (early->Needle() != run.options.needle || early->Case() != mc)) {
        early->Stop();
        early = nullptr;
    }

    // With a window that counts what it shows, the workers check what they read. Every file
    // read ahead is checked once, by a look at its name: the workers read out of list order,
    // and another process that changes one file and then another can tell such a run from a
    // run on one thread by its hits alone, nothing shown in between; only the look tells
    // whether a file changed since its read. The run's thread looks again only where the
    // window showed something (or the thread read a file itself) since the workers' look.
    // A run in any order makes no such promise (no look changes what it may report), so it
    // looks at nothing again.
    const bool checkAhead = !anyOrder && window.TimesShown().has_value();
    RunEpoch epoch(window.TimesShown());
    // The entries handed to the workers, each made once: a worker reads the file through a
    // pointer to it, which the deque keeps valid until the run takes the result (and outlives
    // the workers).
    std::deque<Entry> handedIn;
    std::optional<SearchAhead> ahead;
    // Each worker holds a descriptor while it reads: under a low limit of open descriptors, no
    // more workers than the files the limit lets the runs hold.
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(SearchThreads(), RunReadAheadLimits().files));
    // Beside early reads in any order, the workers start only once an entry needs them.
    bool workersTried = false;
    const auto startWorkers = [&] {
        if (workersTried || threads < 2 || count < 2) return;
        workersTried = true;
        SearchAhead::CheckFunction check;
        if (checkAhead) {
            check = [&epoch](SearchedFile& read) {
                if (!read.ready) return;
                read.checkedIn = epoch.Begin();
                read.same = StillTheFileRead(*read.file, read.stamp);
            };
        }
        // Early reads that were stopped at the start leave their results to the workers.
        const bool takeEarly = early && !anyOrder;
        // A worker's descriptors never leave it: it may open and close them in a table of its
        // own.
        ahead.emplace(
            std::min<unsigned>(threads, static_cast<unsigned>(count)), SearchLimits(),
            [&, takeEarly](const Entry* entry, ReadAheadBudget& budget) {
                if (takeEarly) {
                    if (auto read = early->Take(entry->index); read && read->ready) {
                        read->file = &entry->file;
                        return std::move(*read);
                    }
                }
                return ReadAndSearch(entry->file, upperNeedle, mc, &budget, MaxTextSize,
                                     entry->listed);
            },
            std::move(check), DescriptorTable::Own);
        if (ahead->Workers() == 0) ahead.reset();
    };
    if (!(anyOrder && early)) startWorkers();
    int listed = 0; // entries made so far
    const auto entryAt = [&](int index) {
        Text text = window.FileListItem(index);
        // A full path is read where it points; the hit is still listed by the entry's text.
        FileAt file = EntryAt(run.folder, text, EntryPath(directory, text));
        return Entry{std::move(text), std::move(file), std::size_t(index),
                     window.FileListItemListed(index)};
    };
    // Reports the entry, reading its file here where the workers could not.
    const auto report = [&](int index, SearchedFile& read, const Entry* entry) {
        std::optional<Entry> own;
        if (!entry && (!read.ready || read.hit)) entry = &own.emplace(entryAt(index));
        if (!read.ready) {
            try {
                read = SearchHere(entry->file, upperNeedle, mc, epoch);
            } catch (const FileError& e) {
                // One file the user cannot read must not hide the hits in the others.
                window.LogFailure(e.what());
                return;
            }
        }
        if (read.hit) window.FoundAdd(entry->text);
    };

    if (anyOrder && early) {
        // Each entry's early read where there is one; the rest (files too large for them,
        // entries not of the listing) read ahead by the workers. The report keeps the list's
        // order: entries read early wait behind one still read ahead, up to a bound.
        struct Waiting {
            int index;
            std::optional<SearchedFile> read; // none: handed to the workers
        };
        constexpr std::size_t MostWaiting = 4096;
        std::deque<Waiting> waiting;
        // Reports the entries at the front that are read; with `take`, waits for the first
        // one handed to the workers too.
        const auto reportReady = [&](bool take) {
            while (!waiting.empty()) {
                Waiting& front = waiting.front();
                if (front.read) {
                    window.SetPBPosition(front.index + 1);
                    report(front.index, *front.read, nullptr);
                } else {
                    if (!take) return;
                    take = false;
                    window.SetPBPosition(front.index + 1);
                    SearchedFile read = ahead->Take();
                    const Entry entry = std::move(handedIn.front());
                    handedIn.pop_front();
                    report(front.index, read, &entry);
                }
                waiting.pop_front();
            }
        };
        for (int i = 0; i < count; ++i) {
            std::optional<SearchedFile> read = early->Await(std::size_t(i));
            if (read && read->ready) {
                if (waiting.empty()) {
                    window.SetPBPosition(i + 1);
                    report(i, *read, nullptr);
                    continue;
                }
                waiting.push_back({i, std::move(read)});
            } else {
                startWorkers();
                if (ahead) {
                    while (!ahead->HasRoom())
                        reportReady(true);
                    handedIn.push_back(entryAt(i));
                    ahead->Add(&handedIn.back());
                    waiting.push_back({i, std::nullopt});
                } else {
                    waiting.push_back({i, SearchedFile()});
                }
            }
            reportReady(waiting.size() >= MostWaiting);
        }
        while (!waiting.empty())
            reportReady(true);
        return;
    }

    for (int i = 0; i < count; ++i) {
        // Shown before the entry's result is judged: what a window shows at its turn comes
        // before the file is read in it.
        window.SetPBPosition(i + 1);
        // The entry, and what a worker made of it; without workers, nothing yet.
        Entry here;
        SearchedFile read;
        if (ahead) {
            while (listed < count && ahead->HasRoom()) {
                handedIn.push_back(entryAt(listed++));
                ahead->Add(&handedIn.back());
            }
            // Taken first: the worker is done with the entry once its result is back.
            read = ahead->Take();
            here = std::move(handedIn.front());
            handedIn.pop_front();
        } else {
            here = entryAt(i);
        }
        // A worker's result stands where the file is still the one it read: checked by the
        // workers in this epoch, or looked at now, or in any order as it is. Anything else is
        // read here, in its turn.
        if (read.ready && !anyOrder &&
            !((checkAhead && read.same && read.checkedIn == epoch.Now(*window.TimesShown())) ||
              StillTheFileRead(here.file, read.stamp)))
            read.ready = false;
        report(i, read, &here);
    }
}

} // namespace strovix
