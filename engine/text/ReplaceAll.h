// The two text searches of the system: replace-all, respecting or ignoring case, and
// case-insensitive containment.
#pragma once

#include <cstddef>

#include "Text.h"

namespace strovix {

enum class MatchCase { Ignore, Respect };

// Every occurrence of pattern in subject, left to right and never overlapping, replaced by
// replacement. Only the part of either text before its first zero byte is searched; an empty
// pattern matches nothing. With MatchCase::Ignore both are compared upper-cased by the code page.
// `replaced`, when given, gets the number of occurrences replaced (also those replaced by their
// own bytes).
Text ReplaceAll(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc,
                std::size_t* replaced = nullptr);

// ReplaceAll for a caller that keeps the subject: where the pattern does not occur, gives false
// and leaves out alone (the result is the subject itself); else out holds the result and
// `differs`, when given, whether it differs from the subject byte for byte. out must not be the
// subject.
bool ReplaceAllInto(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc,
                    Text& out, std::size_t* replaced = nullptr, bool* differs = nullptr);

// Whether text contains pattern, ignoring case, under the same rules as ReplaceAll.
bool ContainsText(const Text& text, const Text& pattern);

// ContainsText(text, pattern) given UpperCasedPattern(pattern) (see Searcher.h), for a pattern
// sought in many texts.
bool ContainsUpperCased(const Text& text, const Text& upperPattern);

// The copy of a pattern that containment compares under mc: UpperCasedPattern when case is
// ignored, else the part of the pattern that is searched.
Text SearchCopy(const Text& pattern, MatchCase mc);

// Whether text contains the pattern whose SearchCopy under mc is copy.
bool ContainsSearchCopy(const Text& text, const Text& copy, MatchCase mc);

// A text with its upper-cased copy kept beside it, so that many containment tests and
// case-ignoring replacements on the same text upper-case it only once.
class FoldedText {
  public:
    explicit FoldedText(Text text);
    const Text& Value() const { return text_; }
    // Replaces the text; the copy is made again only when it is next needed.
    void Assign(Text text);
    bool Contains(const Text& pattern);
    // Contains(pattern) given UpperCasedPattern(pattern).
    bool ContainsUpperCased(const Text& upperPattern);
    Text ReplaceAll(const Text& pattern, const Text& replacement, MatchCase mc,
                    std::size_t* replaced = nullptr);
    // Replaces in the text itself, only where it contains the pattern ignoring case; gives the
    // number of occurrences replaced.
    std::size_t ReplaceWhereContained(const Text& pattern, const Text& replacement, MatchCase mc);

  private:
    const Text& Folded();
    Text text_;
    Text folded_;
    bool foldedValid_ = false;
};

} // namespace strovix
