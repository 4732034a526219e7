// How a run opens: the controls it keeps still disabled (and enabled again on every way out),
// what it takes from the window at its start as one plain value (nothing below the runs reads
// the window), the folder its files are reached from, and the progress bar set for its list.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "FolderHandle.h"
#include "Paths.h"
#include "Replacement.h"
#include "RunWindow.h"
#include "Table.h"
#include "Text.h"

namespace strovix {

struct RunOptions {
    Text directory; // the directory shown by `DirList`
    // The content and rename runs': the pair of `rFrom` and `rTo`, or the table's pairs.
    // A file named by the list that names nothing at its turn is a failure to read it (see
    // RunWindow::FileListItemsExist); the content run's is in its replacement too.
    bool vanishedFails = false;
    Replacement replacement;
    // How the content run writes a full-path entry.
    FullPathSeparators separators = FullPathSeparators::Doubled;
    Text needle; // the search's: `rFrom`'s text as typed, blanks and all
    MatchCase searchCase = MatchCase::Ignore; // the search's case rule (the window's ignores it)
    // The search's matcher in place of the needle, where the window gives one.
    std::shared_ptr<const Matcher> matcher{};
};

// The pairs 1..TableCount of a table at once, each equal to (TableLine(TableFrom, j),
// TableLine(TableTo, j)): how the runs take the table, split once per run.
std::vector<std::pair<Text, Text>> SplitTable(const TableFields& table);

// Reads `DirList`'s directory, and for a search `rFrom` alone (no box, no table, no `rTo`);
// for the other runs "Replace by table", the pair or the given table's pairs, "Match case" and
// "Reverse". In table mode a content run applies a pair only where the text contains its
// pattern; the rename run applies every pair. Where `prepared` holds the same pairs under the
// same rules, its containment is taken rather than built again.
RunOptions ReadRunOptions(const RunWindow& window, const TableFields& table, RunKind kind,
                          const Replacement* prepared = nullptr);

// Disables the controls a run must keep still and enables them again on every way out of it.
class RunGuard {
  public:
    // Disables DirList, then Ext, then (for the search) Btn_Find.
    RunGuard(RunWindow& window, bool withFind);
    RunGuard(RunGuard&& other) noexcept
        : window_(other.window_), withFind_(other.withFind_), released_(other.released_) {
        other.released_ = true;
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    RunGuard& operator=(RunGuard&&) = delete;
    ~RunGuard() { Release(); }

    // Enables them again, in the same order; later calls do nothing.
    void Release();

  private:
    RunWindow* window_;
    bool withFind_;
    bool released_ = false;
};

// A run as it has opened.
struct RunOpening {
    RunGuard guard;
    int count = 0; // `FileList`'s items
    RunOptions options;
    // Opened once: each file is reached relative to it, whatever the length of its path.
    FolderHandle folder;
};

// The content and rename runs' opening: `DirList` and `Ext` disabled, the items counted, the
// table read anew (ticked or not; one that cannot be read raises FileError here, and the
// controls are enabled again), the options read, the folder opened, `PB` set to the count.
RunOpening OpenReplacingRun(RunWindow& window, RunKind kind, const Replacement* prepared = nullptr);
// The search's: the caption "Search:" and `PB` at 0 first, then as above with `Btn_Find`
// disabled too, and no table.
RunOpening OpenSearchRun(RunWindow& window);

} // namespace strovix
