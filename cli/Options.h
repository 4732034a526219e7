// The command line of strovix-cli: what a run is asked to do, parsed with CLI11.
#pragma once

#include <optional>
#include <vector>

#include "Text.h"

namespace strovix::cli {

enum class Command { Replace, Rename, Search };

struct CliOptions {
    Command command = Command::Replace;
    Text directory;             // as given; made absolute before the run
    Text from, to, text, table; // the pair, the search text, the table path as given
    bool useTable = false;
    bool matchCase = false, reverse = false;
    Text mask = "*.txt";     // the window's own first mask
    std::vector<Text> files; // --file entries, as given
    std::optional<Text> resultFile;
    bool dryRun = false, diff = false;
    bool benchStats = false; // hidden: the run's time and peak memory on stderr
};

// Parses the command line. Gives the options, or the exit status when the program is done:
// 0 after --help or --version, 2 after a usage error (its message already on stderr).
std::optional<CliOptions> ParseCommandLine(int argc, char** argv, int& exitStatus);

} // namespace strovix::cli
