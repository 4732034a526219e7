// The search run.
#include "RunSearch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "FileError.h"
#include "FileRoutines.h"
#include "Paths.h"
#include "ReadAhead.h"
#include "ReplaceAll.h"
#include "RunGuard.h"
#include "Searcher.h"

namespace strovix {
namespace {

// Whether a file a worker read holds the needle the workers were given. By default the run's
// thread reads the file itself and meets any failure there. The text itself stays with the
// worker: only a needle that changed during the run needs it again.
struct ReadFile {
    bool ready = false;
    std::optional<FileStamp> stamp; // none where the file read as no bytes
    bool hit = false;
};

// An entry of the list as the run reaches it: its text and its file.
struct Entry {
    Text text;
    FileAt file;
};

ReadFile ReadAndSearch(const FileAt& file, const Text& upperNeedle, ReadAheadBudget& budget) {
    ReadFile done;
    try {
        FileReader reader(file);
        budget.Hold(reader.Size());
        done.stamp = reader.Stamp();
        done.hit = ContainsUpperCased(reader.ReadAll(), upperNeedle);
        budget.Settle(0);
        done.ready = true;
    } catch (...) {
        return ReadFile();
    }
    return done;
}

// Runs one check per item of a batch on threads of its own while the run's thread goes on; the
// run's thread joins in when it waits for the batch.
class BatchChecks {
  public:
    explicit BatchChecks(unsigned threads) {
        try {
            for (unsigned t = 0; t < threads; ++t)
                threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            // With fewer threads or none, Wait does the rest.
        }
    }
    BatchChecks(const BatchChecks&) = delete;
    BatchChecks& operator=(const BatchChecks&) = delete;
    ~BatchChecks() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            doneCv_.wait(lock, [&] { return active_ == 0; });
            stop_ = true;
        }
        startCv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    // Begins check(0) ... check(count - 1); the previous batch must have been waited for.
    void Start(std::size_t count, std::function<void(std::size_t)> check) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A thread still leaving the previous batch would otherwise claim from this one.
            doneCv_.wait(lock, [&] { return active_ == 0; });
            check_ = std::move(check);
            count_ = count;
            done_ = 0;
            next_.store(0);
            ++batch_;
        }
        startCv_.notify_all();
    }

    void Wait() {
        const std::size_t mine = Claim(check_, count_);
        std::unique_lock<std::mutex> lock(mutex_);
        done_ += mine;
        doneCv_.wait(lock, [&] { return done_ == count_; });
    }

  private:
    std::size_t Claim(const std::function<void(std::size_t)>& check, std::size_t count) {
        std::size_t mine = 0;
        for (std::size_t i; (i = next_.fetch_add(1)) < count; ++mine)
            check(i);
        return mine;
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        std::uint64_t seen = 0;
        for (;;) {
            startCv_.wait(lock, [&] { return stop_ || batch_ != seen; });
            if (stop_) return;
            seen = batch_;
            ++active_;
            const std::size_t count = count_;
            lock.unlock();
            const std::size_t mine = Claim(check_, count);
            lock.lock();
            --active_;
            done_ += mine;
            doneCv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable startCv_, doneCv_;
    std::function<void(std::size_t)> check_; // set only while no thread is active
    std::size_t count_ = 0, done_ = 0, active_ = 0;
    std::uint64_t batch_ = 0;
    std::atomic<std::size_t> next_{0};
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// The files read ahead, taken from the workers a batch at a time and checked a batch ahead of
// their turn, for a window that counts the moments it shows anything. Every file of a batch is
// checked only once all of them have been read and the batch before has been checked: each is
// then unchanged over one moment common to the batch, and these moments follow the list, so the
// run reads as if it had read the batch at that moment. That holds for an entry at its turn
// while nothing has been shown since the check began and the run's thread has read no file
// itself since then (that read came later than the moment); otherwise the entry is checked at
// its turn as without batches.
struct AheadBatch {
    struct Item {
        Entry entry;
        ReadFile read;
        bool same = false;
    };
    std::vector<Item> items;
    std::uint64_t shown = 0;    // the window's count when the check began
    std::uint64_t ownReads = 0; // the run thread's own reads by then
};

// A search's worker holds no descriptor past its file's read and keeps no text: many more files
// may be in flight than for the content run, so that the workers seldom run out of files and
// wait to be woken.
ReadAheadLimits SearchLimits() {
    ReadAheadLimits limits = RunReadAheadLimits();
    limits.files = 2048;
    return limits;
}

} // namespace

void RunSearch(RunWindow& window) {
    window.SetLblProgressCaption("Search:");
    window.SetPBPosition(0);
    RunGuard guard(window, true);
    const int count = window.FileListCount();
    const Text directory = window.DirListDirectory();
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
    std::optional<ReadAhead<const FileAt*, ReadFile>> ahead;
    const unsigned threads = ReadAheadThreads();
    int listed = 0;
    // With a window that counts what it shows, the files read ahead are checked in batches: the
    // one being taken, and the next one, checked meanwhile.
    const bool inBatches = window.TimesShown().has_value();
    AheadBatch taking, checking;
    // Declared after the batches: its threads are stopped before the batches they check go.
    std::optional<BatchChecks> checks;
    std::size_t atTaking = 0;
    bool checkingStarted = false;
    int taken = 0;              // results taken from the workers
    std::uint64_t ownReads = 0; // files the run's thread read itself
    // Takes the results ready (at least one where wait is set) and begins checking them.
    auto startChecking = [&](bool wait) {
        if (taken == listed || (!wait && ahead->GatherReady() == 0)) return;
        checking.items.clear();
        do {
            AheadBatch::Item item;
            item.read = ahead->Take();
            item.entry = std::move(handedIn.front());
            handedIn.pop_front();
            ++taken;
            checking.items.push_back(std::move(item));
        } while (taken < listed && ahead->Gathered() > 0);
        checking.shown = *window.TimesShown();
        checking.ownReads = ownReads;
        checks->Start(checking.items.size(), [&items = checking.items](std::size_t k) {
            AheadBatch::Item& item = items[k];
            item.same = item.read.ready && StillTheFileRead(item.entry.file, item.read.stamp);
        });
        checkingStarted = true;
    };
    for (int i = 0; i < count; ++i) {
        window.SetPBPosition(i + 1);
        if (!ahead && haveNeedle && threads > 1 && count - i > 1) {
            aheadNeedle = needle;
            aheadUpper = upperNeedle;
            ahead.emplace(std::min<unsigned>(threads, static_cast<unsigned>(count - i)),
                          SearchLimits(), [&](const FileAt* file, ReadAheadBudget& budget) {
                              return ReadAndSearch(*file, aheadUpper, budget);
                          });
            if (ahead->Workers() == 0) {
                ahead.reset();
            } else {
                listed = i;
                taken = i;
                // Elsewhere each entry is checked at its turn.
                const unsigned checkers = CheckThreads(ahead->Workers());
                if (inBatches && checkers > 0) checks.emplace(checkers);
            }
        }
        if (ahead) {
            while (listed < count && ahead->HasRoom()) {
                Text next = window.FileListItem(listed++);
                FileAt at = EntryAt(folder, next, EntryPath(directory, next));
                handedIn.push_back(Entry{std::move(next), std::move(at)});
                ahead->Add(&handedIn.back().file);
            }
        }
        ReadFile read;
        Entry here;
        bool checked = false; // known to be the file read, at a moment that may stand for now
        if (checks) {
            if (atTaking == taking.items.size()) {
                if (!checkingStarted) startChecking(true);
                checks->Wait();
                std::swap(taking, checking);
                atTaking = 0;
                checkingStarted = false;
                startChecking(false);
            }
            AheadBatch::Item& item = taking.items[atTaking++];
            read = std::move(item.read);
            here = std::move(item.entry);
            checked =
                item.same && taking.shown == *window.TimesShown() && taking.ownReads == ownReads;
        } else if (ahead) {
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
        const bool readAhead = read.ready && (checked || StillTheFileRead(file, read.stamp));
        Text text;
        try {
            if (!readAhead) {
                ++ownReads;
                text = ReadWholeFile(file);
            }
        } catch (const FileError& e) {
            // One file the user cannot read must not hide the hits in the others.
            window.LogFailure(e.what());
            continue;
        }
        Text current = window.rFromText();
        if (!haveNeedle || current != needle) {
            upperNeedle = UpperCasedPattern(current);
            needle = std::move(current);
            haveNeedle = true;
        }
        bool hit = readAhead && read.hit;
        if (!readAhead) {
            hit = ContainsUpperCased(text, upperNeedle);
        } else if (needle != aheadNeedle) {
            // Read again for a needle the workers were not given; the file is the one they read.
            try {
                ++ownReads;
                hit = ContainsUpperCased(ReadWholeFile(file), upperNeedle);
            } catch (const FileError& e) {
                window.LogAdd(e.what());
                continue;
            }
        }
        if (hit) window.FoundAdd(entry);
    }
}

} // namespace strovix
