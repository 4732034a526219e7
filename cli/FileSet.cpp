// The file set of strovix-cli's command line.
#include "FileSet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "Console.h"
#include "FileError.h"
#include "Folders.h"
#include "IgnoreStack.h"
#include "LinkRule.h"
#include "Messages.h"
#include "Paths.h"
#include "SearchReads.h"

namespace strovix::cli {
namespace {

// A list of paths, one a line or NUL-separated; empty lines name nothing.
// A list named on the command line, opened as the shell would (a list may come through a pipe
// or /dev/fd), except through another user's link to what that user does not own.
std::FILE* OpenList(const Text& name) {
    struct stat st;
    const int reached = ReachAt(ThreadFd{}, name, LastLink::Follow, st);
    if (reached >= 0) ::close(reached);
    if (reached < 0 && errno == ForeignLink) return nullptr;
    return std::fopen(name.c_str(), "rb");
}

std::vector<Text> ReadList(const Text& name, bool nulls) {
    std::FILE* in = name == "-" ? stdin : OpenList(name);
    if (!in)
        throw UsageProblem{Format(_("Cannot read \"%s\": %s"), {name, SystemErrorText(errno)})};
    Text all;
    char buffer[65536];
    std::size_t n;
    // A short count is the end (or a failure): a terminal's one Ctrl-D is not asked for twice.
    do {
        n = std::fread(buffer, 1, sizeof buffer, in);
        all.append(buffer, n);
    } while (n == sizeof buffer);
    const bool failed = std::ferror(in);
    const int code = errno;
    if (in != stdin) std::fclose(in);
    if (failed)
        throw UsageProblem{Format(_("Cannot read \"%s\": %s"), {name, SystemErrorText(code)})};
    std::vector<Text> paths;
    const char end = nulls ? '\0' : '\n';
    for (std::size_t at = 0; at < all.size();) {
        std::size_t next = all.find(end, at);
        if (next == Text::npos) next = all.size();
        if (next > at) paths.push_back(all.substr(at, next - at));
        at = next + 1;
    }
    return paths;
}

struct Walker {
    const CliOptions& options;
    FileSet& set;
    IgnoreMemory ignoreMemory{};

    WalkOptions Walk() {
        WalkOptions walk;
        walk.mask = options.mask;
        walk.recursive = options.recursive;
        walk.hidden = options.hidden;
        walk.follow = options.follow ? FollowLinks::Yes : FollowLinks::No;
        walk.ignore = options.noIgnore ? IgnoreFiles::WalkAll : IgnoreFiles::Honour;
        walk.memory = &ignoreMemory;
        return walk;
    }

    void Folder(const Text& operand) {
        const Text folder = FolderText(operand);
        const std::size_t before = set.entries.size();
        const bool walked = WalkFolder(folder, Walk(), set.entries, [this](const FileError& e) {
            Complain(FailureText(e));
            set.troubled = true;
        });
        if (walked && set.entries.size() == before) NoMatch(folder);
    }

    void NoMatch(const Text& folder) {
        Complain(Format(_("%s: no file matches \"%s\" (see --mask)"), {folder, options.mask}));
        set.troubled = true;
    }
};

bool IsFolder(const Text& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why a path that the user named names nothing, in the window's words; empty when it names
// a folder or something that the run itself reads (or refuses) as a file.
Text WhyNothing(const Text& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return SystemErrorText(errno);
    return Text();
}

} // namespace

Text FolderText(const Text& operand) {
    Text folder = operand;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

FileSet MakeFileSet(const CliOptions& options, const std::function<void(const Text&)>& listed) {
    std::vector<Text> paths = options.operands;
    for (const Text& list : options.filesFrom) {
        const std::vector<Text> more = ReadList(list, options.nulls);
        paths.insert(paths.end(), more.begin(), more.end());
    }
    for (const Text& path : paths) {
        const Text why = WhyNothing(path);
        if (!why.empty()) throw UsageProblem{Format(_("Cannot read \"%s\": %s"), {path, why})};
    }
    std::vector<Text> added;
    for (const Text& file : options.files) {
        const Text path = AbsolutePath(file);
        Text why = WhyNothing(path);
        if (why.empty() && IsFolder(path)) why = SystemErrorText(EISDIR);
        if (!why.empty()) throw UsageProblem{Format(_("Cannot read \"%s\": %s"), {path, why})};
        added.push_back(path);
    }

    FileSet set;
    Walker walker{options, set};
    if (paths.size() == 1 && !options.recursive && IsFolder(paths[0])) {
        // The window's own list, and its "Add".
        set.oneFolder = true;
        set.directory = FolderText(paths[0]);
        try {
            set.entries = ReadFileNames(set.directory, options.mask, listed,
                                        options.follow ? ListedLinks::Follow : ListedLinks::Skip);
        } catch (const FileError& e) {
            throw UsageProblem{FailureText(e)};
        }
        SortAsList(set.entries, set.places);
        if (set.entries.empty()) walker.NoMatch(set.directory);
        for (const Text& path : added) {
            const auto at = static_cast<std::ptrdiff_t>(SortedPlace(set.entries, path));
            set.entries.insert(set.entries.begin() + at, path);
            set.places.insert(set.places.begin() + at, EarlyReads::NotListed);
        }
        return set;
    }
    for (const Text& path : paths) {
        if (IsFolder(path)) {
            walker.Folder(path);
        } else {
            set.entries.push_back(path);
        }
    }
    set.entries.insert(set.entries.end(), added.begin(), added.end());
    return set;
}

} // namespace strovix::cli
