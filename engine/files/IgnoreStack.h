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
#include <memory>
#include <mutex>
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

// What the walks of one run share: git's excludes files, each read once (with what reading it
// said), and what was said of the files that could not be read, so that each is said once
// however many folders are walked. Its users take the mutex.
struct IgnoreMemory {
    struct Excludes {
        IgnoreRules rules;
        Text trouble; // empty where it was read, or is not there
    };
    std::map<Text, Excludes> excludesFiles; // by path
    std::set<Text> said;
    std::mutex mutex;
};

// One folder's place in the ignore files' order: its own files' rules, and the frames of the
// folders above it. Frames are made once and never change, so the walk's threads share them:
// a folder's frame is made from its parent's, on whichever thread lists the folder.
struct IgnoreFrame {
    std::shared_ptr<const IgnoreFrame> parent;
    Text prefix;                          // the path from the outermost frame's folder, with `/`
    int depth = 0;                        // 0 for the outermost
    const IgnoreFrame* repo = nullptr;    // the work tree's top, none outside one
    const IgnoreFrame* ignores = nullptr; // this frame or the nearest above whose .ignore has rules
    const IgnoreFrame* gitignores = nullptr; // the same for .gitignore
    IgnoreRules gitignore, ignore;
    IgnoreRules exclude;                 // at a work tree's top: info/exclude
    const IgnoreRules* global = nullptr; // at a work tree's top: the excludes file
};
using IgnoreFramePtr = std::shared_ptr<const IgnoreFrame>;

class IgnoreStack {
  public:
    explicit IgnoreStack(IgnoreMemory& memory);

    // Each call below may be made on any thread; `troubles` gets the messages of the ignore
    // files that are there but cannot be read, for the caller to say (Say) in its own order.
    //
    // The walk's start, open as fd and shown as path: the folders above it and then its own
    // files. The folders above are reached from fd by "..", never by their names.
    IgnoreFramePtr Start(int fd, const Text& path, std::vector<Text>& troubles);
    // A folder the walk entered from `parent`'s folder (name in it, open as fd, shown as path),
    // whose listing showed `seen`.
    IgnoreFramePtr Enter(const IgnoreFramePtr& parent, int fd, std::string_view name,
                         const Text& path, const IgnoreFilesSeen& seen,
                         std::vector<Text>& troubles);

    // Whether the entry `name` of the frame's folder is ignored; probe is room of the caller's.
    static bool Ignored(const IgnoreFrame& at, std::string_view name, EntryType type, Text& probe);

    // Says each message that was not said before in the memory (the caller's thread).
    void Say(const std::vector<Text>& troubles, const std::function<void(const Text&)>& say);

  private:
    IgnoreFramePtr Push(IgnoreFramePtr parent, int fd, std::string_view name, const Text& path,
                        const IgnoreFilesSeen& seen, std::vector<Text>& troubles);
    IgnoreRules ReadAt(int folder, const char* name, const Text& shown, LastLink last,
                       std::vector<Text>& troubles);
    const IgnoreRules* Global(int top, const Text& shown, std::vector<Text>& troubles);

    IgnoreMemory& memory_;
};

} // namespace strovix
