// What a content or rename run takes from the window at its start, as one plain value: nothing
// below the runs reads the window.
#pragma once

#include <utility>
#include <vector>

#include "Paths.h"
#include "Replacement.h"
#include "RunWindow.h"
#include "Table.h"
#include "Text.h"

namespace strovix {

struct RunOptions {
    Text directory;                // the directory shown by `DirList`
    Replacement replacement;       // the pair of `rFrom` and `rTo`, or the table's pairs
    FullPathSeparators separators; // how the content run writes a full-path entry
};

// The pairs 1..TableCount of a table at once, each equal to (TableLine(TableFrom, j),
// TableLine(TableTo, j)): how the runs take the table, split once per run.
std::vector<std::pair<Text, Text>> SplitTable(const TableFields& table);

// Reads `DirList`'s directory, "Replace by table", the pair or the given table's pairs, "Match
// case" and "Reverse". In table mode a content run applies a pair only where the text contains
// its pattern (`contentRun`); the rename run applies every pair.
RunOptions ReadRunOptions(const RunWindow& window, const TableFields& table, bool contentRun);

} // namespace strovix
