// A run's matching where strovix-cli asks for more than the pairs' literal texts: patterns
// (-P) or texts as whole words (-w). The pattern library makes it; the window never does.
#pragma once

#include <cstddef>
#include <stdexcept>

#include "Text.h"

namespace strovix {

// What a replacement made of one text.
struct Applied {
    bool occurred = false;        // something matched: the result is in `out`
    bool changed = false;         // the result differs from the text byte for byte
    std::size_t replacements = 0; // matches replaced, also those replaced by their own bytes
};

// Applies each of the entries in order, each on the text the entries before it made, into `out`
// (left alone where nothing matched). `step(entry, current, next, n, differs)` replaces into
// `next` and gives whether the entry matched at all, with the matches in `n` and whether any was
// replaced by other bytes in `differs`. An entry that replaces every match by its own bytes
// leaves the text as it was; when only one entry changed it, the result differs, and only after
// two can it be the text again.
template <class Entries, class Step>
Applied ApplyInChain(const Text& text, Text& out, const Entries& entries, Step step) {
    Applied applied;
    int changing = 0;
    const Text* current = &text;
    Text next;
    for (const auto& entry : entries) {
        std::size_t n = 0;
        bool differs = false;
        if (!step(entry, *current, next, n, differs)) continue;
        applied.replacements += n;
        if (differs) ++changing;
        out.swap(next);
        current = &out;
    }
    applied.occurred = current != &text;
    applied.changed = changing == 1 || (changing > 1 && out != text);
    return applied;
}

// A text needed more matching work than a pattern may take on it (catastrophic backtracking):
// the file fails, the run goes on.
class TooMuchWork : public std::runtime_error {
  public:
    TooMuchWork() : std::runtime_error("the pattern needs too much work here") {}
};

class Matcher {
  public:
    virtual ~Matcher() = default;
    // The text with every entry applied in order, each on what the ones before it made. Where
    // nothing matched, `out` is left alone. Raises TooMuchWork.
    virtual Applied ApplyInto(const Text& text, Text& out) const = 0;
    // Whether the first entry matches somewhere in the text (the search). Raises TooMuchWork.
    virtual bool Found(const Text& text) const = 0;
    // Whether any entry matches somewhere in the text: where none does, ApplyInto leaves it as
    // it is. Raises TooMuchWork.
    virtual bool FoundAny(const Text& text) const = 0;
};

} // namespace strovix
