// The search run: lists in `Found` every entry whose file contains the text of `rFrom`.
#pragma once

#include <functional>

#include "RunWindow.h"

namespace strovix {

// Appends to `Found` each entry whose file holds the text of `rFrom`, ignoring case (unless the
// window asks for case to be compared, SearchMatchesCase). A file that exists but cannot be
// read is not listed and gets one line in `Log`; the search goes on.
void RunSearch(RunWindow& window);

class EarlyReads;
// The same, taking what `early` read of the list's files while the list was made (where it
// read them for the run's needle); it is stopped first.
void RunSearch(RunWindow& window, EarlyReads* early);

// For tests, which hold a run where a file changes between a worker's read and its check:
// called with the entry's name on the worker, just before it checks a file it read ahead.
// Set while no search runs; empty for none.
void SetBeforeSearchCheck(std::function<void(const Text& name)> hook);

} // namespace strovix
