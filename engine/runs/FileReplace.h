// The replacement of one file's content, in two halves: computing the new text, which writes
// nothing the user can see, and committing it over the file. A dry run stops after the first;
// a run may compute on one thread and commit on another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "FileRoutines.h"
#include "FolderHandle.h"
#include "Replacement.h"
#include "Text.h"

namespace strovix {

// When a file is replaced in pieces, and how large they are. From 8 MiB on, holding the text and
// its result whole would cost twice the file in fresh memory and a copy of each.
struct Pieces {
    std::size_t from = std::size_t(8) << 20;
    std::size_t size = std::size_t(1) << 20;
};

// A changed file's old and new text whole, and when the old one was last modified, for a
// caller that shows the change (a diff).
struct ChangedTexts {
    Text before, after;
    timespec modified{};
};

struct FileOutcome {
    bool changed = false;         // the new text differs from the old, byte for byte
    std::size_t replacements = 0; // occurrences replaced, also those replaced by their own bytes
    std::uint64_t newSize = 0;    // bytes of the new text
    // A changed file's texts, where they were asked for (KeepTexts).
    std::shared_ptr<const ChangedTexts> texts;
};

// Whether computing may write the new text of a file replaced in pieces to its new file, which
// stays hidden until Commit: a file that is not held whole has nowhere else to go.
enum class Writing { Prepare, None };

class FileReplacement {
  public:
    // Opens the file; raises FileError as ReadWholeFile does. The replacement is kept by
    // reference and must outlive this object, which does not move (hold it by pointer to queue it).
    // `listedOrdinary` as for FileReader.
    FileReplacement(const FileAt& file, const Replacement& replacement, Pieces pieces = Pieces(),
                    bool listedOrdinary = false);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    // Reads the file and makes its new text. A single pair applied to a file of at least
    // `pieces.from` bytes, in a code page that allows it, streams through the replacement
    // and is never held whole; anything else is replaced whole, its new text kept in memory.
    const FileOutcome& Compute(Writing writing = Writing::Prepare);
    // Keeps a changed file's old descriptor open from Compute until this object goes, where the
    // file system frees a replaced file that is still open without a trace in the folder (not
    // NFS, whose client would show it under a new name): whoever destroys this object then
    // pays for freeing the old file, not the commit. There Compute also writes the new file
    // ahead for the run (NewFileAhead), so that the commit only links and renames it.
    // Before Compute.
    void HoldOldFile(WritingAhead& run) { holdOld_ = &run; }
    // Keeps a changed file's old text beside its new one in the outcome; such a file is
    // replaced whole, never in pieces. Before Compute.
    void KeepTexts() { keepTexts_ = true; }
    // The file as it was opened: its size, and its stamp (none when it read as no bytes).
    std::size_t Size() const { return reader_->Size(); }
    const std::optional<FileStamp>& Stamp() const { return reader_->Stamp(); }
    bool InPieces() const { return inPieces_; }
    // The new text of a file replaced whole, once computed.
    const Text& NewText() const { return texts_ ? texts_->after : newText_; }
    // Writes the new text over the file (WriteWholeFile's guarantees, the file checked to be
    // still the one read); only after Compute(Writing::Prepare) of a changed file. A file
    // replaced whole may be reached for it as `at` (the same file, from a folder its committing
    // thread holds) and may tell that it is not the one read (IfNotAsRead).
    void Commit(const FileAt* at = nullptr, IfNotAsRead ifNot = IfNotAsRead::Fail);

  private:
    class Rewrite;
    void ComputeTableInPieces(Writing writing);
    FileAt file_;
    const Replacement& replacement_;
    Pieces pieces_;
    bool inPieces_ = false;
    WritingAhead* holdOld_ = nullptr;
    bool keepTexts_ = false;
    std::shared_ptr<ChangedTexts> texts_;
    FileOutcome outcome_;
    Text newText_;
    std::unique_ptr<FileReader> reader_;
    std::unique_ptr<NewFileAhead> ahead_;
    std::unique_ptr<Rewrite> rewrite_;
    std::unique_ptr<FileReplacer> chained_; // a table's new file, written in pieces
};

// ApplyReplacementInto for the text of the file: a pattern that needs too much work on it
// raises FileError (`Cannot replace in "<path>": ...`), which fails the file alone.
Applied ApplyTo(const FileAt& file, const Text& text, const Replacement& replacement, Text& out);

// What the content run does with one file: computes the new text and, where it differs, writes
// it.
FileOutcome ReplaceInFile(const FileAt& file, const Replacement& replacement,
                          Pieces pieces = Pieces());

} // namespace strovix
