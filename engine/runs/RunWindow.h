// What the three runs (replace, rename, search) see of the window: the inputs they read and
// the reports they make. The window implements it over its controls; tests with a plain struct.
// Only the runs hold it: each reads its inputs here and hands plain values further down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Matcher.h"
#include "Table.h"
#include "Text.h"

namespace strovix {

class FileError;
struct RunOptions;
struct ChangedTexts;

enum class RunKind { Content, Rename, Search };

// What a run tells of itself as it goes, on the run's thread, the files in list order. The
// window renders each as the lines of `Log` (RunWindow's own renderings below); strovix-cli
// renders them as its text, -0 and JSON.
struct RunBegin {
    RunKind kind;
    const RunOptions& options;
    int files;   // the list's items
    Text header; // the content run's header line ("From "a" to "b":", "Table "t" used:")
};
struct FileChange {
    int index;        // in the list, from 0
    const Text& path; // as the run reached it (a content run's full path with doubled "/")
    std::size_t replacements = 0;        // a content run's
    const ChangedTexts* texts = nullptr; // where the window asked for them (WantsTexts)
    const Text* newPath = nullptr;       // a rename's new path
};
struct FileFailure {
    int index; // in the list, from 0; -1 for a failure after the list (the run log file)
    const FileError& error;
};
struct FileHit {
    int index;
    const Text& entry; // the list's entry, as the window lists its hits
    const Text& path;  // the path the file was reached by
};
struct RunEnd {
    RunKind kind;
    int files;
    int changed; // files changed, renamed or found
};

class RunWindow {
  public:
    virtual ~RunWindow() = default;

    // The file set.
    virtual int FileListCount() const = 0;
    virtual Text FileListItem(int index) const = 0; // counted from 0
    virtual Text DirListDirectory() const = 0;

    // Options and boxes.
    virtual bool ReplTypeChecked() const = 0;
    virtual bool CaseChecked() const = 0;
    virtual bool ReverseChecked() const = 0;
    virtual bool SaveLogChecked() const = 0;
    // Whether the search compares case. The window's search never does; strovix-cli's does
    // unless asked to ignore it.
    virtual bool SearchMatchesCase() const { return false; }
    virtual Text rFromText() const = 0;
    virtual Text rToText() const = 0;
    virtual Text TablePathText() const = 0;
    virtual Text StartDir() const = 0;
    // What the runs match with in place of the texts (strovix-cli's patterns and whole
    // words); none in the window, whose runs match the texts as they are.
    virtual std::shared_ptr<const Matcher> RunMatcher() const { return nullptr; }
    // The run log file a content run appends to while "Autosave log!" is ticked.
    virtual Text ResultFilePath() const { return StartDir() + "/Result.txt"; }

    // The window's table fields: each content and rename run stores the table it loaded here.
    virtual TableFields& Table() = 0;

    // Progress; the window repaints these at once, so the user sees a run move.
    virtual void SetPBMax(int value) = 0;
    virtual void SetPBStep(int value) = 0;
    virtual void SetPBPosition(int value) = 0;
    virtual void SetLblProgressCaption(const Text& caption) = 0;
    // How many times so far the window has shown anything outside the process (painted it,
    // written it out), for a window that shows what the run gives it only at moments it counts;
    // none (the default) where each call may show at once. Between two such moments nobody can
    // tell in which order the run looked at its files, so a search may check the files its
    // workers read in batches ahead of their turn rather than each at its turn.
    virtual std::optional<std::uint64_t> TimesShown() const { return std::nullopt; }
    // Whether a search may report each file as it was at some moment of the run, the moments
    // in no order, as grep and ripgrep with threads do (strovix-cli); otherwise (the default)
    // its report is one that a run on one thread reading each file in its turn could give,
    // and every file read ahead of its turn is checked again (see TimesShown).
    virtual bool FilesReadInAnyOrder() const { return false; }
    // Whether the list's entry at index was just read from its folder's listing as an ordinary
    // file (or a link to one): a search then opens it without a look by name first. A list the
    // user may have typed into tells nothing (the default).
    virtual bool FileListItemListed(int) const { return false; }
    // Whether every entry of the list named a file (or a link to one) when the list was made:
    // the program's own listing, or names it checked. An entry that names nothing at its turn
    // was then removed during the run, which the content and search runs report as a failed
    // read. A list of names that were never checked tells nothing (the default): such an entry
    // reads as the empty text.
    virtual bool FileListItemsExist() const { return false; }

    // Whether a content run hands each changed file's old and new text whole to FileChanged
    // (a diff); such files are then never replaced in pieces.
    virtual bool WantsTexts() const { return false; }

    // The run's events. By default each becomes the window's lines of `Log` and found entries:
    // the content run's dashes, header and empty line; each changed file's path; a failure's
    // line; "Всего файлов:" and the count; each hit's entry. A rename's success and a search's
    // miss show nothing.
    virtual void RunBegins(const RunBegin& begin);
    virtual void FileChanged(const FileChange& change);
    virtual void FileFailed(const FileFailure& failure);
    virtual void FileFound(const FileHit& hit) { FoundAdd(hit.entry); }
    virtual void RunEnded(const RunEnd& end);

    // Reports.
    virtual void LogAdd(const Text& line) = 0; // one line of `Log` (CR LF inside shows as more)
    // A line of `Log` that reports a failure; the window shows it as any other line.
    virtual void LogFailure(const Text& line) { LogAdd(line); }
    virtual void FoundAdd(const Text& entry) = 0;

    // Controls a run disables while it works.
    virtual void SetDirListEnabled(bool enabled) = 0;
    virtual void SetExtEnabled(bool enabled) = 0;
    virtual void SetBtnFindEnabled(bool enabled) = 0;
};

// A window for headless callers that read a run's effect from the files alone: every report is
// dropped, only the inputs remain to be given.
class QuietRunWindow : public RunWindow {
  public:
    void SetPBMax(int) override {}
    void SetPBStep(int) override {}
    void SetPBPosition(int) override {}
    void SetLblProgressCaption(const Text&) override {}
    std::optional<std::uint64_t> TimesShown() const override { return 0; }
    void LogAdd(const Text&) override {}
    void FoundAdd(const Text&) override {}
    void SetDirListEnabled(bool) override {}
    void SetExtEnabled(bool) override {}
    void SetBtnFindEnabled(bool) override {}
};

} // namespace strovix
