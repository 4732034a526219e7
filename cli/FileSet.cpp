// The file set of strovix-cli's command line.
#include "FileSet.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "Console.h"
#include "FileError.h"
#include "Folders.h"
#include "Messages.h"
#include "Paths.h"
#include "SearchReads.h"

namespace strovix::cli {
namespace {

Text Join(const Text& folder, const Text& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A list of paths, one a line or NUL-separated; empty lines name nothing.
std::vector<Text> ReadList(const Text& name, bool nulls) {
    std::FILE* in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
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
    std::vector<std::pair<dev_t, ino_t>> stack; // the folders being walked, outermost first

    // The folder's files, sorted as the list sorts, then (with -R) each subfolder the same way.
    void Walk(const Text& folder) {
        std::vector<Text> names;
        try {
            names = ReadFileNames(folder, options.mask);
        } catch (const FileError& e) {
            Complain(FailureText(e));
            set.troubled = true;
            return;
        }
        SortAsList(names);
        for (const Text& name : names)
            set.entries.push_back(Join(folder, name));
        if (!options.recursive) return;
        std::vector<Text> subfolders;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                const Text name = e->d_name;
                if (name == "." || name == ".." || (name[0] == '.' && !options.hidden)) continue;
                // A link is never followed into: d_type tells a link from a folder.
                if (e->d_type == DT_DIR) {
                    subfolders.push_back(name);
                } else if (e->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::lstat(Join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                        subfolders.push_back(name);
                }
            }
            ::closedir(dir);
        }
        SortAsList(subfolders);
        for (const Text& name : subfolders) {
            const Text path = Join(folder, name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                Complain(
                    Format(_("Cannot read folder \"%s\": %s"), {path, SystemErrorText(errno)}));
                set.troubled = true;
                continue;
            }
            bool loop = false;
            for (const auto& [dev, ino] : stack)
                loop = loop || (dev == st.st_dev && ino == st.st_ino);
            if (loop) {
                Complain(Format(_("Cannot read folder \"%s\": %s"), {path, _("File system loop")}));
                set.troubled = true;
                continue;
            }
            stack.emplace_back(st.st_dev, st.st_ino);
            Walk(path);
            stack.pop_back();
        }
    }

    void Folder(const Text& operand) {
        const Text folder = FolderText(operand);
        const std::size_t before = set.entries.size();
        struct stat st {};
        stack.clear();
        if (::stat(folder.c_str(), &st) == 0) stack.emplace_back(st.st_dev, st.st_ino);
        Walk(folder);
        if (set.entries.size() == before) NoMatch(folder);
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
    Walker walker{options, set, {}};
    if (paths.size() == 1 && !options.recursive && IsFolder(paths[0])) {
        // The window's own list, and its "Add".
        set.oneFolder = true;
        set.directory = FolderText(paths[0]);
        try {
            set.entries = ReadFileNames(set.directory, options.mask, listed);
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
