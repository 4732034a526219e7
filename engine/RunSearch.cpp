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
#include "RunGuard.h"
#include "SearchReads.h"
#include "Searcher.h"

namespace strovix {
namespace {

// An entry of the list as the run reaches it: its text, its file and its place in the list.
struct Entry {
    Text text;
    FileAt file;
    std::size_t index = 0;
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
    explicit RunEpoch(const RunWindow& window) : shown_(window.TimesShown().value_or(0)) {}

    // Called at each turn: what the window showed since the last one opens a new epoch.
    std::uint64_t Now(const RunWindow& window) {
        if (const std::uint64_t shown = *window.TimesShown(); shown != shown_) {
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

} // namespace

void RunSearch(RunWindow& window) {
    RunSearch(window, nullptr);
}

void RunSearch(RunWindow& window, EarlyReads* early) {
    // Its workers are done before the run opens any file of its own.
    if (early) early->Stop();
    window.SetLblProgressCaption("Search:");
    window.SetPBPosition(0);
    RunGuard guard(window, true);
    const int count = window.FileListCount();
    const Text directory = window.DirListDirectory();
    const MatchCase mc = window.SearchMatchesCase() ? MatchCase::Respect : MatchCase::Ignore;
    // Opened once: each file is reached relative to it, whatever the length of its path.
    const FolderHandle folder = FolderHandle::Open(AT_FDCWD, directory);
    window.SetPBMax(count);
    window.SetPBStep(1);
    window.SetPBPosition(0);

    // The needle is taken at every entry but upper-cased again only when its text changed.
    Text needle, upperNeedle;
    bool haveNeedle = false;
    // Once the first needle is known the workers read the files after it and search them for
    // it; an entry whose needle differs is searched here again.
    Text aheadNeedle, aheadUpper;
    // The entries handed to the workers, each made once: a worker reads the file through a
    // pointer to it, which the deque keeps valid until the run takes the result (and outlives
    // the workers).
    std::deque<Entry> handedIn;
    // With a window that counts what it shows, the workers check what they read.
    const bool checkAhead = window.TimesShown().has_value();
    RunEpoch epoch(window);
    std::optional<ReadAhead<const Entry*, SearchedFile>> ahead;
    // Each worker holds a descriptor while it reads: under a low limit of open descriptors, no
    // more workers than the files the limit lets the runs hold.
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(SearchThreads(), RunReadAheadLimits().files));
    int listed = 0;
    for (int i = 0; i < count; ++i) {
        window.SetPBPosition(i + 1);
        if (!ahead && haveNeedle && threads > 1 && count - i > 1) {
            aheadNeedle = needle;
            aheadUpper = upperNeedle;
            // What was read early was read for the needle the run starts with, or is of no use.
            if (early && (early->Needle() != needle || early->Case() != mc)) early = nullptr;
            ReadAhead<const Entry*, SearchedFile>::CheckFunction check;
            if (checkAhead) {
                check = [&epoch](SearchedFile& read) {
                    if (!read.ready) return;
                    read.checkedIn = epoch.Begin();
                    read.same = StillTheFileRead(*read.file, read.stamp);
                };
            }
            ahead.emplace(
                std::min<unsigned>(threads, static_cast<unsigned>(count - i)), SearchLimits(),
                [&](const Entry* entry, ReadAheadBudget& budget) {
                    if (early) {
                        if (auto read = early->Take(entry->index); read && read->ready) {
                            read->file = &entry->file;
                            return std::move(*read);
                        }
                    }
                    return ReadAndSearch(entry->file, aheadUpper, mc, &budget, MaxTextSize);
                },
                std::move(check));
            if (ahead->Workers() == 0) {
                ahead.reset();
            } else {
                listed = i;
            }
        }
        if (ahead) {
            while (listed < count && ahead->HasRoom()) {
                Text next = window.FileListItem(listed);
                FileAt at = EntryAt(folder, next, EntryPath(directory, next));
                handedIn.push_back(Entry{std::move(next), std::move(at), std::size_t(listed)});
                ahead->Add(&handedIn.back());
                ++listed;
            }
        }
        SearchedFile read;
        Entry here;
        if (ahead) {
            // Taken first: the worker is done with the entry once its result is back.
            read = ahead->Take();
            here = std::move(handedIn.front());
            handedIn.pop_front();
        } else {
            here.text = window.FileListItem(i);
            // A full path is read where it points; the hit is still listed by the entry's text.
            here.file = EntryAt(folder, here.text, EntryPath(directory, here.text));
        }
        const Text& entry = here.text;
        const FileAt& file = here.file;
        const bool checked =
            read.ready && checkAhead && read.same && read.checkedIn == epoch.Now(window);
        const bool readAhead = read.ready && (checked || StillTheFileRead(file, read.stamp));
        Text text;
        try {
            if (!readAhead) {
                const EpochAfter after(epoch);
                text = ReadWholeFile(file);
            }
        } catch (const FileError& e) {
            // One file the user cannot read must not hide the hits in the others.
            window.LogFailure(e.what());
            continue;
        }
        Text current = window.rFromText();
        if (!haveNeedle || current != needle) {
            upperNeedle = SearchCopy(current, mc);
            needle = std::move(current);
            haveNeedle = true;
        }
        bool hit = readAhead && read.hit;
        if (!readAhead) {
            hit = ContainsSearchCopy(text, upperNeedle, mc);
        } else if (needle != aheadNeedle) {
            // Read again for a needle the workers were not given; the file is the one they read.
            try {
                const EpochAfter after(epoch);
                hit = ContainsSearchCopy(ReadWholeFile(file), upperNeedle, mc);
            } catch (const FileError& e) {
                window.LogAdd(e.what());
                continue;
            }
        }
        if (hit) window.FoundAdd(entry);
    }
}

} // namespace strovix
