// Pairs and their application in a chain.
#include "Replacement.h"

#include "TableChain.h"

namespace strovix {

Pair OrientedPair(const Text& from, const Text& to, bool reverse) {
    return reverse ? Pair{to, from} : Pair{from, to};
}

Text ReplacePair(const Text& subject, const Pair& pair, MatchCase mc, std::size_t* replaced) {
    return ReplaceAll(subject, pair.pattern, pair.replacement, mc, replaced);
}

Text ApplyReplacement(const Text& text, const Replacement& replacement, std::size_t* replaced) {
    std::size_t total = 0;
    std::size_t n = 0;
    const auto& pairs = replacement.pairs;
    if (pairs.empty()) {
        if (replaced) *replaced = 0;
        return text;
    }
    if (!replacement.onlyWhereContained) {
        // The first pair works on the text itself, so a single pair costs no copy of it.
        Text current = ReplacePair(text, pairs[0], replacement.matchCase, &total);
        for (std::size_t k = 1; k < pairs.size(); ++k) {
            current = ReplacePair(current, pairs[k], replacement.matchCase, &n);
            total += n;
        }
        if (replaced) *replaced = total;
        return current;
    }
    if (replacement.containment) {
        // One per thread: its marks are as many as the table's pairs.
        thread_local PatternSet::Scratch scratch;
        return ApplyWhereContained(text, replacement, *replacement.containment, scratch, replaced);
    }
    // The upper-cased copy of the text is kept across the pairs and made again only after a
    // change.
    FoldedText current(text);
    const bool prepared = replacement.searchCopies.size() == pairs.size();
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const Pair& pair = pairs[k];
        if (!(prepared ? current.ContainsUpperCased(replacement.searchCopies[k])
                       : current.Contains(pair.pattern)))
            continue;
        current.Assign(
            current.ReplaceAll(pair.pattern, pair.replacement, replacement.matchCase, &n));
        total += n;
    }
    if (replaced) *replaced = total;
    return current.Value();
}

} // namespace strovix
