// The content replacement run.
#include "RunReplace.h"

#include <new>
#include <string>

#include "CodePage.h"
#include "FileError.h"
#include "FileRoutines.h"
#include "ReplaceAll.h"
#include "RunGuard.h"
#include "Table.h"

namespace strovix {
namespace {

// Table mode: each entry works on what the entries before it left. The upper-cased copy of the
// text is kept across entries and made again only after a change.
Text ApplyTable(RunWindow& window, const Text& text,
                const std::vector<std::pair<Text, Text>>& pairs) {
    FoldedText current(text);
    for (const auto& [from, to] : pairs) {
        bool reverse = window.ReverseChecked();
        const Text& pattern = reverse ? to : from;
        if (!current.Contains(pattern)) continue;
        const Text& replacement = reverse ? from : to;
        MatchCase mc = window.CaseChecked() ? MatchCase::Respect : MatchCase::Ignore;
        current.Assign(current.ReplaceAll(pattern, replacement, mc));
    }
    return current.Value();
}

} // namespace

void RunReplace(RunWindow& window) {
    RunGuard guard(window, false);
    const int count = window.FileListCount();
    LoadTable(window);
    const Text directory = window.DirListDirectory();
    window.SetPBMax(count);
    window.SetPBStep(1);
    window.SetPBPosition(0);
    window.SetLblProgressCaption("Progress:");

    Text report = "\r\n-------------";
    window.LogAdd("-------------");
    if (window.ReplTypeChecked()) {
        Text header = "Table \"" + window.TablePathText() + "\" used:";
        window.LogAdd(header);
        report += "\r\n" + header;
    } else {
        Text header = "From \"" + window.rFromText() + "\" to \"" + window.rToText() + "\":";
        window.LogAdd(header);
        report += "\r\n" + header;
    }
    window.LogAdd("");
    report += "\r\n";

    // Split once per run; each pair equals what TableLine gives for it.
    const auto pairs = SplitTable(window.Table());
    int changed = 0;
    for (int i = 1; i <= count; ++i) {
        window.SetPBPosition(i);
        const Text entry = window.FileListItem(i - 1);
        const Text path = IsFullPathEntry(entry) ? ReplacePair(window, entry, "/", "//")
                                                 : JoinPath(directory, entry);
        try {
            Text current;
            bool differs = false;
            {
                const Text read = ReadWholeFile(path);
                current = window.ReplTypeChecked()
                              ? ApplyTable(window, read, pairs)
                              : ReplacePair(window, read, window.rFromText(), window.rToText());
                differs = current != read;
            }
            if (differs) {
                // Written first: a file whose rewrite failed is never listed as changed.
                WriteWholeFile(path, current);
                window.LogAdd(path);
                report += "\r\n" + path;
                ++changed;
            }
        } catch (const FileError& e) {
            window.LogAdd(e.what());
            report += "\r\n";
            report += e.what();
        } catch (const std::bad_alloc&) {
            Text line = "Cannot process \"" + path + "\": Not enough memory";
            window.LogAdd(line);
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
            AppendToFile(window.StartDir() + "/Result.txt", "\r\n" + report);
        } catch (const FileError& e) {
            window.LogAdd(e.what());
        }
    }
}

} // namespace strovix
