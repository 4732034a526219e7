// The runs' window for strovix-cli: inputs from the command line, the report on standard output,
// failures on standard error, and a progress line on a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "Options.h"
#include "RunWindow.h"

namespace strovix::cli {

// "files done of all, and the percentage" on standard error, redrawn in place; only on a
// terminal and only once a run has taken about a second, so short runs and logs stay clean.
class ProgressLine {
  public:
    explicit ProgressLine(bool terminal) : terminal_(terminal) {}
    void Start(int total);
    // Whether the line was drawn.
    bool Show(int done);
    // Erases the line before other output reaches the terminal; whether there was one.
    bool Clear();

  private:
    using Clock = std::chrono::steady_clock;
    bool terminal_;
    int total_ = 0;
    std::size_t width_ = 0;
    Clock::time_point start_, drawn_;
};

class Console : public RunWindow {
  public:
    Console(const CliOptions& options, Text directory, std::vector<Text> files);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    // A run that ends by an exception still leaves its report.
    ~Console() override;

    int FileListCount() const override { return static_cast<int>(files_.size()); }
    Text FileListItem(int index) const override { return files_[static_cast<std::size_t>(index)]; }
    bool FileListItemListed(int index) const override {
        return static_cast<std::size_t>(index) < listed_.size() &&
               listed_[static_cast<std::size_t>(index)];
    }
    // For each entry, whether its folder's listing gave it (see FileListItemListed).
    void SetListed(std::vector<bool> listed) { listed_ = std::move(listed); }
    Text DirListDirectory() const override { return directory_; }
    bool ReplTypeChecked() const override { return options_.useTable; }
    bool CaseChecked() const override { return options_.matchCase; }
    bool SearchMatchesCase() const override { return options_.matchCase; }
    bool ReverseChecked() const override { return options_.reverse; }
    bool SaveLogChecked() const override { return options_.resultFile.has_value(); }
    Text rFromText() const override {
        return options_.command == Command::Search ? options_.text : options_.from;
    }
    Text rToText() const override { return options_.to; }
    std::shared_ptr<const Matcher> RunMatcher() const override { return matcher_; }
    void SetMatcher(std::shared_ptr<const Matcher> matcher) { matcher_ = std::move(matcher); }
    Text TablePathText() const override { return options_.table; }
    Text StartDir() const override;
    Text ResultFilePath() const override;
    TableFields& Table() override { return table_; }

    void SetPBMax(int value) override;
    void SetPBStep(int) override {}
    void SetPBPosition(int value) override;
    void SetLblProgressCaption(const Text& caption) override;
    // The report reaches standard output in blocks (each line on a terminal), so what the run
    // gives is shown only when a block is written or the progress line is drawn.
    std::optional<std::uint64_t> TimesShown() const override { return shown_; }
    // A command line's search reads its files as grep -r and rg do.
    bool FilesReadInAnyOrder() const override { return true; }

    // The report goes to standard output, failures to standard error; a dry run or a diff
    // prints its own lines instead of the report.
    void LogAdd(const Text& line) override;
    void LogFailure(const Text& line) override;
    void FoundAdd(const Text& entry) override;

    void SetDirListEnabled(bool) override {}
    void SetExtEnabled(bool) override {}
    void SetBtnFindEnabled(bool) override {}

    // A line of the report on standard output, or of a failure on standard error (after the
    // program's name).
    void Out(const Text& line);
    void OutBytes(std::string_view bytes);
    void Failure(const Text& line);
    // A line of the report that begins with a path: path, separator and rest; under -0 the
    // path ends with NUL in place of the separator, as grep -Z writes it, and the rest (a
    // count, a new name) takes the line's end.
    void OutPath(const Text& path, const Text& separator, const Text& rest);
    // What the steps learnt of the file at hand, for --json.
    void Replaced(std::size_t replacements) { entry_.replacements = replacements; }
    void Renamed(const Text& newPath) { entry_.newPath = newPath; }
    // Writes out the report held back and erases the progress line once the run is over.
    void Finish();

    bool Failed() const { return failed_; }
    bool Json() const { return options_.json; }
    std::size_t LinesOut() const { return linesOut_; }
    std::size_t Found() const { return found_; }

  private:
    // Writes out the report held back.
    void Flush();
    void ClearProgress();
    // --json: the record of the file at hand, once the run has moved past it, and the last one.
    void EndEntry();
    void JsonLine(const std::string& line);

    struct EntryState {
        bool changed = false, failed = false, found = false;
        std::size_t replacements = 0;
        Text message;
        std::optional<Text> newPath;
    };

    const CliOptions& options_;
    Text directory_;
    std::vector<Text> files_;
    std::vector<bool> listed_;
    std::shared_ptr<const Matcher> matcher_;
    TableFields table_;
    ProgressLine progress_;
    bool failed_ = false;
    std::size_t linesOut_ = 0, found_ = 0;
    int current_ = -1; // the entry the run is at
    int logLines_ = 0; // lines of `Log` so far: a content run's first three are its header
    bool completed_ = false, summarized_ = false;
    EntryState entry_;
    std::size_t changedFiles_ = 0, failedFiles_ = 0, replacements_ = 0;
    // The report held back, written out whole once it is this long (a line at a time to a
    // terminal, as a reader there expects).
    Text held_;
    bool lineByLine_;
    std::uint64_t shown_ = 0;
};

// Writes bytes to a stream exactly, zero bytes included.
void WriteBytes(std::FILE* stream, const Text& bytes);

// A line on standard error after the program's name, as every message of the program is.
void Complain(const Text& message);

} // namespace strovix::cli
