// strovix-cli's matcher through PCRE2: each pair's from-text as a Perl-compatible pattern (-P)
// or as a literal text, optionally matched as a whole word only (-w), over the whole text as
// `perl -0777` sees it. A library of its own, so that only the programs that match patterns
// link PCRE2.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "Matcher.h"
#include "ReplaceAll.h"
#include "Replacement.h"
#include "Text.h"

namespace strovix {

struct PatternRules {
    bool patterns = false; // from-texts are patterns and to-texts may name their groups
    bool words = false;    // a match counts only where neither side touches a word character
    MatchCase matchCase = MatchCase::Respect;
};

// A from-text that does not compile or a to-text that names a group its pattern lacks: the
// message names the text and says why (PCRE2's reason and offset).
class PatternProblem : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How often a pattern may backtrack on one text, and how deep, before the text fails with
// TooMuchWork. Far beyond what a pattern that does not run away needs on a file of any size.
struct PatternLimits {
    unsigned match = 10'000'000;
    unsigned depth = 1'000'000;
};

// The matcher of the pairs, in order, under the rules and the locale's LC_CTYPE as it is now
// (UTF-8: PCRE2's UTF and Unicode properties; a single-byte set: bytes with the locale's
// character tables). Raises PatternProblem.
std::shared_ptr<const Matcher> MakePatternMatcher(const std::vector<Pair>& pairs,
                                                  const PatternRules& rules,
                                                  PatternLimits limits = PatternLimits());

} // namespace strovix
