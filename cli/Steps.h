// What strovix-cli does at each file of a content or rename run: the engine's own step, or a
// dry run's (compute, never write), keeping both texts of each change for a diff where asked.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Journal.h"
#include "Options.h"
#include "RenamePlan.h"
#include "RunSteps.h"

namespace strovix::cli {

class CliSteps : public RunSteps {
  public:
    explicit CliSteps(const CliOptions& options) : options_(options) {}

    // Every run is the engine's, on its workers; a dry run's writes nothing, and a file that its
    // set holds more than once is done here, its later turns from the earlier ones' text.
    FileOutcome ReplaceFile(const FileAt& file, const Replacement& replacement) override;
    bool ReplacesAsTheEngine() const override { return true; }
    bool Writes() const override { return !options_.dryRun; }
    bool DoesItself(const FileAt& file) override;
    void Rename(const FileAt& from, const FileAt& to) override;

    // For a dry run: the files that the set holds more than once (by any path), whose later
    // turns start from what the earlier ones would have written.
    void NoteRepeats(const std::vector<Text>& paths);
    // The journal each real rename is written to before it happens; none by default.
    void SetJournal(RunJournal* journal) { journal_ = journal; }

  private:
    const CliOptions& options_;
    RunJournal* journal_ = nullptr;
    RenamePlan plan_;
    using FileId = std::pair<dev_t, ino_t>;
    std::set<FileId> repeated_;
    std::map<FileId, Text> pending_; // a repeated file's text as the dry run left it
};

} // namespace strovix::cli
