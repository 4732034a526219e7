// What strovix-cli does at each file of a content or rename run.
#include "Steps.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "FileError.h"
#include "FileReplace.h"
#include "FileRoutines.h"
#include "Paths.h"
#include "UnifiedDiff.h"

namespace strovix::cli {
namespace {

Text Counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

timespec ModifiedAt(const FileAt& file) {
    struct stat st {};
    if (::fstatat(file.folder, file.name.c_str(), &st, 0) != 0) return {};
    return st.st_mtim;
}

} // namespace

Text CliSteps::DiffName(const Text& path) const {
    // Each path as it was reached, from where the program runs.
    if (directory_.empty()) return path;
    const Text prefix = directory_ + "/";
    if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == Text::npos)
        return path.substr(prefix.size());
    // An added file below the folder by its path from there (patch refuses a full path).
    const Text full = AbsolutePath(path), folder = AbsolutePath(directory_);
    const Text below = folder == "/" ? folder : folder + "/";
    if (full.compare(0, below.size(), below) == 0) return full.substr(below.size());
    return full;
}

void CliSteps::NoteRepeats(const std::vector<Text>& paths) {
    std::set<FileId> seen;
    for (const Text& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
            repeated_.insert({st.st_dev, st.st_ino});
    }
}

FileOutcome CliSteps::ReplaceFile(const FileAt& file, const Replacement& replacement) {
    if (!options_.dryRun && !options_.diff) {
        const FileOutcome outcome = RunSteps::ReplaceFile(file, replacement);
        console_.Replaced(outcome.replacements);
        return outcome;
    }
    const Text& path = file.path;
    DiffSide from, to;
    Text before, after;
    FileOutcome outcome;
    std::optional<FileId> id;
    if (!repeated_.empty()) {
        struct stat st {};
        if (::fstatat(file.folder, file.name.c_str(), &st, 0) == 0 &&
            repeated_.count({st.st_dev, st.st_ino}))
            id = FileId{st.st_dev, st.st_ino};
    }
    std::optional<FileReplacement> replacing;
    if (const auto it = id ? pending_.find(*id) : pending_.end(); it != pending_.end()) {
        // The file's earlier turn in this dry run: its text as that turn would have left it.
        before = it->second;
        ::clock_gettime(CLOCK_REALTIME, &from.time);
        const Applied applied = ApplyTo(file, before, replacement, after);
        outcome.changed = applied.changed;
        outcome.replacements = applied.replacements;
        if (!applied.occurred) after = before;
        it->second = after;
    } else if (options_.dryRun && (options_.diff || id)) {
        // A diff needs both texts whole, and so does a file's next turn.
        from.time = ModifiedAt(file);
        before = ReadWholeFile(file);
        const Applied applied = ApplyTo(file, before, replacement, after);
        outcome.changed = applied.changed;
        outcome.replacements = applied.replacements;
        if (id) pending_[*id] = applied.occurred ? after : before;
    } else {
        Pieces pieces;
        if (options_.diff) {
            pieces.from = SIZE_MAX;
            from.time = ModifiedAt(file);
            before = ReadWholeFile(file);
        }
        replacing.emplace(file, replacement, pieces);
        outcome = replacing->Compute(options_.dryRun ? Writing::None : Writing::Prepare);
    }
    if (!outcome.changed) return outcome;
    if (options_.dryRun) {
        ::clock_gettime(CLOCK_REALTIME, &to.time);
    } else {
        replacing->Commit();
        to.time = ModifiedAt(file);
    }
    ++files_;
    replacements_ += outcome.replacements;
    console_.Replaced(outcome.replacements);
    if (options_.json) return outcome;
    if (options_.diff) {
        from.name = to.name = DiffName(path);
        WriteUnifiedDiff(before, replacing ? replacing->NewText() : after, from, to,
                         [this](std::string_view piece) { console_.OutBytes(piece); });
    } else {
        console_.OutPath(path, ": ", Counted(outcome.replacements, "replacement", "replacements"));
    }
    return outcome;
}

void CliSteps::Rename(const FileAt& from, const FileAt& to) {
    const Text &oldPath = from.path, &newPath = to.path;
    if (!options_.dryRun) {
        RunSteps::Rename(from, to);
        if (oldPath != newPath) console_.Renamed(newPath);
        return;
    }
    if (oldPath == newPath) return;
    const Text refusal = plan_.Rename(oldPath, newPath);
    if (!refusal.empty())
        throw FileError("Cannot rename \"" + oldPath + "\" to \"" + newPath + "\": " + refusal, 0);
    ++files_;
    console_.Renamed(newPath);
    if (options_.json) return;
    if (options_.nulls) {
        console_.OutBytes(oldPath + '\0' + newPath + '\0');
    } else {
        console_.Out(oldPath + " -> " + newPath);
    }
}

void CliSteps::PrintTotal() {
    if (options_.json) return;
    if (options_.command == Command::Rename) {
        console_.Out("Total: " + Counted(files_, "file", "files") + " to rename");
    } else {
        console_.Out("Total: " + Counted(replacements_, "replacement", "replacements") + " in " +
                     Counted(files_, "file", "files"));
    }
}

} // namespace strovix::cli
