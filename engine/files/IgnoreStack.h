// The ignore files a walk honours, folder by folder as it goes down: each folder's .gitignore
// and .ignore, read once through the folder's own descriptor; a repository's
// .git/info/exclude and git's excludes file (core.excludesFile); and the folders above the
// walk's start, up to "/".
//
// Precedence, as rg has it: .ignore over .gitignore, each a deeper folder's over a higher
// one's; then .git/info/exclude, then the excludes file. Within a file the last rule that
// matches decides. .gitignore, info/exclude and the excludes file count only inside a git work
// tree (a folder with a `.git` entry at or above), and a `.git` below starts a work tree of its
// own, above which no .gitignore counts.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "IgnoreRules.h"
#include "LinkRule.h"
#include "Text.h"

namespace strovix {

// The ignore files' names in a folder's listing, as the walk saw them.
struct IgnoreFilesSeen {
    bool gitignore = false; // .gitignore
    bool ignore = false;    // .ignore
    bool git = false;       // .git, the top of a work tree
    void Note(std::string_view name) {
        gitignore = gitignore || name == ".gitignore";
        ignore = ignore || name == ".ignore";
        git = git || name == ".git";
    }
};

// What the walks of one run share: git's excludes files, each read once, and what was said of
// the files that could not be read, so that each is said once however many folders are walked.
struct IgnoreMemory {
    std::map<Text, IgnoreRules> excludesFiles; // by path
    std::set<Text> said;
};

class IgnoreStack {
  public:
    // `trouble` hears of each ignore file that is there but cannot be read, once in `memory`.
    IgnoreStack(std::function<void(const Text&)> trouble, IgnoreMemory& memory);

    // The walk's start, open as fd and shown as path: the folders above it and then its own
    // files. The folders above are reached from fd by "..", never by their names.
    void Start(int fd, const Text& path);
    // A folder the walk entered from the current one (name in it, open as fd, shown as path),
    // whose listing showed `seen`; Leave when its walk is over.
    void Enter(int fd, std::string_view name, const Text& path, const IgnoreFilesSeen& seen);
    void Leave();

    // Whether the entry `name` of the folder entered last is ignored.
    bool Ignored(std::string_view name, EntryType type) const;

  private:
    struct Frame {
        std::size_t offset = 0; // where paths from this folder start in path_
        int repo = -1;          // the frame of the work tree's top, -1 outside one
        IgnoreRules gitignore, ignore;
        IgnoreRules exclude;                 // at a work tree's top: info/exclude
        const IgnoreRules* global = nullptr; // at a work tree's top: the excludes file
    };

    void Push(int fd, std::string_view name, const Text& path, const IgnoreFilesSeen& seen);
    IgnoreRules ReadAt(int folder, const char* name, const Text& shown, LastLink last);
    void Say(const Text& message);
    const IgnoreRules* Global(int top, const Text& shown);

    std::function<void(const Text&)> trouble_;
    IgnoreMemory& memory_;
    std::vector<Frame> frames_;
    std::vector<int> withIgnore_, withGitignore_; // frames whose file holds rules
    Text path_;          // from the outermost frame's folder, each name with its `/`
    mutable Text probe_; // the path asked last: its room kept, not allocated for each name
};

} // namespace strovix
