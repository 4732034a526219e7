// The command line of strovix-cli.
#include "Options.h"

#include <iostream>

#include <CLI/CLI.hpp>

namespace strovix::cli {
namespace {

constexpr const char* Version = "strovix-cli " STROVIX_VERSION;

constexpr const char* Footer =
    "Exit status: 0 when every file was handled, 1 when any file failed, 2 for a usage error.\n"
    "See strovix-cli(1).";

struct Parser {
    CLI::App app{"Replace text in a set of text files, rename them or search them, exactly to "
                 "the byte.",
                 "strovix-cli"};
    CliOptions options;

    // The options that every command shares: the folder, the mask and added files.
    void AddFileSet(CLI::App* command) {
        command->add_option("DIR", options.directory, "The folder whose files make the set")
            ->required()
            ->type_name("");
        command
            ->add_option("--mask", options.mask,
                         "File-name masks, separated by \";\" (\"*\" any run, \"?\" one "
                         "character, case ignored; default \"*.txt\")")
            ->type_name("MASKS");
        command
            ->add_option("--file", options.files,
                         "Add this file to the set, as the window's \"Add\" does (repeatable)")
            ->type_name("PATH");
        command->add_flag("--bench-stats", options.benchStats)->group("");
    }

    // The options of the two replacement runs, content and names.
    void AddReplacement(CLI::App* command, bool content) {
        AddFileSet(command);
        auto* from =
            command->add_option("--from", options.from, "The text to replace")->type_name("TEXT");
        auto* to = command->add_option("--to", options.to, "Its replacement (may be empty)")
                       ->type_name("TEXT");
        auto* table = command
                          ->add_option("--table", options.table,
                                       "Replace by every entry of this from=to table file")
                          ->type_name("FILE");
        table->excludes(from)->excludes(to);
        command->add_flag("--match-case", options.matchCase, "Match letter case");
        command->add_flag("--reverse", options.reverse, "Replace each to-text by its from-text");
        auto* dryRun = command->add_flag(
            "--dry-run", options.dryRun,
            content ? "Write nothing: list each file that would change and its "
                      "number of replacements, then the total"
                    : "Rename nothing: list the old and new names and the renames "
                      "that would be refused");
        if (content) {
            command
                ->add_option("--result-file", options.resultFile,
                             "Append the run's report block to this file, as the window "
                             "appends it to \"Result.txt\"")
                ->type_name("FILE")
                ->excludes(dryRun);
            command->add_flag("--diff", options.diff,
                              "Print a unified diff of each file that changes (with --dry-run: "
                              "that would change)");
        }
        command->callback([this, command, from, to, table] {
            // Checked here, after CLI11's own checks, so that --from with --table is named so.
            if (from->count() != to->count())
                throw CLI::ValidationError(from->count() ? "--from needs --to (which may be \"\")"
                                                         : "--to needs --from");
            if (!from->count() && !table->count())
                throw CLI::ValidationError("give --from and --to, or --table");
            options.useTable = table->count() > 0;
            if (command->get_name() == "rename") options.command = Command::Rename;
        });
    }
};

} // namespace

std::optional<CliOptions> ParseCommandLine(int argc, char** argv, int& exitStatus) {
    Parser p;
    CLI::App& app = p.app;
    app.set_version_flag("--version", Version);
    app.require_subcommand(1, 1);
    app.footer(Footer);
    app.get_formatter()->column_width(26);

    auto* replace = app.add_subcommand("replace", "Replace text in the files' contents");
    p.AddReplacement(replace, true);
    auto* rename = app.add_subcommand("rename", "Replace text in the files' names");
    p.AddReplacement(rename, false);
    auto* search = app.add_subcommand("search", "List the files that contain a text, case ignored");
    p.AddFileSet(search);
    search->add_option("--text", p.options.text, "The text to look for")
        ->type_name("TEXT")
        ->required();
    search->callback([&p] { p.options.command = Command::Search; });
    for (CLI::App* command : {replace, rename, search})
        command->footer(Footer);

    try {
        // CLI11 would only say that a command is needed.
        const std::string first = argc > 1 ? argv[1] : "";
        if (!first.empty() && first[0] != '-' && first != "replace" && first != "rename" &&
            first != "search")
            throw CLI::ValidationError(std::string("unknown command \"") + argv[1] +
                                       "\" (replace, rename or search)");
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        exitStatus = app.exit(e);
        return std::nullopt;
    } catch (const CLI::CallForAllHelp& e) {
        exitStatus = app.exit(e);
        return std::nullopt;
    } catch (const CLI::CallForVersion& e) {
        exitStatus = app.exit(e);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        std::cerr << "strovix-cli: " << e.what() << "\n"
                  << "Try 'strovix-cli --help' for more information.\n";
        exitStatus = 2;
        return std::nullopt;
    }
    return p.options;
}

} // namespace strovix::cli
