// The runs' window for strovix-cli: inputs from the command line, the run's events written as
// its text, -0 or JSON on standard output, failures on standard error, and a progress line on
// a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Folders.h"
#include "Options.h"
#include "RunWindow.h"

namespace strovix::cli {

// "files done of all, and the percentage" on standard error, redrawn in place; only on a
// terminal and only once a run has taken about a second, so short runs and logs stay clean.
class ProgressLine {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressLine(bool terminal, std::FILE* out = stderr,
                          std::function<Clock::time_point()> now = Clock::now)
        : terminal_(terminal), out_(out), now_(std::move(now)) {}
    void Start(int total);
    // Whether the line was drawn.
    bool Show(int done);
    // Erases the line before other output reaches the terminal; whether there was one.
    bool Clear();
    // The least time between two drawings, whatever was written between them.
    static constexpr std::chrono::milliseconds Between{200};

  private:
    bool terminal_;
    std::FILE* out_;
    std::function<Clock::time_point()> now_;
    int total_ = 0;
    std::size_t width_ = 0;
    Clock::time_point start_;
    std::optional<Clock::time_point> drawn_;
};

class Console : public RunWindow {
  public:
    Console(const CliOptions& options, Text directory, PathList files);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    // A run that ends by an exception still leaves its report.
    ~Console() override;

    int FileListCount() const override { return static_cast<int>(files_.Size()); }
    Text FileListItem(int index) const override {
        return files_.At(static_cast<std::size_t>(index));
    }
    bool FileListItemListed(int index) const override {
        return static_cast<std::size_t>(index) < listed_.size() &&
               listed_[static_cast<std::size_t>(index)];
    }
    // Every entry was listed or checked when the set was made.
    bool FileListItemsExist() const override { return true; }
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
    void SetLblProgressCaption(const Text&) override {}
    // The report reaches standard output in blocks (each line on a terminal), so what the run
    // gives is shown only when a block is written or the progress line is drawn.
    std::optional<std::uint64_t> TimesShown() const override { return shown_; }
    // A command line's search reads its files as grep -r and rg do.
    bool FilesReadInAnyOrder() const override { return true; }
    bool WantsTexts() const override { return options_.diff; }

    void RunBegins(const RunBegin& begin) override;
    void FileChanged(const FileChange& change) override;
    void FileFailed(const FileFailure& failure) override;
    void FileFound(const FileHit& hit) override;
    void RunEnded(const RunEnd& end) override;
    // Every report comes as an event above.
    void LogAdd(const Text&) override {}
    void FoundAdd(const Text&) override {}

    void SetDirListEnabled(bool) override {}
    void SetExtEnabled(bool) override {}
    void SetBtnFindEnabled(bool) override {}

    // Writes out the report held back and erases the progress line once the run is over.
    void Finish();

    bool Failed() const { return failed_; }
    std::size_t LinesOut() const { return linesOut_; }
    std::size_t Found() const { return found_; }

  private:
    // A line of the report on standard output, or its bytes as they are.
    void Out(const Text& line);
    void OutBytes(std::string_view bytes);
    // A reported path: ended by LF, or by NUL under -0.
    void OutPath(const Text& path);
    // A line of the report that -0 keeps off standard output: on standard error with
    // --verbose, else nowhere.
    void Aside(const Text& line);
    // A line on standard error after the program's name.
    void Failure(const Text& line);
    void Flush();
    void ClearProgress();
    // --json: the records of the files before index that no event reported, then the line.
    void SkipTo(int index);
    void JsonFile(int index, const char* status, std::size_t replacements = 0,
                  const Text* newPath = nullptr, const Text* message = nullptr);
    void JsonLine(const std::string& line);
    // The diff of one changed file.
    void Diff(const FileChange& change);
    // How a diff names a file: see Diff.
    Text DiffName(const Text& path);

    const CliOptions& options_;
    Text directory_;
    PathList files_;
    std::vector<bool> listed_;
    std::shared_ptr<const Matcher> matcher_;
    TableFields table_;
    ProgressLine progress_;
    bool failed_ = false;
    std::size_t linesOut_ = 0, found_ = 0;
    int next_ = 0; // --json: the first entry not yet written
    bool summarized_ = false;
    std::size_t changedFiles_ = 0, failedFiles_ = 0, replacements_ = 0;
    // The report held back, written out whole once it is this long (a line at a time to a
    // terminal, as a reader there expects).
    Text held_;
    bool lineByLine_;
    std::uint64_t shown_ = 0;
};

// Writes bytes to a stream exactly, zero bytes included. Once a write of the report (standard
// output) has failed, the report is written no more: a reader gone away never stops the run.
void WriteBytes(std::FILE* stream, const Text& bytes);
void WriteBytes(std::FILE* stream, std::string_view bytes);
// Writes out what the report holds; the errno of its first failed write, 0 where none failed.
int FlushReport();

// A line on standard error after the program's name, as every message of the program is.
void Complain(const Text& message);

} // namespace strovix::cli
