// The command line of strovix-cli: what a run is asked to do, parsed the GNU way (getopt_long).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Text.h"

namespace strovix::cli {

enum class Command { Replace, Rename, Search, Undo, Runs };

struct CliOptions {
    Command command = Command::Replace;
    std::vector<Text> operands;  // PATH..., as given
    std::vector<Text> filesFrom; // --files-from lists ("-": standard input)
    Text from, to, text, table;  // the pair, the search text, the table path as given
    bool useTable = false;
    bool matchCase = true, reverse = false;
    bool patterns = false;   // -P: from-texts are Perl-compatible patterns
    bool words = false;      // -w: matches only as whole words
    Text mask = "*.txt";     // the window's own first mask
    std::vector<Text> files; // --file entries, as given
    std::optional<Text> resultFile;
    bool recursive = false, hidden = false;
    bool follow = false;   // -L: links met in a walk are followed (under the link rule)
    bool noIgnore = false; // --no-ignore: a -R walk honours no ignore file
    bool nulls = false;    // -0: NUL after each reported path, and NUL-separated lists read
    bool json = false;
    bool verbose = false; // with -0, the report's other lines on standard error
    bool dryRun = false, diff = false;
    // A journal is kept by default; --no-journal keeps none, and so does STROVIX_JOURNAL=0 in
    // every run that does not ask for one by --journal.
    bool noJournal = false;
    bool journal = false;
    std::optional<std::uint64_t> journalLimit;
    std::optional<Text> forget; // runs --forget RUN
    bool forgetAll = false;     // runs --all
    bool benchStats = false;    // hidden: the run's time and peak memory on stderr
};

// Parses the command line. Gives the options, or the exit status when the program is done:
// 0 after --help or --version, 2 after a usage error (its message already on stderr).
std::optional<CliOptions> ParseCommandLine(int argc, char** argv, int& exitStatus);

// The edit distance of two texts, for the nearest option or command to a mistyped one.
std::size_t EditDistance(const Text& a, const Text& b);

} // namespace strovix::cli
