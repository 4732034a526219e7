// What a content or rename run takes from the window at its start, as one plain value: nothing
// below the runs reads the window.
#pragma once

#include "Replacement.h"
#include "RunWindow.h"
#include "Table.h"
#include "Text.h"

namespace strovix {

struct RunOptions {
    Text directory;          // the directory shown by `DirList`
    Replacement replacement; // the pair of `rFrom` and `rTo`, or the table's pairs
    Pair separators;         // what the content run's full-path entries go through
};

// Reads `DirList`'s directory, "Replace by table", the pair or the given table's pairs, "Match
// case" and "Reverse". In table mode a content run applies a pair only where the text contains
// its pattern (`contentRun`); the rename run applies every pair.
RunOptions ReadRunOptions(const RunWindow& window, const TableFields& table, bool contentRun);

} // namespace strovix
