// Table mode over many texts: the entries' containment automaton, built once per run, finds
// the entries that a text contains in one pass, and after each change those that the change
// made, in the bytes around it, instead of one search per entry.
#pragma once

#include <cstddef>
#include <vector>

#include "PatternSet.h"
#include "Replacement.h"
#include "Text.h"

namespace strovix {

// Below this many entries a search per entry costs less than the automaton's pass (measured
// over texts of 16 KiB).
inline constexpr std::size_t AutomatonFrom = 256;

// Prepares a table-mode replacement (onlyWhereContained) once per run: its containment
// automaton where it pays (from AutomatonFrom entries on, or always when asked) and the code
// page allows it, else the search copies of its patterns.
void PrepareContainment(Replacement& replacement, bool always = false);

// What ApplyReplacement's table mode gives, through the automaton: for each pair in order, when
// the current text contains its pattern (ContainsText), the text becomes ReplaceAll of it.
// `applied`, when given, gets the indices of the pairs whose containment held, in order.
// `scratch` is one thread's, reused over texts.
Text ApplyWhereContained(const Text& text, const Replacement& replacement, const PatternSet& set,
                         PatternSet::Scratch& scratch, std::size_t* replaced = nullptr,
                         std::vector<std::size_t>* applied = nullptr);

// ApplyWhereContained for a caller that keeps the text: false, with out untouched, when no
// pair's pattern occurs in it (the result is the text itself).
bool ApplyWhereContainedInto(const Text& text, const Replacement& replacement,
                             const PatternSet& set, PatternSet::Scratch& scratch, Text& out,
                             std::size_t* replaced = nullptr,
                             std::vector<std::size_t>* applied = nullptr);

} // namespace strovix
