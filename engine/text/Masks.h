// The file-name masks of the file list.
#pragma once

#include <string_view>
#include <vector>

#include "Text.h"

namespace strovix {

// The pieces of a mask, split at every ";" and kept exactly as written, blanks included.
// An empty mask has no piece.
std::vector<Text> SplitMask(const Text& mask);

// "*" matches any run of characters and "?" one character; everything else matches itself,
// ignoring letter case by the code page's upper-casing. The pattern "*.*" matches every name.
bool MatchesPattern(const Text& name, const Text& pattern);

// One pattern made ready for matching many names: its upper case is made once, and the names'
// in one buffer that the matches share (so one object serves one thread).
class MaskPattern {
  public:
    explicit MaskPattern(const Text& pattern);
    // MatchesPattern(name, pattern).
    bool Matches(std::string_view name);

  private:
    Text upper_;
    bool everyName_;
    bool starAndTail_;
    Text name_;
};

} // namespace strovix
