// The command line of strovix-cli, read by glibc's getopt_long: `--opt=VALUE`, `--opt VALUE`
// and `--opt=` (an empty value) alike, `--` ends the options, short options group, a long one
// may be shortened while it stays unambiguous, and options may follow the operands.
#include "Options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Journal.h"
#include "Messages.h"

namespace strovix::cli {
namespace {

// Turns the command line into a CliOptions, or prints help, the version or a usage error and tells
// the caller to stop. The first argument picks the command, whose bit filters the option table
// into the lists getopt_long reads. A loop then stores each value, and the checks after it refuse
// combinations that make no sense. The same table feeds the help text and the error messages,
// which suggest a near name by edit distance.
constexpr const char* Version = "strovix-cli " STROVIX_VERSION "\n";

// One bit per command, so that a row can belong to several. InAll is 1 + 2 + 4 and leaves out undo
// and runs, which a row has to add itself.
enum Takes : unsigned {
    InReplace = 1,
    InRename = 2,
    InSearch = 4,
    InUndo = 8,
    InRuns = 16,
    InAll = 7, // the three runs
};

// Ids of the options without a short form.
enum Id : int {
    // Starts above any one-byte letter, so "id < 256" is enough to tell an option with a short
    // form from one without.
    From = 256,
    To,
    Reverse,
    File,
    ResultFile,
    Diff,
    Hidden,
    NoIgnore,
    Json,
    Verbose,
    BenchStats,
    NoJournal,
    JournalOn,
    JournalLimit,
    Forget,
};

struct OptionRow {
    const char* name;
    // The argument constant of getopt.h, handed to getopt_long unchanged.
    int hasArg;
    int id; // the short option's letter, or an Id
    // Takes bits. For a command outside them the option is not even passed to getopt_long, which
    // then reports it as unknown.
    unsigned commands;
    const char* argName; // nullptr for a flag
    // A row without help is also kept out of the "did you mean" suggestions, yet it is parsed like
    // the others.
    const char* help;    // nullptr: not listed
};

// The one table of options: the parser, --help and the completions follow it.
constexpr OptionRow Rows[] = {
    {"from", required_argument, From, InReplace | InRename, "TEXT", N_("the text to replace")},
    {"to", required_argument, To, InReplace | InRename, "TEXT",
     N_("its replacement (may be empty)")},
    {"table", required_argument, 't', InReplace | InRename, "FILE",
     N_("replace by every entry of a from=to table")},
    {"text", required_argument, 'e', InSearch, "TEXT", N_("the text to look for")},
    {"perl-regexp", no_argument, 'P', InAll, nullptr,
     N_("patterns (PCRE2); $1 ${name} $$ in to-texts")},
    {"word-regexp", no_argument, 'w', InAll, nullptr, N_("match whole words only")},
    {"ignore-case", no_argument, 'i', InAll, nullptr,
     N_("ignore letter case (matched by default)")},
    {"match-case", no_argument, 's', InAll, nullptr, N_("match letter case (the default)")},
    {"reverse", no_argument, Reverse, InReplace | InRename, nullptr,
     N_("replace each to-text by its from-text")},
    {"mask", required_argument, 'g', InAll, "MASKS",
     N_("masks for folders' files (default \"*.txt\")")},
    {"recursive", no_argument, 'R', InAll, nullptr, N_("walk the folders' subfolders too")},
    {"hidden", no_argument, Hidden, InAll, nullptr, N_("with -R, walk hidden folders too")},
    {"no-ignore", no_argument, NoIgnore, InAll, nullptr,
     N_("with -R, walk what .gitignore and .ignore name too")},
    {"follow", no_argument, 'L', InAll, nullptr,
     N_("follow links met in folders (not followed by default)")},
    {"files-from", required_argument, 'T', InAll, "FILE",
     N_("paths from FILE, one a line (\"-\": stdin)")},
    {"file", required_argument, File, InAll, "PATH",
     N_("add a file, as the window's \"Add\" does")},
    {"null", no_argument, '0', InAll, nullptr, N_("NUL after each path reported and read")},
    {"json", no_argument, Json, InAll | InRuns, nullptr, N_("report one JSON object a line")},
    {"verbose", no_argument, Verbose, InAll, nullptr,
     N_("with -0, the report's header and totals on stderr")},
    {"dry-run", no_argument, 'n', InReplace | InRename | InUndo, nullptr,
     N_("change nothing, tell what would change")},
    {"diff", no_argument, Diff, InReplace | InUndo, nullptr, N_("a unified diff of each change")},
    {"journal", no_argument, JournalOn, InReplace | InRename, nullptr,
     N_("keep a journal of this run, for undo (the default)")},
    {"no-journal", no_argument, NoJournal, InReplace | InRename, nullptr,
     N_("keep no journal of this run (no undo)")},
    {"journal-limit", required_argument, JournalLimit, InReplace | InRename, "SIZE",
     N_("the journal's room for old files (2G)")},
    {"forget", required_argument, Forget, InRuns, "RUN",
     N_("drop a run from the journal (--all: every run)")},
    {"result-file", required_argument, ResultFile, InReplace, "FILE",
     N_("append the report as to \"Result.txt\"")},
    {"help", no_argument, 'h', InAll | InUndo | InRuns, nullptr, N_("show this help and exit")},
    {"version", no_argument, 'V', InAll | InUndo | InRuns, nullptr,
     N_("show the version and exit")},
    {"bench-stats", no_argument, BenchStats, InAll, nullptr, nullptr},
};

// The order is tied to Takes: the name at index c stands for the bit 1 << c. "search" is at index
// 2, and 1 << 2 is 4, InSearch. A command put in the middle would shift the bits of those after
// it.
constexpr const char* Commands[] = {"replace", "rename", "search", "undo", "runs"};
constexpr unsigned CommandCount = sizeof Commands / sizeof *Commands;

void PrintHelp(std::FILE* out) {
    std::fputs(_("Usage: strovix-cli replace [OPTIONS] (--from TEXT --to TEXT | -t FILE) PATH...\n"
                 "  or:  strovix-cli rename  [OPTIONS] (--from TEXT --to TEXT | -t FILE) PATH...\n"
                 "  or:  strovix-cli search  [OPTIONS] -e TEXT PATH...\n"
                 "  or:  strovix-cli undo    [-n] [--diff] [RUN]\n"
                 "  or:  strovix-cli runs    [--json] [--forget RUN|--all]\n"
                 "Replace text in a set of text files, rename them or search them, exactly to\n"
                 "the byte. A PATH is a folder (its files that match the mask) or a file.\n"
                 "Each replace and rename is journaled: undo puts the last (or RUN) back.\n\n"
                 "Options (R replace, N rename, S search, U undo, L runs):\n"),
               out);
    for (const OptionRow& row : Rows) {
        if (!row.help) continue;
        // Four spaces stand in for a missing "-x, ", so the long names line up.
        std::string left = row.id < 256 ? std::string("-") + char(row.id) + ", " : "    ";
        left += "--";
        left += row.name;
        if (row.argName) left += std::string(" ") + row.argName;
        // One column for each command, blank where the option is not taken: dry-run gives "RN U ".
        std::string takes;
        takes += row.commands & InReplace ? 'R' : ' ';
        takes += row.commands & InRename ? 'N' : ' ';
        takes += row.commands & InSearch ? 'S' : ' ';
        takes += row.commands & InUndo ? 'U' : ' ';
        takes += row.commands & InRuns ? 'L' : ' ';
        // The table only marks its help texts with N_, so they are translated here. A left part
        // longer than 24 characters is not cut but pushes the rest of its line to the right.
        std::fprintf(out, "  %-24s %s  %s\n", left.c_str(), takes.c_str(), _(row.help));
    }
    std::fputs(_("\nExit status: replace and rename 0 when every file was handled, 1 when one\n"
                 "failed; search 0 when something was found, 1 when nothing was, 2 on trouble;\n"
                 "undo 0 when every file went back, 1 when one was left; 2 for a usage error.\n"
                 "See strovix-cli(1).\n"),
               out);
}

// The callers in ParseCommandLine ignore the result and rely on exitStatus, which is already 2
// there.
int Usage(const std::string& message) {
    std::fprintf(stderr, "strovix-cli: %s\n", message.c_str());
    std::fputs(_("Try 'strovix-cli --help' for more information.\n"), stderr);
    return 2;
}

// The nearest of the candidates to what was typed, where one is near enough to be meant.
std::string Nearest(const std::string& typed, const std::vector<std::string>& candidates) {
    std::string best;
    // One more than the most edits allowed: up to 2 for a word of at most 8 characters, then a
    // third of its length. With 9 typed characters the limit starts at 4, so 3 edits still pass.
    std::size_t bestDistance = std::max<std::size_t>(2, typed.size() / 3) + 1;
    for (const std::string& c : candidates) {
        const std::size_t d = EditDistance(typed, c);
        // Strictly less, so of two equally near names the earlier one is kept.
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    // Empty when nothing was near enough, which the callers test before they add a suggestion.
    return best;
}

std::string UnknownOption(const std::string& arg, unsigned command) {
    std::string message = Format(_("unrecognized option '%s'"), {arg});
    // Only long options get a suggestion.
    if (arg.rfind("--", 0) != 0) return message;
    // The name without its dashes and value: in "--foo=bar" the "=" is at 5, which leaves 3
    // characters, "foo". Without "=" the count is npos - 2, still far past the end, so substr
    // takes all the rest.
    const std::string typed = arg.substr(2, arg.find('=') - 2);
    // Candidates come from this command's listed rows alone, so a suggested option is one the
    // command takes.
    std::vector<std::string> names;
    for (const OptionRow& row : Rows)
        if (row.help && (row.commands & command)) names.push_back(row.name);
    const std::string near = Nearest(typed, names);
    if (!near.empty()) message += Format(_("; did you mean '%s'?"), {"--" + near});
    return message;
}

// A long option by what was typed: its exact name or the one name it begins.
const OptionRow* LongRow(const std::string& typed) {
    // The whole table is searched by whole name, whatever the command. That is how an option of
    // another command is told from one that does not exist.
    for (const OptionRow& row : Rows)
        if (typed == row.name) return &row;
    return nullptr;
}

// The short letter wins where there is one: a --table without its argument is reported as "-t", a
// --from as "--from".
std::string NameOf(int id) {
    for (const OptionRow& row : Rows)
        if (row.id == id)
            return row.id < 256 ? std::string("-") + char(row.id) : "--" + std::string(row.name);
    return "?";
}

} // namespace

// The least number of insertions, deletions and substitutions that turn a into b, computed with
// one row of the usual table instead of all of it. "serch" to "search" gives 1.
std::size_t EditDistance(const Text& a, const Text& b) {
    // row[j] is the distance from the part of a read so far to the first j characters of b. Before
    // anything of a is read that is j insertions, so an empty a gives b's length.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the value up and to the left, which the next line overwrites.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            // On the right, row[j] is still the previous row's value while row[j - 1] is already
            // this row's. For "to" against "t" the last step is min(0 + 1, 2 + 1, 1 + 1) = 1, the
            // deleted "o".
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// An empty result means that the program should end with exitStatus and that all there is to say
// has been printed.
std::optional<CliOptions> ParseCommandLine(int argc, char** argv, int& exitStatus) {
    // Set to the usage error first, so each refusal below only has to print and return. Help, the
    // version and success set 0 themselves.
    exitStatus = 2;
    const std::string first = argc > 1 ? argv[1] : "";
    // Asked for without a command, help and the version have to be met here, since getopt_long
    // runs only once a command is known.
    if (first == "--help" || first == "-h") {
        PrintHelp(stdout);
        exitStatus = 0;
        return std::nullopt;
    }
    if (first == "--version" || first == "-V") {
        std::fputs(Version, stdout);
        exitStatus = 0;
        return std::nullopt;
    }
    // An empty first argument is treated like none at all.
    if (first.empty()) {
        Usage(_("a command is needed: replace, rename, search, undo or runs"));
        return std::nullopt;
    }
    CliOptions options;
    unsigned command = 0;
    for (unsigned c = 0; c < CommandCount; ++c)
        if (first == Commands[c]) command = 1u << c;
    if (!command) {
        if (first[0] == '-') {
            Usage(
                Format(_("a command is needed before '%s': replace, rename, search, undo or runs"),
                       {first}));
        } else {
            std::string message = Format(
                _("unknown command \"%s\" (replace, rename, search, undo or runs)"), {first});
            const std::string near = Nearest(first, {Commands, Commands + CommandCount});
            if (!near.empty()) message += Format(_("; did you mean '%s'?"), {near});
            Usage(message);
        }
        return std::nullopt;
    }
    // Runs needs no test of its own: it is the one bit left.
    options.command = command == InReplace  ? Command::Replace
                      : command == InRename ? Command::Rename
                      : command == InSearch ? Command::Search
                      : command == InUndo   ? Command::Undo
                                            : Command::Runs;

    // Only this command's options go in, so a shortened name has to be unique just among them:
    // "--re" means --recursive in search, but is ambiguous in replace, which also has --reverse
    // and --result-file.
    std::vector<option> longs;
    std::string shorts = ":"; // a missing argument is told apart from an unknown option
    for (const OptionRow& row : Rows) {
        if (!(row.commands & command)) continue;
        // With a null flag pointer getopt_long returns the row's id, which the switch below tests.
        // The same id comes back for the short and the long form.
        longs.push_back({row.name, row.hasArg, nullptr, row.id});
        if (row.id < 256) {
            shorts += char(row.id);
            if (row.hasArg == required_argument) shorts += ':';
        }
    }
    // getopt_long finds the end of the list by this all-zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});

    // Whether an option was given is kept apart from its value, because an empty value is a valid
    // one: --to "" deletes the text.
    bool haveFrom = false, haveTo = false, haveTable = false, haveText = false;
    // The command is argv[0] of what getopt reads; it permutes the operands to the end.
    char** args = argv + 1;
    // One less than argc, to go with args. The permuting is done in the caller's own argv, so its
    // order may have changed when this returns.
    const int count = argc - 1;
    ::opterr = 0;
    ::optind = 0;
    for (;;) {
        int index = -1;
        const int c = ::getopt_long(count, args, shorts.c_str(), longs.data(), &index);
        if (c == -1) break;
        // A flag leaves optarg null, which must not reach the string's constructor.
        const std::string value = ::optarg ? ::optarg : "";
        switch (c) {
        case From:
            // Given twice, an option with a single value keeps the last one, while -T and --file
            // add to their lists.
            options.from = value;
            haveFrom = true;
            break;
        case To:
            options.to = value;
            haveTo = true;
            break;
        case 't':
            options.table = value;
            haveTable = true;
            break;
        case 'e':
            options.text = value;
            haveText = true;
            break;
        case 'P':
            options.patterns = true;
            break;
        case 'w':
            options.words = true;
            break;
        case 'i':
            // -i and -s write the same field, so the later one on the line decides.
            options.matchCase = false;
            break;
        case 's':
            options.matchCase = true;
            break;
        case Reverse:
            options.reverse = true;
            break;
        case 'g':
            options.mask = value;
            break;
        case 'R':
            options.recursive = true;
            break;
        case Hidden:
            options.hidden = true;
            break;
        case NoIgnore:
            options.noIgnore = true;
            break;
        case 'L':
            options.follow = true;
            break;
        case 'T':
            options.filesFrom.push_back(value);
            break;
        case File:
            options.files.push_back(value);
            break;
        case '0':
            options.nulls = true;
            break;
        case Json:
            options.json = true;
            break;
        case Verbose:
            options.verbose = true;
            break;
        case 'n':
            options.dryRun = true;
            break;
        case Diff:
            options.diff = true;
            break;
        case ResultFile:
            options.resultFile = value;
            break;
        case BenchStats:
            options.benchStats = true;
            break;
        case NoJournal:
            // Both fields are set here and in the opposite case below, so the last of --journal
            // and --no-journal wins and they are never both true.
            options.noJournal = true;
            options.journal = false;
            break;
        case JournalOn:
            options.journal = true;
            options.noJournal = false;
            break;
        case JournalLimit: {
            std::uint64_t bytes = 0;
            if (!ParseSize(value, bytes)) {
                Usage(Format(_("invalid size '%s' for %s"), {value, "--journal-limit"}));
                return std::nullopt;
            }
            options.journalLimit = bytes;
            break;
        }
        case Forget:
            // A required argument is taken even when it looks like an option, so in "--forget
            // --all" the second word arrives here as the value. Anything else must be digits only,
            // and is kept as text.
            if (value == "--all") {
                options.forgetAll = true;
            } else if (value.empty() || value.find_first_not_of("0123456789") != Text::npos) {
                Usage(Format(_("invalid run '%s' for %s"), {value, "--forget"}));
                return std::nullopt;
            } else {
                options.forget = value;
            }
            break;
        case 'h':
            PrintHelp(stdout);
            exitStatus = 0;
            return std::nullopt;
        case 'V':
            std::fputs(Version, stdout);
            exitStatus = 0;
            return std::nullopt;
        // Returned instead of '?' because the short list begins with a colon.
        case ':':
            // For a missing argument optopt holds the option's id, also for a long option, so
            // NameOf can turn it back into a name.
            Usage(Format(_("option '%s' requires an argument"),
                         {::optopt ? NameOf(::optopt) : std::string(args[::optind - 1])}));
            return std::nullopt;
        // getopt_long gives the same '?' for several mistakes. What was typed, optopt and the
        // option table tell them apart, so that each gets its own message.
        default: {
            const std::string arg = args[::optind - 1];
            if (arg.rfind("--", 0) == 0) {
                const std::string typed = arg.substr(2, arg.find('=') - 2);
                const OptionRow* row = LongRow(typed);
                // glibc sets optopt to the option's id when a flag was given a value, as in
                // "--json=1", and to 0 when the name was unknown or ambiguous.
                if (::optopt && arg.find('=') != std::string::npos) {
                    Usage(Format(_("option '%s' doesn't allow an argument"), {"--" + typed}));
                } else if (row && !(row->commands & command)) {
                    // The option exists but was left out of this command's list, as --diff is for
                    // search.
                    Usage(Format(_("option '%s' is not an option of %s"), {"--" + typed, first}));
                } else if (!::optopt && !row) {
                    // Collects this command's names that begin with what was typed. For "--re" in
                    // replace these are --reverse, --recursive and --result-file.
                    std::vector<std::string> begun;
                    for (const option& o : longs)
                        if (o.name && std::strncmp(o.name, typed.c_str(), typed.size()) == 0)
                            begun.push_back(std::string("'--") + o.name + "'");
                    // Two or more make the name ambiguous; otherwise it is simply unknown.
                    if (begun.size() > 1) {
                        std::string all;
                        for (const std::string& b : begun)
                            all += (all.empty() ? "" : " ") + b;
                        Usage(Format(_("option '%s' is ambiguous; possibilities: %s"),
                                     {"--" + typed, all}));
                    } else {
                        Usage(UnknownOption(arg, command));
                    }
                } else {
                    Usage(UnknownOption(arg, command));
                }
            } else {
                const char letter = static_cast<char>(::optopt);
                bool elsewhere = false;
                // An id of 256 or more cannot equal a letter, so only short options match. This
                // tells "-n" in search, an option of other commands, from a letter that no command
                // has.
                for (const OptionRow& row : Rows)
                    elsewhere = elsewhere || (row.id == letter && !(row.commands & command));
                Usage(elsewhere ? Format(_("option '%s' is not an option of %s"),
                                         {std::string("-") + letter, first})
                                : Format(_("invalid option -- '%s'"), {std::string(1, letter)}));
            }
            return std::nullopt;
        }
        }
    }
    // After the last option optind is at the first operand, as the others have been moved behind
    // the options.
    for (int i = ::optind; i < count; ++i)
        options.operands.push_back(args[i]);

    // These two leave early: the checks further down are about texts, tables and paths, which they
    // do not take.
    if (options.command == Command::Undo || options.command == Command::Runs) {
        // The number of operands allowed is also the index of the first one too many, which the
        // message names.
        const std::size_t most = options.command == Command::Undo ? 1 : 0;
        if (options.operands.size() > most) {
            Usage(Format(_("extra operand '%s'"), {options.operands[most]}));
            return std::nullopt;
        }
        exitStatus = 0;
        return options;
    }
    if (options.command == Command::Search) {
        // Tests that -e was given, not that its text has anything in it.
        if (!haveText) {
            Usage(_("--text is required (-e TEXT)"));
            return std::nullopt;
        }
    } else {
        if (haveFrom && haveTable) {
            Usage(Format(_("%s excludes %s"), {haveFrom ? "--from" : "--to", "--table"}));
            return std::nullopt;
        }
        if (haveTo && haveTable) {
            Usage(Format(_("%s excludes %s"), {"--to", "--table"}));
            return std::nullopt;
        }
        // One of the pair without the other. A table is already ruled out here if either was
        // given.
        if (haveFrom != haveTo) {
            Usage(haveFrom ? _("--from needs --to (which may be \"\")") : _("--to needs --from"));
            return std::nullopt;
        }
        // Both flags are equal by now, so testing haveFrom covers --to as well.
        if (!haveFrom && !haveTable) {
            Usage(_("give --from and --to, or --table"));
            return std::nullopt;
        }
        options.useTable = haveTable;
    }
    if (options.dryRun && options.resultFile) {
        Usage(Format(_("%s excludes %s"), {"--dry-run", "--result-file"}));
        return std::nullopt;
    }
    if (options.json && options.diff) {
        Usage(Format(_("%s excludes %s"), {"--json", "--diff"}));
        return std::nullopt;
    }
    // A list from --files-from is enough, even before it is known to hold a path. Files added with
    // --file do not count.
    if (options.operands.empty() && options.filesFrom.empty()) {
        Usage(_("no PATH given: name the folders or files, or --files-from a list"));
        return std::nullopt;
    }
    // Reached only when every check has passed; until here the status still stood for a usage
    // error.
    exitStatus = 0;
    return options;
}

} // namespace strovix::cli
