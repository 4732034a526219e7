// One file's replacement, whole or in pieces.
#include "FileReplace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

#include "CodePage.h"
#include "FileCalls.h"
#include "FileError.h"
#include "FileRoutines.h"
#include "MemoryLimit.h"
#include "ReplacePieces.h"
#include "Workers.h"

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

// Whether each character of text is whole and well formed in UTF-8.
bool WholeUtf8(const Text& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t n = lead < 0x80                   ? 1
                              : lead >= 0xC2 && lead < 0xE0 ? 2
                              : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xF0 && lead < 0xF5 ? 4
                                                            : 0;
        if (n == 0 || at + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return false;
        at += n;
    }
    return true;
}

// Whether a table may be applied to a text entry after entry, each entry's replace-all over
// the text the entries before it left, and give what it gives on the whole text: with no zero
// byte in a pattern or its replacement (the text is checked as it goes by), containment, which
// stops at the first one, finds an occurrence exactly where replace-all ignoring case does,
// and a pattern of whole characters has no occurrence that only case-respecting matching finds.
bool TableGoesInPieces(const Replacement& replacement) {
    if (!CanReplaceInPieces()) return false;
    for (const Pair& pair : replacement.pairs) {
        if (pair.pattern.find('\0') != Text::npos || pair.replacement.find('\0') != Text::npos)
            return false;
        if (CodePageIsUtf8() && !WholeUtf8(pair.pattern)) return false;
    }
    return true;
}

// One entry's replace-all, written to an unnamed file: what the next entry reads.
class SpillSink : public ReplaceSink {
  public:
    SpillSink(int fd, FileOutcome& outcome, const Text& path)
        : fd_(fd), outcome_(outcome), path_(path) {}
    void Keep(std::string_view bytes) override {
        // A zero byte would end the containment test there: the text is done whole, or not.
        if (bytes.find('\0') != std::string_view::npos) throw std::bad_alloc();
        Put(bytes);
    }
    void Replace(std::string_view occurrence, const Text& replacement) override {
        ++outcome_.replacements;
        if (occurrence != replacement) outcome_.changed = true;
        Put(replacement);
    }
    void Flush() {
        if (!WriteAll(fd_, held_.data(), held_.size())) RaiseFileError("write", path_, errno);
        size_ += held_.size();
        held_.clear();
    }
    std::size_t Size() const { return size_; }

  private:
    void Put(std::string_view bytes) {
        held_.append(bytes);
        if (held_.size() >= (std::size_t(1) << 20)) Flush();
    }
    int fd_;
    FileOutcome& outcome_;
    const Text& path_;
    Text held_;
    std::size_t size_ = 0;
};

// Reads fd from its start, as ReplaceAllPieces asks.
std::function<std::size_t(char*, std::size_t)> ReadFrom(int fd, const Text& path) {
    ::lseek(fd, 0, SEEK_SET);
    return [fd, &path](char* into, std::size_t n) -> std::size_t {
        for (;;) {
            const ssize_t got = ::read(fd, into, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) RaiseFileError("read", path, errno);
        }
    };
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

FileReplacement::FileReplacement(const FileAt& file, const Replacement& replacement, Pieces pieces,
                                 bool listedOrdinary)
    : file_(file), replacement_(replacement), pieces_(pieces),
      reader_(std::make_unique<FileReader>(file, listedOrdinary)) {
    if (replacement.vanishedFails && reader_->NamedNothing())
        RaiseFileError("read", file.path, ENOENT);
}

FileReplacement::~FileReplacement() = default;

const FileOutcome& FileReplacement::Compute(Writing writing) {
    const auto& pairs = replacement_.pairs;
    inPieces_ = !keepTexts_ && pairs.size() == 1 && !replacement_.onlyWhereContained &&
                !replacement_.matcher && reader_->Size() >= pieces_.from && CanReplaceInPieces();
    if (!inPieces_) {
        // The text, its new text, a copy to search ignoring case and a table's text between
        // two entries (measured: a peak of 4.1 times the file for a table), where a memory
        // cgroup would kill the process rather than fail an allocation.
        try {
            CheckMemoryRoom(reader_->Size() / 2 * 10);
        } catch (const std::bad_alloc&) {
            if (pairs.size() < 2 || reader_->Size() < pieces_.from || replacement_.matcher ||
                !TableGoesInPieces(replacement_))
                throw;
            ComputeTableInPieces(writing);
            return outcome_;
        }
        // Closed, but kept for its stamp: the rename happens only while the file read is still
        // in its place. No descriptor stays open for a replacement waiting to be committed.
        Text read = reader_->ReadAll();
        const Applied applied = ApplyTo(file_, read, replacement_, newText_);
        if (!applied.occurred) newText_ = std::move(read);
        outcome_.replacements = applied.replacements;
        outcome_.changed = applied.changed;
        if (keepTexts_ && outcome_.changed) {
            texts_ = std::make_shared<ChangedTexts>();
            texts_->after = std::move(newText_);
            texts_->before = std::move(read);
            if (reader_->Stamp()) {
                texts_->modified = reader_->Stamp()->modified;
            } else if (struct stat st{};
                       ::fstatat(ThreadFolder(file_).value, file_.name.c_str(), &st, 0) == 0) {
                texts_->modified = st.st_mtim;
            }
            outcome_.texts = texts_;
        }
        const bool hold = holdOld_ && outcome_.changed && writing == Writing::Prepare &&
                          FreesOpenFilesQuietly(reader_->Descriptor());
        // Held open, the reader's descriptor lends the attributes to the commit.
        if (outcome_.changed && writing == Writing::Prepare && !hold) reader_->NoteAttributes();
        if (hold) {
            ahead_ = NewFileAhead::Write(*holdOld_, file_, *reader_, NewText());
        } else {
            reader_->Close();
        }
        outcome_.newSize = NewText().size();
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

// A table over a file too large to hold whole under the memory cgroup's limit, as `sed -i`
// does it: each entry streams the text the entries before it left, from an unnamed file in
// the file's folder (on its disk, not in memory) into the next; the last goes to the new file.
// Failures to make or write those files refuse the file as the allocation would have.
void FileReplacement::ComputeTableInPieces(Writing writing) {
    const Located at = Locate(file_);
    if (!at.folder.Ok()) throw std::bad_alloc();
    const auto spill = [&] {
        const int fd = ::openat(at.folder.Fd().value, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // No unnamed files there (FAT, exFAT): the file is refused as the allocation would be.
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) throw std::bad_alloc();
        if (fd < 0) RaiseFileError("write", file_.path, errno);
        return std::make_unique<Fd>(fd);
    };
    inPieces_ = true;
    reader_->Map();
    FileReader& reader = *reader_;
    std::unique_ptr<Fd> text;
    std::size_t size = reader_->Size();
    for (const Pair& pair : replacement_.pairs) {
        // An empty pattern has no occurrence.
        if (pair.pattern.empty()) continue;
        auto next = spill();
        SpillSink sink(next->Get(), outcome_, file_.path);
        if (text) {
            ReplaceAllPieces(ReadFrom(text->Get(), file_.path), pair.pattern, pair.replacement,
                             replacement_.matchCase, sink, pieces_.size);
        } else {
            ReplaceAllPieces(
                [&reader](char* into, std::size_t n) { return reader.ReadSome(into, n); },
                pair.pattern, pair.replacement, replacement_.matchCase, sink, pieces_.size);
            reader_->Finish();
        }
        sink.Flush();
        size = sink.Size();
        text = std::move(next);
    }
    outcome_.newSize = size;
    if (!outcome_.changed || writing == Writing::None) return;
    chained_ = std::make_unique<FileReplacer>(file_, reader_.get());
    const auto read = ReadFrom(text->Get(), file_.path);
    Text chunk(std::size_t(1) << 20, '\0');
    for (std::size_t n; (n = read(chunk.data(), chunk.size())) > 0;)
        chained_->Write(chunk.data(), n);
}

void FileReplacement::Commit(const FileAt* at, IfNotAsRead ifNot) {
    if (chained_) {
        chained_->Commit();
        return;
    }
    if (!inPieces_) {
        WriteWholeFile(at ? *at : file_, NewText(), reader_.get(), ahead_.get(), ifNot);
        // Now a named file: its descriptor closes with the old file's, wherever this goes
        // (off the committing thread, whose closes would wait on the table's lock).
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
