// The file set of strovix-cli's command line.
#include "FileSet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "Workers.h"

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
    const ReadListed& read;
    IgnoreMemory ignoreMemory{};
    std::size_t numbered = 0; // files the walks have numbered

    WalkOptions Walk() {
        WalkOptions walk;
        walk.mask = options.mask;
        walk.recursive = options.recursive;
        walk.hidden = options.hidden;
        walk.follow = options.follow ? FollowLinks::Yes : FollowLinks::No;
        walk.ignore = options.noIgnore ? IgnoreFiles::WalkAll : IgnoreFiles::Honour;
        walk.memory = &ignoreMemory;
        walk.read = read;
        walk.numberFrom = numbered;
        return walk;
    }

    void Folder(const Text& operand) {
        const Text folder = FolderText(operand);
        const std::size_t before = set.entries.Size();
        const bool walked = WalkFolder(
            folder, Walk(), set.entries,
            [this](const FileError& e) {
                Complain(FailureText(e));
                set.troubled = true;
            },
            read ? &set.places : nullptr);
        const std::size_t added = set.entries.Size() - before;
        numbered += added;
        // Listed as ordinary files: the runs open them without another look by name.
        set.listed.resize(set.entries.Size(), true);
        if (walked && added == 0) NoMatch(folder);
    }

    // A file named as such: read by the run, not by the walk.
    void File(const Text& path) {
        set.entries.Add(path);
        set.listed.push_back(false);
        if (read) set.places.push_back(EarlyReads::NotListed);
    }

    void NoMatch(const Text& folder) {
        Complain(Format(_("%s: no file matches \"%s\" (see --mask)"), {folder, options.mask}));
        set.troubled = true;
    }
};

// Follows links; a path that cannot be looked up counts as no folder.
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

// What one look at a path named: a folder, or why nothing (0 for anything else).
struct Looked {
    int error = 0;
    bool folder = false;
};

// One look at each path, on several threads for a long list: a list of 200,000 paths is
// looked at on every core rather than twice on the run's thread before any read.
std::vector<Looked> LookAt(const std::vector<Text>& paths) {
    std::vector<Looked> looked(paths.size());
    auto look = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            struct stat st {};
            if (::stat(paths[k].c_str(), &st) != 0)
                looked[k].error = errno;
            else
                looked[k].folder = S_ISDIR(st.st_mode);
        }
    };
    constexpr std::size_t Chunk = 2048;
    const unsigned threads =
        std::min<unsigned>(WalkThreads(), static_cast<unsigned>(paths.size() / Chunk));
    {
        WorkQueue<std::function<void()>> helpers(paths.size() / Chunk + 1,
                                                 threads > 1 ? threads : 0,
                                                 [](std::function<void()>& job) { job(); });
        for (std::size_t from = 0; from < paths.size(); from += Chunk) {
            const std::size_t to = std::min(paths.size(), from + Chunk);
            std::function<void()> job = [&look, from, to] { look(from, to); };
            if (!helpers.Hand(std::move(job))) look(from, to);
        }
        helpers.Drain();
    }
    return looked;
}

} // namespace

// "a//" becomes "a" and "///" becomes "/". The size test also keeps back() from being called on
// empty text.
Text FolderText(const Text& operand) {
    Text folder = operand;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

FileSet MakeFileSet(const CliOptions& options, const std::function<void(const Text&)>& listed,
                    const ReadListed& read) {
    std::vector<Text> paths = options.operands;
    for (const Text& list : options.filesFrom) {
        const std::vector<Text> more = ReadList(list, options.nulls);
        paths.insert(paths.end(), more.begin(), more.end());
    }
    const std::vector<Looked> looked = LookAt(paths);
    for (std::size_t k = 0; k < paths.size(); ++k)
        if (looked[k].error)
            throw UsageProblem{
                Format(_("Cannot read \"%s\": %s"), {paths[k], SystemErrorText(looked[k].error)})};
    std::vector<Text> added;
    for (const Text& file : options.files) {
        const Text path = AbsolutePath(file);
        Text why = WhyNothing(path);
        if (why.empty() && IsFolder(path)) why = SystemErrorText(EISDIR);
        if (!why.empty()) throw UsageProblem{Format(_("Cannot read \"%s\": %s"), {path, why})};
        added.push_back(path);
    }

    FileSet set;
    Walker walker{options, set, read};
    if (paths.size() == 1 && !options.recursive && looked[0].folder) {
        // The window's own list, and its "Add".
        set.oneFolder = true;
        set.directory = FolderText(paths[0]);
        std::vector<Text> entries;
        try {
            entries = ReadFileNames(set.directory, options.mask, listed,
                                    options.follow ? ListedLinks::Follow : ListedLinks::Skip);
        } catch (const FileError& e) {
            throw UsageProblem{FailureText(e)};
        }
        SortAsList(entries, set.places);
        if (entries.empty()) walker.NoMatch(set.directory);
        for (const Text& path : added) {
            const auto at = static_cast<std::ptrdiff_t>(SortedPlace(entries, path));
            entries.insert(entries.begin() + at, path);
            set.places.insert(set.places.begin() + at, EarlyReads::NotListed);
        }
        set.entries = PathList(entries);
        for (const std::size_t place : set.places)
            set.listed.push_back(place != EarlyReads::NotListed);
        return set;
    }
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (looked[k].folder) {
            walker.Folder(paths[k]);
        } else {
            walker.File(paths[k]);
        }
    }
    for (const Text& path : added)
        walker.File(path);
    return set;
}

} // namespace strovix::cli
