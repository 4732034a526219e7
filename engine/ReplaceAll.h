// Replace-all in its two forms (respecting or ignoring case), case-insensitive containment, and
// `ReplacePair`, which applies one from/to pair under the window's "Match case" and "Reverse".
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "RunWindow.h"
#include "Text.h"

namespace strovix {

enum class MatchCase { Ignore, Respect };

// Every occurrence of pattern in subject, left to right and never overlapping, replaced by
// replacement. Only the part of either text before its first zero byte is searched; an empty
// pattern matches nothing. With MatchCase::Ignore both are compared upper-cased by the code page.
Text ReplaceAll(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc);

// Whether text contains pattern, ignoring case, under the same rules as ReplaceAll.
bool ContainsText(const Text& text, const Text& pattern);

// The subject with the pair applied: (to, from) when "Reverse" is ticked; case respected when
// "Match case" is ticked. Both ticks are read at each call.
Text ReplacePair(const RunWindow& window, const Text& subject, const Text& from, const Text& to);

// A text with its upper-cased copy kept beside it, so that many containment tests and
// case-ignoring replacements on the same text upper-case it only once.
class FoldedText {
  public:
    explicit FoldedText(Text text);
    const Text& Value() const { return text_; }
    // Replaces the text; the copy is made again only when it is next needed.
    void Assign(Text text);
    bool Contains(const Text& pattern);
    Text ReplaceAll(const Text& pattern, const Text& replacement, MatchCase mc);

  private:
    const Text& Folded();
    Text text_;
    Text folded_;
    bool foldedValid_ = false;
};

// Where a replace-all over a text read piece by piece puts its result, in order.
class ReplaceSink {
  public:
    virtual ~ReplaceSink() = default;
    // Bytes of the text that stay as they are.
    virtual void Keep(std::string_view bytes) = 0;
    // An occurrence of the pattern and the text that takes its place.
    virtual void Replace(std::string_view occurrence, const Text& replacement) = 0;
};

// Whether the code page allows ReplaceAllPieces: UTF-8 and single-byte sets, whose character
// boundaries can be found by looking a few bytes back.
bool CanReplaceInPieces();

// ReplaceAll over a text that `read` delivers piece by piece (it fills up to n bytes and returns
// how many, 0 at the end), holding about `piece` bytes at a time: the pieces that reach the sink
// make up exactly what ReplaceAll gives on the whole text.
void ReplaceAllPieces(const std::function<std::size_t(char*, std::size_t)>& read,
                      const Text& pattern, const Text& replacement, MatchCase mc, ReplaceSink& sink,
                      std::size_t piece = std::size_t(1) << 20);

// The search copy of a pattern: its part up to the first zero byte, upper-cased.
Text UpperCasedPattern(const Text& pattern);

// ContainsText(text, pattern) given UpperCasedPattern(pattern), so that a pattern tested
// against many texts is upper-cased once.
bool ContainsUpperCased(const Text& text, const Text& upperPattern);

// The part of a pattern that the search looks at: up to its first zero byte.
std::string_view SearchedPart(const Text& text);

} // namespace strovix
