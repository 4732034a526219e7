// The rename run.
#include "RunRename.h"

#include <cstdint>
#include <string>

#include "EntryFolders.h"
#include "FileError.h"
#include "FileRoutines.h"
#include "Paths.h"
#include "Replacement.h"
#include "RunOptions.h"

namespace strovix {

void RunRename(RunWindow& window) {
    RunSteps steps;
    RunRenameWith(window, steps);
}

void RunRenameWith(RunWindow& window, RunSteps& steps) {
    // An unreadable table raises here, before any file is renamed; the guard enables again.
    const RunOpening run = OpenReplacingRun(window, RunKind::Rename);
    const int count = run.count;
    const RunOptions& options = run.options;
    const FolderHandle& folder = run.folder;
    window.RunBegins({RunKind::Rename, options, count, Text()});
    int renamed = 0;
    // A walk's files come folder by folder: each folder is opened once for its files.
    EntryFolders entryFolders;

    for (int k = 1; k <= count; ++k) {
        window.SetPBPosition(k);
        // Wide enough that 100 * k cannot overflow for any list length.
        const std::int64_t percent = std::int64_t{100} * k / count;
        window.SetLblProgressCaption("Progress: " + std::to_string(percent) + "%");

        // A file is renamed inside its own folder, and only its name is replaced in: the
        // replacements never reach the directory part of a full path.
        const Text entry = window.FileListItem(k - 1);
        const EntryPlace place = PlaceOfEntry(options.directory, entry);
        Text name;
        try {
            name = ApplyReplacement(place.name, options.replacement);
        } catch (const TooMuchWork& e) {
            window.FileFailed({k - 1, FileError("rename", place.Path(), Text(), 0, e.what())});
            continue;
        }

        // Requested also for an unchanged name; only a failed real change is worth a line.
        try {
            const Text newPath = place.folder + name;
            const Text oldPath = place.Path();
            if (IsFullPathEntry(entry) || !folder.Ok()) {
                FileAt from = PathAt(oldPath), to = PathAt(newPath);
                HeldFolder fromFolder, toFolder;
                entryFolders.Reach(from, fromFolder);
                entryFolders.Reach(to, toFolder);
                steps.Rename(from, to);
            } else {
                steps.Rename({folder.Shared(), place.name, oldPath},
                             {folder.Shared(), name, newPath});
            }
            if (name != place.name) {
                FileChange change{k - 1, oldPath};
                change.newPath = &newPath;
                window.FileChanged(change);
                ++renamed;
            }
        } catch (const FileError& e) {
            if (name != place.name) window.FileFailed({k - 1, e});
        }
    }
    window.RunEnded({RunKind::Rename, count, renamed});
}

} // namespace strovix
