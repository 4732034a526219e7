// The content replacement run: one pair or the whole table applied to every file of the set.
#pragma once

#include "RunSteps.h"
#include "RunWindow.h"
#include "SearchReads.h"

namespace strovix {

// Rewrites each file of the set whose text the replacement changes and reports the run in
// `Log` and, while "Autosave log!" is ticked, in "Result.txt" in the start directory.
// A table file that exists but cannot be read stops the run before any file is touched and
// raises FileError; a file that cannot be read or rewritten is reported and passed over.
void RunReplace(RunWindow& window);
// The same with another step for each file (a separate name keeps &RunReplace unambiguous).
// Where the window's files may stand as read at their own moments (FilesReadInAnyOrder), a
// file that early reads of the list found nothing in, for the replacement this run applies,
// is left as it was without another look.
void RunReplaceWith(RunWindow& window, RunSteps& steps, EarlyReads* early = nullptr);

} // namespace strovix
