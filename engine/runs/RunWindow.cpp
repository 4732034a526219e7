// How the window renders a run's events: the lines of `Log` the design gives each run.
#include "RunWindow.h"

#include <string>

#include "CodePage.h"
#include "FileError.h"

namespace strovix {

void RunWindow::RunBegins(const RunBegin& begin) {
    if (begin.kind != RunKind::Content) return;
    LogAdd("-------------");
    LogAdd(begin.header);
    LogAdd("");
}

void RunWindow::FileChanged(const FileChange& change) {
    if (!change.newPath) LogAdd(change.path);
}

void RunWindow::FileFailed(const FileFailure& failure) {
    LogFailure(failure.error.what());
}

void RunWindow::RunEnded(const RunEnd& end) {
    if (end.kind != RunKind::Content) return;
    LogAdd(SystemText("Всего файлов:"));
    LogAdd(std::to_string(end.changed));
}

} // namespace strovix
