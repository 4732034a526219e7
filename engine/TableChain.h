// Table mode over many texts: every entry is prepared once, and the entries that apply to a text
// are found by one pass of a PatternSet per change instead of one search per entry.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "PatternSet.h"
#include "ReplaceAll.h"
#include "Text.h"

namespace strovix {

class PreparedTable {
  public:
    // Below this many entries a search per entry costs less than the automaton's pass (measured
    // over texts of 16 KiB).
    static constexpr std::size_t AutomatonFrom = 256;

    // How containment is tested: by the cost, or always one way (for tests).
    enum class Search { ByCost, Automaton, PerEntry };

    // The pairs in table order; under "Reverse" each entry's pattern is its to-text and its
    // replacement its from-text.
    PreparedTable(std::vector<std::pair<Text, Text>> pairs, bool reverse, MatchCase mc,
                  Search search = Search::ByCost);

    // What the plain loop gives: for each entry in order, when the current text contains its
    // pattern (ContainsText), the text becomes ReplaceAll of it. `applied`, when given, gets the
    // indices of the entries whose containment held, in order. `scratch` is one thread's,
    // reused over texts.
    Text Apply(const Text& text, PatternSet::Scratch& scratch,
               std::vector<std::size_t>* applied = nullptr) const;
    Text Apply(const Text& text) const;

  private:
    Text ApplyEntryByEntry(const Text& text, std::vector<std::size_t>* applied) const;

    std::vector<Text> patterns_;
    std::vector<Text> replacements_;
    MatchCase mc_;
    std::unique_ptr<PatternSet> set_; // none for small tables and code pages it cannot read
};

} // namespace strovix
