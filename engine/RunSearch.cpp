// The search run.
#include "RunSearch.h"

#include <utility>

#include "FileError.h"
#include "FileRoutines.h"
#include "Paths.h"
#include "ReplaceAll.h"
#include "RunGuard.h"
#include "Searcher.h"

namespace strovix {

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
    for (int i = 0; i < count; ++i) {
        window.SetPBPosition(i + 1);
        const Text entry = window.FileListItem(i);
        // A full path is read where it points; the hit is still listed by the entry's text.
        const Text path = EntryPath(directory, entry);
        Text text;
        try {
            text = ReadWholeFile(EntryAt(folder, entry, path));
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
        if (ContainsUpperCased(text, upperNeedle)) window.FoundAdd(entry);
    }
}

} // namespace strovix
