// The content replacement run.
#include "RunReplace.h"

#include <memory>
#include <new>
#include <string>

#include "CodePage.h"
#include "FileError.h"
#include "FileRoutines.h"
#include "ReplaceAll.h"
#include "RunGuard.h"
#include "Table.h"

namespace strovix {
namespace {

// Table mode: each entry works on what the entries before it left. The upper-cased copy of the
// text is kept across entries and made again only after a change.
Text ApplyTable(RunWindow& window, const Text& text,
                const std::vector<std::pair<Text, Text>>& pairs) {
    FoldedText current(text);
    for (const auto& [from, to] : pairs) {
        bool reverse = window.ReverseChecked();
        const Text& pattern = reverse ? to : from;
        if (!current.Contains(pattern)) continue;
        const Text& replacement = reverse ? from : to;
        MatchCase mc = window.CaseChecked() ? MatchCase::Respect : MatchCase::Ignore;
        current.Assign(current.ReplaceAll(pattern, replacement, mc));
    }
    return current.Value();
}

// Files from this size on are replaced in pieces in single mode: holding the text and its
// result whole would cost twice the file in fresh memory and a copy of each.
constexpr std::size_t PieceThreshold = std::size_t(8) << 20;

// Writes the result of a replace-all to the file's replacement, which is made only at the
// first occurrence whose replacement differs from it: a file that the pair leaves as it was is
// never written, exactly as when the texts are compared whole.
class RewriteSink : public ReplaceSink {
  public:
    RewriteSink(FileReader& reader, const Text& path) : reader_(reader), path_(path) {}

    void Keep(std::string_view bytes) override {
        if (out_) {
            out_->Write(bytes.data(), bytes.size());
        } else {
            passed_ += bytes.size();
        }
    }

    void Replace(std::string_view occurrence, const Text& replacement) override {
        if (!out_) {
            if (occurrence == replacement) {
                passed_ += occurrence.size();
                return;
            }
            out_ = std::make_unique<FileReplacer>(path_);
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

    bool Changed() const { return out_ != nullptr; }
    void Commit() { out_->Commit(); }

  private:
    FileReader& reader_;
    const Text& path_;
    std::unique_ptr<FileReplacer> out_;
    std::size_t passed_ = 0;
};

// Single mode on a large file: the file streams through the replacement into its new version.
// Reads the window's inputs as ReplacePair does.
bool ReplaceInPieces(RunWindow& window, FileReader& reader, const Text& path) {
    const Text from = window.rFromText();
    const Text to = window.rToText();
    const bool reverse = window.ReverseChecked();
    const Text& pattern = reverse ? to : from;
    const Text& replacement = reverse ? from : to;
    MatchCase mc = window.CaseChecked() ? MatchCase::Respect : MatchCase::Ignore;
    reader.Map();
    RewriteSink sink(reader, path);
    ReplaceAllPieces([&](char* into, std::size_t n) { return reader.ReadSome(into, n); }, pattern,
                     replacement, mc, sink);
    // A read failure wins over the write: the new file goes with the sink, the old one stays.
    reader.Finish();
    if (!sink.Changed()) return false;
    sink.Commit();
    return true;
}

} // namespace

void RunReplace(RunWindow& window) {
    RunGuard guard(window, false);
    const int count = window.FileListCount();
    LoadTable(window);
    const Text directory = window.DirListDirectory();
    window.SetPBMax(count);
    window.SetPBStep(1);
    window.SetPBPosition(0);
    window.SetLblProgressCaption("Progress:");

    Text report = "\r\n-------------";
    window.LogAdd("-------------");
    if (window.ReplTypeChecked()) {
        Text header = "Table \"" + window.TablePathText() + "\" used:";
        window.LogAdd(header);
        report += "\r\n" + header;
    } else {
        Text header = "From \"" + window.rFromText() + "\" to \"" + window.rToText() + "\":";
        window.LogAdd(header);
        report += "\r\n" + header;
    }
    window.LogAdd("");
    report += "\r\n";

    // Split once per run; each pair equals what TableLine gives for it.
    const auto pairs = SplitTable(window.Table());
    int changed = 0;
    for (int i = 1; i <= count; ++i) {
        window.SetPBPosition(i);
        const Text entry = window.FileListItem(i - 1);
        const Text path = IsFullPathEntry(entry) ? ReplacePair(window, entry, "/", "//")
                                                 : JoinPath(directory, entry);
        try {
            Text current;
            bool differs = false;
            bool written = false;
            {
                FileReader reader(path);
                const bool large = reader.Size() >= PieceThreshold && CanReplaceInPieces();
                if (large && !window.ReplTypeChecked()) {
                    differs = written = ReplaceInPieces(window, reader, path);
                } else {
                    const Text read = reader.ReadAll();
                    current = (large || window.ReplTypeChecked())
                                  ? ApplyTable(window, read, pairs)
                                  : ReplacePair(window, read, window.rFromText(), window.rToText());
                    differs = current != read;
                }
            }
            if (differs) {
                // Written first: a file whose rewrite failed is never listed as changed.
                if (!written) WriteWholeFile(path, current);
                window.LogAdd(path);
                report += "\r\n" + path;
                ++changed;
            }
        } catch (const FileError& e) {
            window.LogAdd(e.what());
            report += "\r\n";
            report += e.what();
        } catch (const std::bad_alloc&) {
            Text line = "Cannot process \"" + path + "\": Not enough memory";
            window.LogAdd(line);
            report += "\r\n" + line;
        }
    }

    window.SetLblProgressCaption("Completed %)");
    guard.Release();
    window.LogAdd(SystemText("Всего файлов:"));
    window.LogAdd(std::to_string(changed));
    if (window.SaveLogChecked()) {
        // Appended, never read and rewritten, so its earlier content cannot be lost.
        try {
            AppendToFile(window.ResultFilePath(), "\r\n" + report);
        } catch (const FileError& e) {
            window.LogAdd(e.what());
        }
    }
}

} // namespace strovix
