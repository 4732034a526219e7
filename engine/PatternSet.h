// Containment of many patterns in one pass: an Aho–Corasick automaton over the patterns'
// upper-cased search copies, answering for each of them exactly what ContainsText answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Text.h"

namespace strovix {

class PatternSet {
  public:
    // Patterns in their order; the index of each is its place in the list. Built under the
    // current code page, which must be UTF-8 or a single-byte set (see Usable).
    explicit PatternSet(const std::vector<std::string_view>& patterns);

    // Whether the current code page allows the automaton: its character boundaries can be told
    // by looking a few bytes back, so an occurrence can be judged where it ends.
    static bool Usable();

    std::size_t Size() const { return patternCount_; }

    // The longest search copy, in bytes.
    std::size_t MaxLength() const { return maxLength_; }

    // A scan's working memory: which patterns it has reported, and the upper-cased bytes.
    // One per thread, reused across scans.
    class Scratch {
      public:
        Scratch() = default;

      private:
        friend class PatternSet;
        std::vector<std::uint32_t> stamp_;
        std::uint32_t round_ = 0;
        Text upper_;
    };

    // The indices, ascending, of the patterns from `from` on that `text` contains as
    // ContainsText(text, pattern) has it.
    void Contained(const Text& text, std::size_t from, Scratch& scratch,
                   std::vector<std::size_t>& out) const;

    // The same, for the occurrences that lie wholly in text[begin, end): each one is judged as
    // in the whole text (its letters folded, its start checked, the first zero byte obeyed).
    void ContainedIn(const Text& text, std::size_t begin, std::size_t end, std::size_t from,
                     Scratch& scratch, std::vector<std::size_t>& out) const;

    // ContainedIn over several ranges at once, [first, second) each, ascending and disjoint, of
    // a text whose first zero byte is at zero (its size when it holds none): each pattern is
    // reported once.
    using Range = std::pair<std::size_t, std::size_t>;
    void ContainedInRanges(const Text& text, std::size_t zero, const std::vector<Range>& ranges,
                           std::size_t from, Scratch& scratch, std::vector<std::size_t>& out) const;

  private:
    std::uint32_t NextRound(Scratch& scratch) const;
    void Scan(const Text& text, std::size_t begin, std::size_t end, std::size_t from,
              Scratch& scratch, std::uint32_t round, std::vector<std::size_t>& out) const;
    std::int32_t Next(std::int32_t state, unsigned char byte) const;

    std::size_t patternCount_ = 0;
    std::size_t maxLength_ = 0;
    // Nodes in breadth-first order, so that a node's children are contiguous and every failure
    // link points to a node before it.
    std::vector<unsigned char> label_;      // the byte that leads into the node
    std::vector<std::int32_t> firstChild_;  // first child, or the node count when none
    std::vector<std::uint16_t> childCount_; // 0 to 256
    std::vector<std::int32_t> fail_;        // longest proper suffix that is a node
    std::vector<std::int32_t> output_;      // nearest node on the suffix chain ending a pattern
    std::vector<std::int32_t> patternsAt_;  // per node: first of its patterns in patterns_
    std::vector<std::int32_t> patterns_;    // pattern indices, grouped by node, ascending
    std::vector<std::uint32_t> length_;     // per pattern: bytes of its search copy
    std::vector<bool> checkStart_;          // per pattern: may begin inside a character
    // Full transitions for the first nodes, which a scan visits most.
    std::int32_t denseCount_ = 0;
    std::vector<std::uint32_t> dense_;
    std::array<std::uint16_t, 256> class_{}; // columns of the rows: bytes no pattern holds share 0
    std::size_t classCount_ = 1;
};

} // namespace strovix
