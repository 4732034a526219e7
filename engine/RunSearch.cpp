// The search run.
#include "RunSearch.h"

#include <deque>
#include <optional>
#include <utility>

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
    for (int i = 0; i < count; ++i) {
        window.SetPBPosition(i + 1);
        if (!ahead && haveNeedle && threads > 1 && count - i > 1) {
            aheadNeedle = needle;
            aheadUpper = upperNeedle;
            ahead.emplace(std::min<unsigned>(threads, static_cast<unsigned>(count - i)),
                          RunReadAheadLimits(), [&](const FileAt* file, ReadAheadBudget& budget) {
                              return ReadAndSearch(*file, aheadUpper, budget);
                          });
            if (ahead->Workers() == 0) {
                ahead.reset();
            } else {
                listed = i;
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
        const bool readAhead = read.ready && StillTheFileRead(file, read.stamp);
        Text text;
        try {
            if (!readAhead) text = ReadWholeFile(file);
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
