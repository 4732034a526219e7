// The search run: lists in `Found` every entry whose file contains the text of `rFrom`.
#pragma once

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

} // namespace strovix
