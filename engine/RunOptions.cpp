// The runs' options, read once.
#include "RunOptions.h"

#include "Paths.h"

namespace strovix {

RunOptions ReadRunOptions(const RunWindow& window, const TableFields& table, bool contentRun) {
    RunOptions options;
    options.directory = window.DirListDirectory();
    const bool reverse = window.ReverseChecked();
    Replacement& r = options.replacement;
    r.matchCase = window.CaseChecked() ? MatchCase::Respect : MatchCase::Ignore;
    if (window.ReplTypeChecked()) {
        // Split once per run; each pair equals what TableLine gives for it.
        for (const auto& [from, to] : SplitTable(table))
            r.pairs.push_back(OrientedPair(from, to, reverse));
        r.onlyWhereContained = contentRun;
    } else {
        r.pairs.push_back(OrientedPair(window.rFromText(), window.rToText(), reverse));
    }
    options.separators = OrientedPair(Separator, DoubledSeparator, reverse);
    return options;
}

} // namespace strovix
