// Pairs and their application in a chain.
#include "Replacement.h"

#include "TableChain.h"

namespace strovix {
namespace {

// One per thread: its marks are as many as the table's pairs.
PatternSet::Scratch& ThreadScratch() {
    // Callers on one thread all get this same object, so each must be done with it before the next
    // begins; threads never share it.
    thread_local PatternSet::Scratch scratch;
    return scratch;
}

} // namespace

Pair OrientedPair(const Text& from, const Text& to, bool reverse) {
    return reverse ? Pair{to, from} : Pair{from, to};
}

Text ReplacePair(const Text& subject, const Pair& pair, MatchCase mc, std::size_t* replaced) {
    return ReplaceAll(subject, pair.pattern, pair.replacement, mc, replaced);
}

// A matcher comes first and the pairs are then not looked at; next the plain chain, then the
// containment automaton, and last a test pair by pair.
Text ApplyReplacement(const Text& text, const Replacement& replacement, std::size_t* replaced) {
    std::size_t total = 0;
    std::size_t n = 0;
    const auto& pairs = replacement.pairs;
    if (replacement.matcher) {
        Text out;
        const Applied applied = replacement.matcher->ApplyInto(text, out);
        if (replaced) *replaced = applied.replacements;
        // The result is read from out only where something occurred; otherwise the text itself is
        // the answer.
        return applied.occurred ? out : text;
    }
    // The chain below reads pairs[0] unasked, so an empty list must end here.
    if (pairs.empty()) {
        if (replaced) *replaced = 0;
        return text;
    }
    if (!replacement.onlyWhereContained) {
        // The first pair works on the text itself, so a single pair costs no copy of it.
        Text current = ReplacePair(text, pairs[0], replacement.matchCase, &total);
        // Each pair also meets what earlier ones put in: a to b, then b to c, turns "ab" into "bb"
        // (1) and then "cc" (2), a total of 3.
        for (std::size_t k = 1; k < pairs.size(); ++k) {
            current = ReplacePair(current, pairs[k], replacement.matchCase, &n);
            total += n;
        }
        if (replaced) *replaced = total;
        return current;
    }
    if (replacement.containment)
        return ApplyWhereContained(text, replacement, *replacement.containment, ThreadScratch(),
                                   replaced);
    // The upper-cased copy of the text is kept across the pairs and made again only after a
    // change.
    FoldedText current(text);
    // The copies are read by the pair's index, so they serve only when there is one for each pair;
    // otherwise the pattern itself is sought.
    const bool prepared = replacement.searchCopies.size() == pairs.size();
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const Pair& pair = pairs[k];
        if (replacement.matchCase == MatchCase::Ignore) {
            total +=
                current.ReplaceWhereContained(pair.pattern, pair.replacement, MatchCase::Ignore);
            continue;
        }
        // This test ignores case while the replacement below respects it, so a pair may pass and
        // still replace nothing: "abc" in "ABC" passes and leaves n at 0.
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

// The caller must look at occurred before reading out, which need not have been written.
Applied ApplyReplacementInto(const Text& text, const Replacement& replacement, Text& out) {
    if (replacement.matcher) return replacement.matcher->ApplyInto(text, out);
    Applied applied;
    if (replacement.onlyWhereContained) {
        if (replacement.containment) {
            applied.occurred = ApplyWhereContainedInto(text, replacement, *replacement.containment,
                                                       ThreadScratch(), out, &applied.replacements);
        } else {
            out = ApplyReplacement(text, replacement, &applied.replacements);
            // Here out has been written in any case, a plain copy of the text where no pair
            // applied, so it holds the result.
            applied.occurred = true;
        }
        // An occurrence need not change anything, as when "a" gives way to "a"; out is compared
        // only where it was written.
        applied.changed = applied.occurred && out != text;
        return applied;
    }
    return ApplyInChain(
        text, out, replacement.pairs,
        [&](const Pair& pair, const Text& current, Text& next, std::size_t& n, bool& differs) {
            return ReplaceAllInto(current, pair.pattern, pair.replacement, replacement.matchCase,
                                  next, &n, &differs);
        });
}

// The first pair found settles the answer, and an empty list gives false.
bool ReplacementOccurs(const Text& text, const Replacement& replacement) {
    if (replacement.matcher) return replacement.matcher->FoundAny(text);
    const auto& pairs = replacement.pairs;
    if (replacement.onlyWhereContained) {
        // Table mode applies a pair only where the text contains it, ignoring case.
        if (replacement.containment) {
            thread_local std::vector<std::size_t> found;
            // The vector outlives the call to keep its storage, so what an earlier text left must
            // go first.
            found.clear();
            replacement.containment->Contained(text, 0, ThreadScratch(), found);
            return !found.empty();
        }
        // Case is ignored here even when the replacement respects it, so true may be answered for
        // a text that would stay as it is.
        const bool prepared = replacement.searchCopies.size() == pairs.size();
        for (std::size_t k = 0; k < pairs.size(); ++k)
            if (prepared ? ContainsUpperCased(text, replacement.searchCopies[k])
                         : ContainsText(text, pairs[k].pattern))
                return true;
        return false;
    }
    for (const Pair& pair : pairs)
        if (ContainsSearchCopy(text, SearchCopy(pair.pattern, replacement.matchCase),
                               replacement.matchCase))
            return true;
    return false;
}

// Replacement texts are left out: a to b and a to c seek alike. Matchers compare by pointer, and
// the order of patterns counts, so false does not prove that the answers differ.
bool SeekAlike(const Replacement& a, const Replacement& b) {
    if (a.matcher != b.matcher || a.matchCase != b.matchCase ||
        a.onlyWhereContained != b.onlyWhereContained || a.pairs.size() != b.pairs.size())
        return false;
    for (std::size_t k = 0; k < a.pairs.size(); ++k)
        if (a.pairs[k].pattern != b.pairs[k].pattern) return false;
    return true;
}

} // namespace strovix
