// The search copy of a pattern, and finding it in a subject by the strategy that suits the
// pattern and the code page: the one search under replace-all, piecewise or whole, and
// containment.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <variant>

#include "Text.h"

namespace strovix {

inline constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

// The part of a text that the search looks at: up to its first zero byte.
std::string_view SearchedPart(const Text& text);

// The search copy of a pattern when case is ignored: its searched part, upper-cased. (When case
// is respected, the searched part itself.)
Text UpperCasedPattern(const Text& pattern);

// The whole subject upper-cased, where the caller keeps such a copy; asked for only by a search
// that cannot do without it.
using FoldedSource = std::function<const Text*()>;

// Exact bytes: the pattern sought byte for byte before the subject's first zero byte, in the
// subject itself (case respected) or in an upper-cased copy of it: the caller's, or the search's
// own where the code page's characters cannot be told from the middle of a text.
class ExactSearch {
  public:
    ExactSearch(const char* base, std::size_t limit, std::string_view pattern);
    ExactSearch(Text ownCopy, std::string_view pattern);
    std::size_t Find(std::size_t from) const;

  private:
    Text own_;
    const char* base_;
    std::size_t limit_;
    std::string_view pattern_;
};

// Folded through the byte table, with no copy of the subject (or, case respected, exact): in a
// single-byte set every byte, in UTF-8 every ASCII byte, is the upper case of exactly the few raw
// bytes that the table maps to it, wherever it stands. The search looks for the raw forms of the
// pattern's rarest such byte (its anchor) with memchr and compares each place in full.
// For tests: the search of a byte pair without the processor's AVX2 even where it has it, or
// with it again; whether it has it.
bool SearchPairsWithoutAvx2(bool without);

class AnchoredSearch {
  public:
    // The byte that the search looks for, and its raw forms.
    struct Anchor {
        bool never = false; // no raw byte upper-cases to a byte of the pattern: it occurs nowhere
        bool plain = true;  // every byte of the pattern is a character of its own
        bool exact =
            false; // case respected: the anchor is the byte itself, places compare as bytes
        std::size_t at = 0;
        int formCount = 0;
        unsigned char forms[2] = {0, 0};
        // A second byte of the pattern, the next rarest, where it has one: places are sought
        // where both stand at once, so that a byte common in the subject stops seldom.
        bool pair = false;
        std::size_t at2 = 0;
        unsigned char forms2[2] = {0, 0};
    };
    // False when the pattern has no anchor worth taking in this code page.
    static bool Choose(std::string_view pattern, Anchor& anchor);
    // The anchor for a search of the pattern's bytes as they are (any code page).
    static Anchor ChooseExact(std::string_view pattern);

    AnchoredSearch(const Text& subject, std::string_view pattern, const Anchor& anchor);
    std::size_t Find(std::size_t from);

  private:
    std::size_t NextForm(int f, std::size_t p, std::size_t end);
    std::size_t FindByPair(std::size_t from);
    // Whether the pattern stands at q, the zero-byte rule kept; sets never_ past a zero byte.
    bool MatchesAt(std::size_t q);
    bool MatchesThroughTable(std::size_t q) const;
    bool MatchesUpperCased(std::size_t q);

    const char* s_;
    std::size_t size_;
    std::string_view pattern_;
    const unsigned char* table_;
    Anchor anchor_; // its `never` is also set once the subject's first zero byte is passed
    std::size_t next_[2] = {0, 0};
    std::size_t nextBase_[2] = {0, 0};
    bool nextValid_[2] = {false, false};
    std::size_t zeroChecked_ = 0; // no zero byte before this position
    std::size_t stops_ = 0;       // places compared in vain, for the exact search's way out
    bool memmem_ = false;         // the exact search gave up its anchor: too many vain stops
    Text scratch_;
};

// Folded in an upper-cased window: the subject is upper-cased 256 KiB at a time and the pattern
// sought in that, so a large text costs no second copy of itself. UTF-8 and single-byte sets.
class WindowSearch {
  public:
    WindowSearch(const Text& subject, std::string_view pattern);
    std::size_t Find(std::size_t from);

  private:
    void Refill(std::size_t from);

    const char* s_;
    std::size_t limit_;
    std::string_view pattern_;
    Text window_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool valid_ = false;
};

// The face: picks the strategy and keeps the rule that all of them share, that an occurrence
// beginning inside a multi-byte character does not count. `searched` is the pattern's search
// copy (see UpperCasedPattern when fold is set); it must outlive the search, as the subject must.
class Searcher {
  public:
    Searcher(const Text& subject, std::string_view searched, bool fold,
             const FoldedSource& folded = FoldedSource());
    // The first occurrence at or after from, or NotFound.
    std::size_t Find(std::size_t from);

  private:
    const Text& subject_;
    std::size_t size_;
    bool checkBoundary_;
    std::variant<ExactSearch, AnchoredSearch, WindowSearch> strategy_;
};

} // namespace strovix
