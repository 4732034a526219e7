// What a content or rename run applies to a text: its pairs in order, each already turned by
// "Reverse", under one choice of "Match case".
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Matcher.h"
#include "ReplaceAll.h"
#include "Text.h"

namespace strovix {

class PatternSet;

// One from/to pair as it is applied: the text sought and the text put in its place.
struct Pair {
    Text pattern;
    Text replacement;
};

// The pair that from and to make: under "Reverse" the two swap roles, so to is sought.
Pair OrientedPair(const Text& from, const Text& to, bool reverse);

struct Replacement {
    std::vector<Pair> pairs;
    MatchCase matchCase = MatchCase::Ignore;
    // A pair is applied only where the text, as the pairs before it left it, contains its
    // pattern ignoring case (the content run's table mode). The test changes nothing except for
    // a pattern that ends inside a character, which only case-respecting matching finds.
    bool onlyWhereContained = false;
    // For onlyWhereContained: the pairs' containment automaton, which finds the pairs a text
    // contains in one pass (see TableChain.h); none for small tables.
    std::shared_ptr<const PatternSet> containment{};
    // For onlyWhereContained: each pair's pattern as containment compares it
    // (UpperCasedPattern), made once per run rather than once per file; empty when not made.
    std::vector<Text> searchCopies{};
    // Every entry named a file when the list was made (RunWindow::FileListItemsExist): one
    // that names nothing at its turn was removed during the run, a failure to read it.
    bool vanishedFails = false;
    // In place of the pairs where set: patterns or whole words (strovix-cli's -P and -w).
    std::shared_ptr<const Matcher> matcher{};
};

// The subject with one pair applied; `replaced` as in ReplaceAll.
Text ReplacePair(const Text& subject, const Pair& pair, MatchCase mc,
                 std::size_t* replaced = nullptr);

// The text with every pair applied in order, each to what the ones before it left; `replaced`
// gets the occurrences replaced by all of them together.
Text ApplyReplacement(const Text& text, const Replacement& replacement,
                      std::size_t* replaced = nullptr);

// ApplyReplacement for a caller that keeps the text: where no pair occurs, `out` is left alone
// and the result is the text itself, so an unchanged text costs its searches and nothing more.
// out must not be the text.
Applied ApplyReplacementInto(const Text& text, const Replacement& replacement, Text& out);

// Whether anything of the replacement occurs in the text as ApplyReplacementInto seeks it: where
// nothing does, applying it leaves the text as it is, at no more cost than a search. A chain's
// first pair that occurs meets the text itself, so no pair occurs unless one occurs in it.
// Raises TooMuchWork for a pattern.
bool ReplacementOccurs(const Text& text, const Replacement& replacement);

// Whether two replacements seek the same texts in the same way, so that ReplacementOccurs
// answers alike for both.
bool SeekAlike(const Replacement& a, const Replacement& b);

} // namespace strovix
