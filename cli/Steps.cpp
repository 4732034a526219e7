// What strovix-cli does at each file of a content or rename run.
#include "Steps.h"

#include <sys/stat.h>

#include <cstdint>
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
    const Text prefix = directory_ + "/";
    if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == Text::npos)
        return path.substr(prefix.size());
    return AbsolutePath(path);
}

FileOutcome CliSteps::ReplaceFile(const FileAt& file, const Replacement& replacement) {
    if (!options_.dryRun && !options_.diff) return RunSteps::ReplaceFile(file, replacement);
    const Text& path = file.path;
    DiffSide from, to;
    Text before;
    Pieces pieces;
    if (options_.diff) {
        // A diff needs both texts whole.
        pieces.from = SIZE_MAX;
        from.time = ModifiedAt(file);
        before = ReadWholeFile(file);
    }
    FileReplacement replacing(file, replacement, pieces);
    const FileOutcome outcome =
        replacing.Compute(options_.dryRun ? Writing::None : Writing::Prepare);
    if (!outcome.changed) return outcome;
    if (options_.dryRun) {
        ::clock_gettime(CLOCK_REALTIME, &to.time);
    } else {
        replacing.Commit();
        to.time = ModifiedAt(file);
    }
    ++files_;
    replacements_ += outcome.replacements;
    if (options_.diff) {
        from.name = to.name = DiffName(path);
        console_.OutBytes(UnifiedDiff(before, replacing.NewText(), from, to));
    } else {
        console_.Out(path + ": " + Counted(outcome.replacements, "replacement", "replacements"));
    }
    return outcome;
}

void CliSteps::Rename(const FileAt& from, const FileAt& to) {
    if (!options_.dryRun) return RunSteps::Rename(from, to);
    const Text &oldPath = from.path, &newPath = to.path;
    if (oldPath == newPath) return;
    const Text refusal = plan_.Rename(oldPath, newPath);
    if (!refusal.empty())
        throw FileError("Cannot rename \"" + oldPath + "\" to \"" + newPath + "\": " + refusal, 0);
    ++files_;
    console_.Out(oldPath + " -> " + newPath);
}

void CliSteps::PrintTotal() {
    if (options_.command == Command::Rename) {
        console_.Out("Total: " + Counted(files_, "file", "files") + " to rename");
    } else {
        console_.Out("Total: " + Counted(replacements_, "replacement", "replacements") + " in " +
                     Counted(files_, "file", "files"));
    }
}

} // namespace strovix::cli
