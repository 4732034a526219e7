// How a run opens.
#include "RunOptions.h"

#include <string_view>
#include <utility>

#include "TableChain.h"

namespace strovix {

namespace {

// Calls take(j, from, to) for j from 0 to TableCount - 1, with the j-th line of each list (empty
// past its end), straight from the lists.
template <typename Take> void ForEachEntry(const TableFields& table, Take take) {
    const std::string_view from(table.TableFrom), to(table.TableTo);
    std::size_t f = 0, t = 0; // where the next line of each list begins, or past its end
    auto line = [](std::string_view list, std::size_t& pos) {
        if (pos > list.size()) return std::string_view();
        std::size_t end = list.find("\r\n", pos);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view l = list.substr(pos, end - pos);
        pos = end + 2;
        return l;
    };
    const std::size_t count = table.TableCount > 0 ? static_cast<std::size_t>(table.TableCount) : 0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::string_view a = line(from, f);
        take(j, a, line(to, t));
    }
}

} // namespace

std::vector<std::pair<Text, Text>> SplitTable(const TableFields& table) {
    std::vector<std::pair<Text, Text>> pairs(table.TableCount > 0 ? table.TableCount : 0);
    ForEachEntry(table, [&](std::size_t j, std::string_view from, std::string_view to) {
        pairs[j] = {Text(from), Text(to)};
    });
    return pairs;
}

RunOptions ReadRunOptions(const RunWindow& window, const TableFields& table, RunKind kind,
                          const Replacement* prepared) {
    RunOptions options;
    options.directory = window.DirListDirectory();
    options.vanishedFails = window.FileListItemsExist();
    options.replacement.vanishedFails = options.vanishedFails;
    if (kind == RunKind::Search) {
        options.needle = window.rFromText();
        options.searchCase = window.SearchMatchesCase() ? MatchCase::Respect : MatchCase::Ignore;
        options.matcher = window.RunMatcher();
        return options;
    }
    const bool reverse = window.ReverseChecked();
    Replacement& r = options.replacement;
    r.matchCase = window.CaseChecked() ? MatchCase::Respect : MatchCase::Ignore;
    r.matcher = window.RunMatcher();
    if (r.matcher) {
        // The matcher holds the pairs as patterns; the texts' own preparation is of no use.
    } else if (window.ReplTypeChecked()) {
        // Straight from the lists into pairs sized once: a large table is not held twice.
        r.pairs.reserve(table.TableCount > 0 ? static_cast<std::size_t>(table.TableCount) : 0);
        ForEachEntry(table, [&](std::size_t, std::string_view from, std::string_view to) {
            if (reverse) std::swap(from, to);
            r.pairs.push_back(Pair{Text(from), Text(to)});
        });
        r.onlyWhereContained = kind == RunKind::Content;
        // A large table's automaton costs more than comparing the pairs.
        if (prepared && SeekAlike(*prepared, r)) {
            r.containment = prepared->containment;
            r.searchCopies = prepared->searchCopies;
        } else {
            PrepareContainment(r);
        }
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
    if (released_) return;
    released_ = true;
    window_->SetDirListEnabled(true);
    window_->SetExtEnabled(true);
    if (withFind_) window_->SetBtnFindEnabled(true);
}

namespace {

// What every opening ends with, once the run's inputs are read.
RunOpening Opened(RunWindow& window, RunGuard guard, int count, RunOptions options) {
    FolderHandle folder = FolderHandle::Open(options.directory);
    window.SetPBMax(count);
    window.SetPBStep(1);
    window.SetPBPosition(0);
    return RunOpening{std::move(guard), count, std::move(options), std::move(folder)};
}

} // namespace

RunOpening OpenReplacingRun(RunWindow& window, RunKind kind, const Replacement* prepared) {
    RunGuard guard(window, false);
    const int count = window.FileListCount();
    window.Table() = LoadTable(window.TablePathText());
    RunOptions options = ReadRunOptions(window, window.Table(), kind, prepared);
    return Opened(window, std::move(guard), count, std::move(options));
}

RunOpening OpenSearchRun(RunWindow& window) {
    window.SetLblProgressCaption("Search:");
    window.SetPBPosition(0);
    RunGuard guard(window, true);
    const int count = window.FileListCount();
    RunOptions options = ReadRunOptions(window, TableFields(), RunKind::Search);
    return Opened(window, std::move(guard), count, std::move(options));
}

} // namespace strovix
