// The runs' options, read once.
#include "RunOptions.h"

#include <string_view>

#include "TableChain.h"

namespace strovix {

std::vector<std::pair<Text, Text>> SplitTable(const TableFields& table) {
    std::vector<std::pair<Text, Text>> pairs(table.TableCount > 0 ? table.TableCount : 0);
    auto fill = [&](const Text& list, bool first) {
        std::string_view view(list);
        std::size_t pos = 0;
        for (std::size_t j = 0; j < pairs.size() && pos <= view.size(); ++j) {
            std::size_t end = view.find("\r\n", pos);
            bool last = end == std::string_view::npos;
            if (last) end = view.size();
            (first ? pairs[j].first : pairs[j].second) = Text(view.substr(pos, end - pos));
            if (last) break;
            pos = end + 2;
        }
    };
    fill(table.TableFrom, true);
    fill(table.TableTo, false);
    return pairs;
}

RunOptions ReadRunOptions(const RunWindow& window, const TableFields& table, bool contentRun) {
    RunOptions options;
    options.directory = window.DirListDirectory();
    const bool reverse = window.ReverseChecked();
    Replacement& r = options.replacement;
    r.matchCase = window.CaseChecked() ? MatchCase::Respect : MatchCase::Ignore;
    if (window.ReplTypeChecked()) {
        for (const auto& [from, to] : SplitTable(table))
            r.pairs.push_back(OrientedPair(from, to, reverse));
        r.onlyWhereContained = contentRun;
        PrepareContainment(r);
    } else {
        r.pairs.push_back(OrientedPair(window.rFromText(), window.rToText(), reverse));
    }
    options.separators = reverse ? FullPathSeparators::Halved : FullPathSeparators::Doubled;
    return options;
}

} // namespace strovix
