// One ignore file's rules (.gitignore, .ignore, .git/info/exclude, git's excludes file), read
// and matched as git reads and matches them (gitignore(5)).
#pragma once

#include <string_view>
#include <vector>

#include "Text.h"

namespace strovix {

enum class EntryType { File, Folder };

// What one file's rules say of a path: nothing, ignore it, or keep it (a `!` rule).
enum class IgnoreVerdict { None, Ignored, Kept };

class IgnoreRules {
  public:
    IgnoreRules() = default;
    // The rules of a file's whole text: a line each, blank lines and `#` comments left out,
    // trailing blanks dropped unless escaped, a CR before the LF dropped.
    static IgnoreRules Parse(std::string_view text);

    // The last rule that matches `path` (relative to the file's folder, `/` between names, no
    // leading `/`) decides; `name` is its last component.
    IgnoreVerdict Match(std::string_view path, std::string_view name, EntryType type) const;

    bool Empty() const { return rules_.empty(); }

  private:
    enum class Kind { Literal, Suffix, Glob };
    struct Rule {
        Text pattern;        // without `!`, the trailing `/` and a leading `/`
        std::size_t literal; // bytes before the first special character
        Text needed;         // a run of plain bytes every match holds (before any `[`)
        Kind kind;
        bool negated;
        bool foldersOnly;
        bool whole; // held a `/`: matched against the whole path, else the name
        char last;  // the byte every match ends with, or 0 where there is none
    };
    std::vector<Rule> rules_;
};

// git's wildmatch over a whole text: `?` and `*` do not match `/`, nor does `[...]`; `**`
// between slashes (or at an end) matches across them, `**/` also no folder at all; `\`
// quotes the next character. The pattern's `**` counts as whole where it opens the pattern.
bool WildMatch(std::string_view pattern, std::string_view text);

} // namespace strovix
