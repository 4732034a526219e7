// One file's replacement, whole or in pieces.
#include "FileReplace.h"

#include <algorithm>
#include <string_view>
#include <sys/vfs.h>
#include <utility>

#include "CodePage.h"
#include "FileError.h"
#include "FileRoutines.h"
#include "ReplacePieces.h"

namespace strovix {
namespace {

// Local file systems, which free a replaced file's blocks at its last close and show nothing
// meanwhile.
bool FreesOpenFilesQuietly(int fd) {
    struct statfs fs;
    if (fd < 0 || ::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
        return true;
    default:
        return false;
    }
}

} // namespace

Applied ApplyTo(const FileAt& file, const Text& text, const Replacement& replacement, Text& out) {
    try {
        return ApplyReplacementInto(text, replacement, out);
    } catch (const TooMuchWork& e) {
        RaiseFileError("replace in", file.path, 0, e.what());
    }
}

// Takes the result of a piecewise replace-all. Where it may write, it makes the new file only
// at the first occurrence whose replacement differs from it: a file that the pair leaves as it
// was is never written, exactly as when the texts are compared whole.
class FileReplacement::Rewrite : public ReplaceSink {
  public:
    Rewrite(FileReader& reader, const FileAt& file, Writing writing, FileOutcome& outcome)
        : reader_(reader), file_(file), writing_(writing), outcome_(outcome) {}

    void Keep(std::string_view bytes) override {
        outcome_.newSize += bytes.size();
        if (out_) {
            out_->Write(bytes.data(), bytes.size());
        } else {
            passed_ += bytes.size();
        }
    }

    void Replace(std::string_view occurrence, const Text& replacement) override {
        ++outcome_.replacements;
        outcome_.newSize += replacement.size();
        if (!outcome_.changed && occurrence == replacement) {
            passed_ += occurrence.size();
            return;
        }
        outcome_.changed = true;
        if (writing_ == Writing::None) return;
        if (!out_) {
            out_ = std::make_unique<FileReplacer>(file_, &reader_);
            // The unchanged start is read again from the file rather than kept in memory.
            Text chunk(std::min<std::size_t>(passed_, std::size_t(1) << 20), '\0');
            for (std::size_t at = 0; at < passed_; at += chunk.size()) {
                std::size_t n = std::min(chunk.size(), passed_ - at);
                reader_.ReadAt(at, chunk.data(), n);
                out_->Write(chunk.data(), n);
            }
        }
        out_->Write(replacement.data(), replacement.size());
    }

    void Commit() { out_->Commit(); }

  private:
    FileReader& reader_;
    const FileAt& file_;
    Writing writing_;
    FileOutcome& outcome_;
    std::unique_ptr<FileReplacer> out_;
    std::size_t passed_ = 0;
};

FileReplacement::FileReplacement(const FileAt& file, const Replacement& replacement, Pieces pieces)
    : file_(file), replacement_(replacement), pieces_(pieces),
      reader_(std::make_unique<FileReader>(file)) {}

FileReplacement::~FileReplacement() = default;

const FileOutcome& FileReplacement::Compute(Writing writing) {
    const auto& pairs = replacement_.pairs;
    inPieces_ = pairs.size() == 1 && !replacement_.onlyWhereContained && !replacement_.matcher &&
                reader_->Size() >= pieces_.from && CanReplaceInPieces();
    if (!inPieces_) {
        // Closed, but kept for its stamp: the rename happens only while the file read is still
        // in its place. No descriptor stays open for a replacement waiting to be committed.
        Text read = reader_->ReadAll();
        const Applied applied = ApplyTo(file_, read, replacement_, newText_);
        if (!applied.occurred) newText_ = std::move(read);
        outcome_.replacements = applied.replacements;
        outcome_.changed = applied.changed;
        const bool hold = holdOld_ && outcome_.changed && writing == Writing::Prepare &&
                          FreesOpenFilesQuietly(reader_->Descriptor());
        // Held open, the reader's descriptor lends the attributes to the commit.
        if (outcome_.changed && writing == Writing::Prepare && !hold) reader_->NoteAttributes();
        if (hold) {
            ahead_ = NewFileAhead::Write(*holdOld_, file_, *reader_, newText_);
        } else {
            reader_->Close();
        }
        outcome_.newSize = newText_.size();
        return outcome_;
    }
    reader_->Map();
    rewrite_ = std::make_unique<Rewrite>(*reader_, file_, writing, outcome_);
    FileReader& reader = *reader_;
    ReplaceAllPieces([&reader](char* into, std::size_t n) { return reader.ReadSome(into, n); },
                     pairs[0].pattern, pairs[0].replacement, replacement_.matchCase, *rewrite_,
                     pieces_.size);
    // A read failure wins over the write: the new file goes with the sink, the old one stays.
    reader_->Finish();
    return outcome_;
}

void FileReplacement::Commit() {
    if (!inPieces_) {
        WriteWholeFile(file_, newText_, reader_.get(), ahead_.get());
        // Now a named file: closing it frees nothing, and only the old file need wait.
        ahead_.reset();
        return;
    }
    rewrite_->Commit();
}

FileOutcome ReplaceInFile(const FileAt& file, const Replacement& replacement, Pieces pieces) {
    FileReplacement one(file, replacement, pieces);
    const FileOutcome& outcome = one.Compute(Writing::Prepare);
    if (outcome.changed) one.Commit();
    return outcome;
}

} // namespace strovix
