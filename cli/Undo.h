// strovix-cli's `undo` (a run of the journal put back) and `runs` (the journal listed, runs
// forgotten).
#pragma once

#include "Options.h"

namespace strovix::cli {

// Puts back the last run of the journal, or the one the operand names: each file that still
// holds what the run wrote gets its old file again, atomically; a renamed file goes back where
// its old name is free. 0 when everything went back, 1 when something was left, 2 on trouble.
int UndoRun(const CliOptions& options);

// Lists the journal newest first (text or JSON), or forgets runs. 0, or 2 on trouble.
int ListRuns(const CliOptions& options);

} // namespace strovix::cli
