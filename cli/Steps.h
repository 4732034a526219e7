// What strovix-cli does at each file of a content or rename run: the engine's own step, or a
// dry run's (compute, never write), with a diff of each change where asked.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Console.h"
#include "Options.h"
#include "RenamePlan.h"
#include "RunSteps.h"

namespace strovix::cli {

class CliSteps : public RunSteps {
  public:
    CliSteps(const CliOptions& options, Console& console, Text directory)
        : options_(options), console_(console), directory_(std::move(directory)) {}

    FileOutcome ReplaceFile(const FileAt& file, const Replacement& replacement) override;
    bool ReplacesAsTheEngine() const override {
        return !options_.dryRun && !options_.diff && !options_.json;
    }
    void Rename(const FileAt& from, const FileAt& to) override;

    // The dry run's last line: what would change in all.
    void PrintTotal();
    // For a dry run: the files that the set holds more than once (by any path), whose later
    // turns start from what the earlier ones would have written.
    void NoteRepeats(const std::vector<Text>& paths);

  private:
    // How a diff names a file: with one folder, by its path from the folder, so that the diff
    // applies there with patch -p0 (a full path outside it by itself); otherwise by the path it
    // was reached by, from where the program runs.
    Text DiffName(const Text& path) const;

    const CliOptions& options_;
    Console& console_;
    Text directory_;
    RenamePlan plan_;
    using FileId = std::pair<dev_t, ino_t>;
    std::set<FileId> repeated_;
    std::map<FileId, Text> pending_; // a repeated file's text as the dry run left it
    std::size_t files_ = 0, replacements_ = 0;
};

} // namespace strovix::cli
