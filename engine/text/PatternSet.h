// Containment of many patterns in one pass: an Aho–Corasick automaton over the patterns'
// upper-cased search copies, answering for each of them exactly what ContainsText answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // The same for count patterns that patternAt gives, asked for each once, in order: the
    // caller's texts need no list of their own.
    PatternSet(std::size_t count, const std::function<std::string_view(std::size_t)>& patternAt);

    // Whether the current code page allows the automaton: its character boundaries can be told
    // by looking a few bytes back, so an occurrence can be judged where it ends.
    static bool Usable();

    std::size_t Size() const { return patternCount_; }

    // The longest search copy, in bytes.
    std::size_t MaxLength() const { return maxLength_; }

    // A scan's working memory: which patterns it has reported, and the upper-cased bytes.
    // One per thread, reused across scans; a bit per pattern, cleared after each scan by the
    // patterns it reported.
    class Scratch {
      public:
        Scratch() = default;

      private:
        friend class PatternSet;
        std::vector<std::uint64_t> seen_;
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
    void Scan(const Text& text, std::size_t begin, std::size_t end, std::size_t from,
              Scratch& scratch, std::vector<std::size_t>& out) const;
    void Reported(Scratch& scratch, std::vector<std::size_t>& out) const;
    std::int32_t Next(std::int32_t state, unsigned char byte) const;

    std::size_t patternCount_ = 0;
    std::size_t maxLength_ = 0;
    // Nodes in breadth-first order, so that a node's children are contiguous, follow those of
    // the node before it, and every failure link points to a node before it.
    std::vector<unsigned char> label_;     // the byte that leads into the node
    std::vector<std::int32_t> firstChild_; // per node and one more: its children up to the next's
    std::vector<std::int32_t> fail_;       // longest proper suffix that is a node
    std::vector<std::int32_t> output_;     // nearest node on the suffix chain ending a pattern
    std::vector<std::int32_t> patternsAt_; // per node: first of its patterns in patterns_
    std::vector<std::int32_t> patterns_;   // pattern indices, grouped by node, ascending
    std::vector<std::uint32_t> length_;    // per pattern: bytes of its search copy
    std::vector<bool> checkStart_;         // per pattern: may begin inside a character
    // Full transitions for the first nodes, which a scan visits most.
    std::int32_t denseCount_ = 0;
    std::vector<std::uint32_t> dense_;
    std::array<std::uint16_t, 256> class_{}; // columns of the rows: bytes no pattern holds share 0
    std::size_t classCount_ = 1;
};

} // namespace strovix
