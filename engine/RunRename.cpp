// The rename run.
#include "RunRename.h"

#include <cstdint>
#include <string>

#include "FileError.h"
#include "FileRoutines.h"
#include "ReplaceAll.h"
#include "RunGuard.h"
#include "Table.h"

namespace strovix {

void RunRename(RunWindow& window) {
    RunGuard guard(window, false);
    const int count = window.FileListCount();
    // An unreadable table raises here, before any file is renamed; the guard enables again.
    LoadTable(window);
    // Bare names are joined to the directory: old and new path share this prefix.
    const Text directory = window.DirListDirectory();
    const Text directoryPrefix = JoinPath(directory, Text());
    // Opened once: each file is reached relative to it, whatever the length of its path.
    const FolderHandle folder = FolderHandle::Open(AT_FDCWD, directory);
    window.SetPBMax(count);
    window.SetPBStep(1);
    window.SetPBPosition(0);

    // Split once per run; each pair equals what TableLine gives for it.
    const auto pairs = SplitTable(window.Table());
    for (int k = 1; k <= count; ++k) {
        window.SetPBPosition(k);
        // Wide enough that 100 * k cannot overflow for any list length.
        const std::int64_t percent = std::int64_t{100} * k / count;
        window.SetLblProgressCaption("Progress: " + std::to_string(percent) + "%");
        const Text entry = window.FileListItem(k - 1);

        // A full path is renamed inside its own directory, and only its file name is
        // replaced in: the replacements never reach the directory part.
        Text prefix, oldName;
        if (IsFullPathEntry(entry)) {
            const std::size_t slash = entry.rfind('/');
            prefix = entry.substr(0, slash + 1);
            oldName = entry.substr(slash + 1);
        } else {
            prefix = directoryPrefix;
            oldName = entry;
        }
        const Text oldPath = prefix + oldName;

        Text name = oldName;
        if (window.ReplTypeChecked()) {
            for (const auto& [from, to] : pairs)
                name = ReplacePair(window, name, from, to);
        } else {
            name = ReplacePair(window, name, window.rFromText(), window.rToText());
        }
        const Text newPath = prefix + name;

        // Requested also for an unchanged name; only a failed real change is worth a line.
        try {
            if (IsFullPathEntry(entry) || !folder.Ok()) {
                RenameFile(PathAt(oldPath), PathAt(newPath));
            } else {
                RenameFile({folder.Fd(), oldName, oldPath}, {folder.Fd(), name, newPath});
            }
        } catch (const FileError& e) {
            if (name != oldName) window.LogAdd(e.what());
        }
    }
}

} // namespace strovix
