// The rename run: the replacement applied to the names of the files of the set.
#pragma once

#include "RunSteps.h"
#include "RunWindow.h"

namespace strovix {

// Renames each file of the set by the pair or the table, in list order, never over an
// existing file. A rename that fails although the name changed gets one line in `Log`; a
// table file that exists but cannot be read stops the run before any file and raises FileError.
void RunRename(RunWindow& window);
// The same with another step for each file (a separate name keeps &RunRename unambiguous).
void RunRenameWith(RunWindow& window, RunSteps& steps);

} // namespace strovix
