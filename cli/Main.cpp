// strovix-cli: the window's three runs (replace, rename, search) from the command line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "CodePage.h"
#include "Console.h"
#include "FileError.h"
#include "FileReplacer.h"
#include "FileRoutines.h"
#include "FileSet.h"
#include "Folders.h"
#include "Journal.h"
#include "Messages.h"
#include "Options.h"
#include "Paths.h"
#include "Pattern.h"
#include "ReadAhead.h"
#include "RunOptions.h"
#include "RunRename.h"
#include "RunReplace.h"
#include "RunSearch.h"
#include "SearchReads.h"
#include "SignalDispositions.h"
#include "StandardDescriptors.h"
#include "Steps.h"
#include "Table.h"
#include "TemporaryNames.h"
#include "Undo.h"

namespace strovix::cli {
namespace {

int UsageError(const Text& message) {
    Complain(message);
    return 2;
}

// The matcher of -P and -w: the pair, the table's entries in order (each turned by --reverse),
// or the search's text. Raises PatternProblem, and FileError for a table it cannot read.
std::shared_ptr<const Matcher> MakeMatcher(const CliOptions& options) {
    std::vector<Pair> pairs;
    if (options.command == Command::Search) {
        pairs.push_back(Pair{options.text, Text()});
    } else if (options.useTable) {
        for (const auto& [from, to] : SplitTable(LoadTable(options.table)))
            pairs.push_back(OrientedPair(from, to, options.reverse));
    } else {
        pairs.push_back(OrientedPair(options.from, options.to, options.reverse));
    }
    PatternRules rules;
    rules.patterns = options.patterns;
    rules.words = options.words;
    rules.matchCase = options.matchCase ? MatchCase::Respect : MatchCase::Ignore;
    return MakePatternMatcher(pairs, rules);
}

// Whether the files are read while they are listed: on unless STROVIX_EARLY_READS=0 (for the
// tests that hold a run against one without them, and for benchmarks).
bool EarlyReadsWanted() {
    const char* set = std::getenv("STROVIX_EARLY_READS");
    return !set || std::strcmp(set, "0") != 0;
}

// The replacement a content run will apply, read from the command line as the run reads it,
// for the reads made while its files are listed; none where the table cannot be read, which
// the run then reports in its place.
std::shared_ptr<const Replacement> SoughtReplacement(const CliOptions& options,
                                                     std::shared_ptr<const Matcher> matcher) {
    Console asked(options, Text(), PathList());
    asked.SetMatcher(matcher);
    try {
        const TableFields table =
            options.useTable && !matcher ? LoadTable(options.table) : TableFields();
        return std::make_shared<const Replacement>(
            ReadRunOptions(asked, table, RunKind::Content).replacement);
    } catch (const FileError&) {
        return nullptr;
    }
}

int Run(const CliOptions& options, int argc, char** argv) {
    if (options.command == Command::Undo) return UndoRun(options);
    if (options.command == Command::Runs) return ListRuns(options);
    if (options.useTable) {
        struct stat st {};
        if (::stat(options.table.c_str(), &st) != 0)
            return UsageError(
                Format(_("Cannot read \"%s\": %s"), {options.table, SystemErrorText(errno)}));
        if (S_ISDIR(st.st_mode))
            return UsageError(
                Format(_("Cannot read \"%s\": %s"), {options.table, SystemErrorText(EISDIR)}));
    }
    // Patterns are compiled before anything is listed: one that does not compile touches nothing.
    std::shared_ptr<const Matcher> matcher;
    if (options.patterns || options.words) {
        try {
            matcher = MakeMatcher(options);
        } catch (const PatternProblem& e) {
            return UsageError(e.what());
        } catch (const FileError& e) {
            return UsageError(FailureText(e));
        }
    }
    const auto listing = std::chrono::steady_clock::now();
    // A search of one folder, and a content run's, read its files on other threads while
    // their list is still being made; a tree's are read on the walk's threads as it lists them.
    std::optional<EarlyReads> early;
    std::function<void(const Text&)> onName;
    ReadListed onFiles;
    const MatchCase searchCase = options.matchCase ? MatchCase::Respect : MatchCase::Ignore;
    std::shared_ptr<const Replacement> sought;
    if (options.command == Command::Replace && EarlyReadsWanted())
        sought = SoughtReplacement(options, matcher);
    if ((options.command == Command::Search && EarlyReadsWanted()) || sought) {
        const bool oneFolder =
            options.operands.size() == 1 && options.filesFrom.empty() && !options.recursive;
        struct stat st {};
        const Text folder = oneFolder ? FolderText(options.operands[0]) : Text();
        if (oneFolder && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (sought)
                early.emplace(folder, sought, SearchThreads());
            else
                early.emplace(folder, options.text, SearchThreads(), searchCase, matcher);
            onName = [&early](const Text& name) { early->Add(name); };
        } else {
            if (sought)
                early.emplace(sought);
            else
                early.emplace(options.text, searchCase, matcher);
            onFiles = [&early](const ListedFiles& files) { return early->Walked(files); };
        }
    }
    FileSet set;
    try {
        set = MakeFileSet(options, onName, onFiles);
        if (early) early->Listed();
    } catch (const UsageProblem& e) {
        return UsageError(e.message);
    }
    // The names of a folder's listing are of ordinary files; a --file is not.
    std::vector<bool> fromListing = std::move(set.listed);
    if (early) {
        // A walk's reads are of use where it walked anything.
        const bool walked =
            onFiles && std::any_of(set.places.begin(), set.places.end(), [](std::size_t place) {
                return place != EarlyReads::NotListed;
            });
        if (set.oneFolder || walked) {
            early->SetPlaces(std::move(set.places));
        } else {
            early.reset();
        }
    }

    // The edit is the job, its report a by-product: a reader that goes away (`| head -1`) stops
    // the report, never the edit. A search stops as grep does, quietly, by SIGPIPE.
    if (options.command != Command::Search) {
        std::signal(SIGPIPE, SIG_IGN);
        // Killed from the terminal or by a logout, it leaves no new file beside the user's.
        RemoveTemporariesOnEndingSignals();
    }
    std::vector<Text> paths;
    if (options.dryRun)
        for (std::size_t k = 0; k < set.entries.Size(); ++k)
            paths.push_back(EntryPath(set.directory, set.entries.At(k)));
    // What a replace's journal would keep at most, known before the first file is touched.
    // Files found with nothing to replace are never kept.
    std::uint64_t oldBytes = 0;
    if (options.command == Command::Replace && !options.dryRun && JournalWanted(options)) {
        std::vector<bool> unchanged;
        if (early) {
            unchanged.resize(set.entries.Size());
            for (std::size_t k = 0; k < unchanged.size(); ++k)
                unchanged[k] = early->FoundNothing(k);
        }
        oldBytes = SizeOfFiles(set.directory, set.entries, unchanged);
    }
    Console console(options, set.directory, std::move(set.entries));
    console.SetListed(std::move(fromListing));
    console.SetMatcher(matcher);
    CliSteps steps(options);
    if (options.dryRun) steps.NoteRepeats(paths);
    const std::unique_ptr<RunJournal> journal = RunJournal::Start(options, argc, argv, oldBytes);
    steps.SetJournal(journal.get());
    struct Watching {
        RunJournal* journal;
        explicit Watching(RunJournal* j) : journal(j) {
            if (j && j->Replaces()) WatchReplacements(j);
        }
        ~Watching() { WatchReplacements(nullptr); }
    } watching(journal.get());
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::duration<double> listed = start - listing;
    try {
        switch (options.command) {
        case Command::Replace:
            RunReplaceWith(console, steps, early ? &*early : nullptr);
            break;
        case Command::Rename:
            RunRenameWith(console, steps);
            break;
        case Command::Search:
            RunSearch(console, early ? &*early : nullptr);
            break;
        case Command::Undo:
        case Command::Runs:
            break;
        }
    } catch (const FileError& e) {
        // The one failure that stops a run: a table that cannot be read, before any file.
        console.Finish();
        return UsageError(FailureText(e));
    }
    console.Finish();
    if (journal) journal->Finish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    bool failed = console.Failed() || set.troubled;
    if (const int code = FlushReport()) {
        Complain(Format(_("Cannot write the report: %s"), {SystemErrorText(code)}));
        failed = true;
    }
    if (options.benchStats) {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr,
                     "run_seconds=%.6f list_seconds=%.6f peak_rss_kib=%ld files=%d lines=%zu "
                     "found=%zu\n",
                     took.count(), listed.count(), usage.ru_maxrss, console.FileListCount(),
                     console.LinesOut(), console.Found());
    }
    // As grep: found 0, nothing found 1, trouble 2.
    if (options.command == Command::Search) return failed ? 2 : console.Found() ? 0 : 1;
    return failed ? 1 : 0;
}

} // namespace
} // namespace strovix::cli

int main(int argc, char** argv) {
    strovix::OpenStandardDescriptors();
    // A file size limit gives EFBIG, reported like any failed write, as in the window.
    strovix::SetSignalDispositions();
    // Texts of the command line and of the files are in the locale's character set.
    std::setlocale(LC_ALL, "");
    strovix::InitCodePage();
    strovix::cli::OpenCatalogue();
    int status = 0;
    const auto options = strovix::cli::ParseCommandLine(argc, argv, status);
    if (!options) return status;
    try {
        return strovix::cli::Run(*options, argc, argv);
    } catch (const std::bad_alloc&) {
        strovix::cli::Complain(strovix::cli::_("Not enough memory"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strovix-cli: %s\n", e.what());
    }
    return 1;
}
