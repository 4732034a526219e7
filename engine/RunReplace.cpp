// The content replacement run: it reads the window once, then loops over the files and
// reports; each file's replacement is FileReplace's.
#include "RunReplace.h"

#include <new>
#include <string>

#include "CodePage.h"
#include "FileError.h"
#include "FileReplace.h"
#include "FileRoutines.h"
#include "Paths.h"
#include "RunGuard.h"
#include "RunOptions.h"
#include "Table.h"

namespace strovix {

void RunReplace(RunWindow& window) {
    RunSteps steps;
    RunReplaceWith(window, steps);
}

void RunReplaceWith(RunWindow& window, RunSteps& steps) {
    RunGuard guard(window, false);
    const int count = window.FileListCount();
    window.Table() = LoadTable(window.TablePathText());
    const RunOptions options = ReadRunOptions(window, window.Table(), true);
    // Opened once: each file is reached relative to it, whatever the length of its path.
    const FolderHandle folder = FolderHandle::Open(AT_FDCWD, options.directory);
    window.SetPBMax(count);
    window.SetPBStep(1);
    window.SetPBPosition(0);
    window.SetLblProgressCaption("Progress:");

    Text report = "\r\n-------------";
    window.LogAdd("-------------");
    // The header shows the two texts in their places whatever "Reverse" says.
    const Text header = window.ReplTypeChecked() ? "Table \"" + window.TablePathText() + "\" used:"
                                                 : "From \"" + window.rFromText() + "\" to \"" +
                                                       window.rToText() + "\":";
    window.LogAdd(header);
    report += "\r\n" + header;
    window.LogAdd("");
    report += "\r\n";

    int changed = 0;
    for (int i = 1; i <= count; ++i) {
        window.SetPBPosition(i);
        const Text entry = window.FileListItem(i - 1);
        const Text path = EntryPath(options.directory, entry, options.separators);
        try {
            // Written first: a file whose rewrite failed is never listed as changed.
            if (steps.ReplaceFile(EntryAt(folder, entry, path), options.replacement).changed) {
                window.LogAdd(path);
                report += "\r\n" + path;
                ++changed;
            }
        } catch (const FileError& e) {
            window.LogFailure(e.what());
            report += "\r\n";
            report += e.what();
        } catch (const std::bad_alloc&) {
            Text line = "Cannot process \"" + path + "\": Not enough memory";
            window.LogFailure(line);
            report += "\r\n" + line;
        }
    }

    window.SetLblProgressCaption("Completed %)");
    guard.Release();
    window.LogAdd(SystemText("Всего файлов:"));
    window.LogAdd(std::to_string(changed));
    if (window.SaveLogChecked()) {
        // Appended, never read and rewritten, so its earlier content cannot be lost.
        try {
            AppendToFile(window.ResultFilePath(), "\r\n" + report);
        } catch (const FileError& e) {
            window.LogFailure(e.what());
        }
    }
}

} // namespace strovix
