// How a run opens.
#include "RunOptions.h"

#include <string_view>
#include <utility>

#include "TableChain.h"

namespace strovix {

// Both lists are cut at CR LF in one pass each, and line j of either lands in pairs[j]. The count
// fixes the size of the result: a zero or negative one gives no pairs, surplus lines are dropped,
// and missing lines leave empty texts. With TableCount 3 and TableFrom "a\r\nb", pos goes 0, 3,
// the second line ends the list, and the third pair's first text stays empty.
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

RunOptions ReadRunOptions(const RunWindow& window, const TableFields& table, RunKind kind) {
    RunOptions options;
    options.directory = window.DirListDirectory();
    // A search returns before the table, the pair or "Reverse" is looked at, so replacement and
    // separators are left as constructed.
    if (kind == RunKind::Search) {
        options.needle = window.rFromText();
        options.searchCase = window.SearchMatchesCase() ? MatchCase::Respect : MatchCase::Ignore;
        return options;
    }
    const bool reverse = window.ReverseChecked();
    Replacement& r = options.replacement;
    r.matchCase = window.CaseChecked() ? MatchCase::Respect : MatchCase::Ignore;
    if (window.ReplTypeChecked()) {
        for (const auto& [from, to] : SplitTable(table))
            r.pairs.push_back(OrientedPair(from, to, reverse));
        r.onlyWhereContained = kind == RunKind::Content;
        // Must follow the loop: it is handed the pairs complete and already oriented.
        PrepareContainment(r);
    } else {
        r.pairs.push_back(OrientedPair(window.rFromText(), window.rToText(), reverse));
    }
    options.separators = reverse ? FullPathSeparators::Halved : FullPathSeparators::Doubled;
    return options;
}

RunGuard::RunGuard(RunWindow& window, bool withFind) : window_(&window), withFind_(withFind) {
    window_->SetDirListEnabled(false);
    window_->SetExtEnabled(false);
    if (withFind_) window_->SetBtnFindEnabled(false);
}

void RunGuard::Release() {
    // Set before the controls are touched, so a second call returns at once.
    if (released_) return;
    released_ = true;
    window_->SetDirListEnabled(true);
    window_->SetExtEnabled(true);
    if (withFind_) window_->SetBtnFindEnabled(true);
}

namespace {

// What every opening ends with, once the run's inputs are read.
RunOpening Opened(RunWindow& window, RunGuard guard, int count, RunOptions options) {
    // The directory is read here, before options is moved into the result below.
    FolderHandle folder = FolderHandle::Open(AT_FDCWD, options.directory);
    window.SetPBMax(count);
    window.SetPBStep(1);
    window.SetPBPosition(0);
    return RunOpening{std::move(guard), count, std::move(options), std::move(folder)};
}

} // namespace

RunOpening OpenReplacingRun(RunWindow& window, RunKind kind) {
    // Taken before the list is counted and the table loaded, so both happen with the controls
    // already disabled.
    RunGuard guard(window, false);
    const int count = window.FileListCount();
    // Loaded whether or not "Replace by table" is ticked, and stored in the window first because
    // the next line reads it from there.
    window.Table() = LoadTable(window.TablePathText());
    RunOptions options = ReadRunOptions(window, window.Table(), kind);
    return Opened(window, std::move(guard), count, std::move(options));
}

RunOpening OpenSearchRun(RunWindow& window) {
    window.SetLblProgressCaption("Search:");
    window.SetPBPosition(0);
    RunGuard guard(window, true);
    const int count = window.FileListCount();
    // An empty table will do, as the search branch never reads it.
    RunOptions options = ReadRunOptions(window, TableFields(), RunKind::Search);
    return Opened(window, std::move(guard), count, std::move(options));
}

} // namespace strovix
