// What strovix-cli does at each file of a content or rename run.
#include "Steps.h"

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "FileError.h"
#include "FileReplace.h"
#include "FileRoutines.h"
#include "Workers.h"

namespace strovix::cli {

// Counts by device and inode, not by path, so a file listed twice, or reached through a hard link
// or a symbolic link, is one file: of a, b (a link to a) and c, only a's id is noted. Paths that
// cannot be read are passed over. It has to run before the first file's turn, for DoesItself and
// ReplaceFile look only at what it found.
void CliSteps::NoteRepeats(const std::vector<Text>& paths) {
    std::set<FileId> seen;
    for (const Text& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
            repeated_.insert({st.st_dev, st.st_ino});
    }
}

// Follows a link at the name, as NoteRepeats does; otherwise the two would compare different
// inodes.
bool CliSteps::DoesItself(const FileAt& file) {
    if (!options_.dryRun || repeated_.empty()) return false;
    struct stat st {};
    return ::fstatat(ThreadDescriptor(file.folder).value, file.name.c_str(), &st, 0) == 0 &&
           repeated_.count({st.st_dev, st.st_ino});
}

FileOutcome CliSteps::ReplaceFile(const FileAt& file, const Replacement& replacement) {
    if (!options_.dryRun) return RunSteps::ReplaceFile(file, replacement);
    std::optional<FileId> id;
    struct stat st {};
    if (!repeated_.empty() &&
        ::fstatat(ThreadDescriptor(file.folder).value, file.name.c_str(), &st, 0) == 0 &&
        repeated_.count({st.st_dev, st.st_ino}))
        id = FileId{st.st_dev, st.st_ino};
    // Without an id the file is no repeated one; with an id but nothing pending, this is its first
    // turn.
    const auto it = id ? pending_.find(*id) : pending_.end();
    if (it == pending_.end() && !id) {
        // A file the set holds once: computed as the real run would, nothing written.
        FileReplacement replacing(file, replacement);
        if (options_.diff) replacing.KeepTexts();
        return replacing.Compute(Writing::None);
    }
    auto texts = std::make_shared<ChangedTexts>();
    if (it != pending_.end()) {
        // The file's earlier turn in this dry run: its text as that turn would have left it.
        texts->before = it->second;
        ::clock_gettime(CLOCK_REALTIME, &texts->modified);
    } else {
        texts->modified = st.st_mtim;
        texts->before = ReadWholeFile(file);
    }
    const Applied applied = ApplyTo(file, texts->before, replacement, texts->after);
    // With no match the text stands as it was, so the size and the next turn's text below still
    // come from a whole text.
    if (!applied.occurred) texts->after = texts->before;
    // Stored before the texts are moved into the outcome.
    pending_[*id] = texts->after;
    FileOutcome outcome;
    outcome.changed = applied.changed;
    outcome.replacements = applied.replacements;
    outcome.newSize = texts->after.size();
    if (outcome.changed && options_.diff) outcome.texts = std::move(texts);
    return outcome;
}

void CliSteps::Rename(const FileAt& from, const FileAt& to) {
    if (!options_.dryRun) {
        // Written ahead of the rename, so a run killed between the two leaves a line without a
        // rename, which undo can tell, and not a rename without a line.
        if (journal_) journal_->Renaming(from, to);
        return RunSteps::Rename(from, to);
    }
    // The plan would call the name taken by the file itself.
    if (from.path == to.path) return;
    const RenamePlan::Refusal refusal = plan_.Rename(from.path, to.path);
    if (refusal.code) RaiseRenameError(from.path, to.path, refusal.code, refusal.reason);
}

} // namespace strovix::cli
