// The automaton is built from the sorted search copies, which gives the trie without a map per
// node, then laid out breadth first. Scanning works on the upper-cased text, the same bytes the
// single containment test compares, and judges each occurrence where it ends: it counts only
// below the text's first zero byte and, for a pattern that could begin inside a character, only
// where the text's own bytes show a character's start.
#include "PatternSet.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "CodePage.h"
#include "Searcher.h"

namespace strovix {
namespace {

// The full rows of transitions go to the shallow nodes, where a scan spends most of its steps,
// as far as this many entries (4 MiB).
constexpr std::size_t DenseEntries = std::size_t(1) << 20;

// A transition's target with this bit set ends a pattern or has one on its suffix chain.
constexpr std::uint32_t Ends = 0x80000000u;

// Gives a container's memory back at once (assigning {} would keep it).
template <typename Container> void Release(Container& c) {
    Container().swap(c);
}

} // namespace

bool PatternSet::Usable() {
    return CodePageIsUtf8() || CodePageIsSingleByte();
}

PatternSet::PatternSet(const std::vector<std::string_view>& patterns)
    : PatternSet(patterns.size(), [&patterns](std::size_t i) { return patterns[i]; }) {}

PatternSet::PatternSet(std::size_t count,
                       const std::function<std::string_view(std::size_t)>& patternAt)
    : patternCount_(count) {
    // The search copies side by side in one text: a text per pattern would cost more than the
    // bytes of a short one.
    Text copies;
    std::vector<std::uint32_t> begin(count + 1, 0);
    length_.resize(count);
    checkStart_.resize(count);
    std::vector<std::int32_t> order;
    for (std::size_t i = 0; i < count; ++i) {
        const Text copy = UpperCasedPattern(Text(patternAt(i)));
        if (copies.size() + copy.size() > UINT32_MAX)
            throw std::length_error("the table's entries are too long for its automaton");
        begin[i] = static_cast<std::uint32_t>(copies.size());
        copies += copy;
        length_[i] = static_cast<std::uint32_t>(copy.size());
        maxLength_ = std::max(maxLength_, copy.size());
        checkStart_[i] =
            !copy.empty() && MayStartInsideCharacter(static_cast<unsigned char>(copy[0]));
        if (!copy.empty()) order.push_back(static_cast<std::int32_t>(i));
    }
    begin[count] = static_cast<std::uint32_t>(copies.size());
    copies.shrink_to_fit();
    order.shrink_to_fit();
    auto copyOf = [&](std::int32_t i) {
        const auto k = static_cast<std::size_t>(i);
        return std::string_view(copies.data() + begin[k], length_[k]);
    };
    {
        // Sorted by the first eight bytes as one number, kept beside the index so that most
        // comparisons touch no text: a copy holds no zero byte, so padding with zeros keeps
        // the order of the texts. Equal copies stay in pattern order.
        struct Key {
            std::uint64_t head;
            std::int32_t index;
        };
        std::vector<Key> keys(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::string_view c = copyOf(order[k]);
            std::uint64_t head = 0;
            for (std::size_t b = 0; b < 8; ++b)
                head = (head << 8) | (b < c.size() ? static_cast<unsigned char>(c[b]) : 0u);
            keys[k] = {head, order[k]};
        }
        std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
            if (a.head != b.head) return a.head < b.head;
            const std::string_view x = copyOf(a.index), y = copyOf(b.index);
            if (x.size() > 8 || y.size() > 8) {
                const int c = x.compare(y);
                if (c != 0) return c < 0;
            }
            return a.index < b.index;
        });
        for (std::size_t k = 0; k < keys.size(); ++k)
            order[k] = keys[k].index;
    }

    // The copies again, in the sorted order, so that the passes below read them in a row.
    const std::size_t n = order.size();
    {
        Text sorted;
        sorted.reserve(copies.size());
        std::vector<std::uint32_t> at(n + 1);
        for (std::size_t k = 0; k < n; ++k) {
            at[k] = static_cast<std::uint32_t>(sorted.size());
            sorted += copyOf(order[k]);
        }
        at[n] = static_cast<std::uint32_t>(sorted.size());
        copies.swap(sorted);
        begin.swap(at);
    }
    auto sortedCopy = [&](std::size_t k) {
        return std::string_view(copies.data() + begin[k], begin[k + 1] - begin[k]);
    };

    // The trie straight in breadth-first order. The copies that share a prefix of d bytes
    // stand together in the sorted order, so the nodes of depth d are the places where a copy
    // shares fewer than d bytes with the one before it, in that order; each node's children
    // then follow those of the node before it.
    std::vector<std::uint32_t> shared(n, 0);
    std::size_t nodes = 1;
    for (std::size_t k = 0; k < n; ++k) {
        const std::string_view c = sortedCopy(k);
        if (k > 0) {
            const std::string_view p = sortedCopy(k - 1);
            const std::size_t most = std::min(c.size(), p.size());
            std::size_t common = 0;
            while (common < most && c[common] == p[common])
                ++common;
            shared[k] = static_cast<std::uint32_t>(common);
        }
        nodes += c.size() - shared[k];
    }
    if (nodes > static_cast<std::size_t>(INT32_MAX - 1))
        throw std::length_error("the table has too many entries for its automaton");
    label_.assign(nodes, 0);
    firstChild_.assign(nodes + 1, 0);
    std::vector<std::int32_t> nodeOf(count, -1);
    {
        // The copies longer than the depth reached, each with its node at that depth.
        std::vector<std::uint32_t> active(n);
        std::iota(active.begin(), active.end(), 0u);
        std::vector<std::int32_t> at(n, 0);
        std::size_t levelBegin = 0, levelEnd = 1, created = 1;
        for (std::size_t depth = 0; !active.empty(); ++depth) {
            std::size_t parent = levelBegin; // the first node of this depth without children yet
            std::size_t kept = 0;
            std::int32_t last = -1;
            for (std::size_t a = 0; a < active.size(); ++a) {
                const std::uint32_t k = active[a];
                const std::string_view c = sortedCopy(k);
                if (shared[k] <= depth) {
                    last = static_cast<std::int32_t>(created++);
                    label_[static_cast<std::size_t>(last)] = static_cast<unsigned char>(c[depth]);
                    while (parent <= static_cast<std::size_t>(at[a]))
                        firstChild_[parent++] = last;
                }
                if (c.size() == depth + 1) {
                    nodeOf[static_cast<std::size_t>(order[k])] = last;
                } else {
                    active[kept] = k;
                    at[kept] = last;
                    ++kept;
                }
            }
            while (parent < levelEnd)
                firstChild_[parent++] = static_cast<std::int32_t>(created);
            active.resize(kept);
            at.resize(kept);
            levelBegin = levelEnd;
            levelEnd = created;
        }
        for (std::size_t h = levelBegin; h <= nodes; ++h)
            firstChild_[h] = static_cast<std::int32_t>(nodes);
    }
    Release(shared);
    Release(order);
    Release(begin);
    Release(copies);

    // Failure links and the dense rows, in one breadth-first sweep: a node's link and row use
    // only nodes before it.
    fail_.assign(nodes, 0);
    // Bytes that no pattern holds lead to the root from every node: they share one column.
    class_.fill(0);
    for (std::size_t h = 1; h < nodes; ++h)
        class_[label_[h]] = 1;
    classCount_ = 1;
    for (auto& c : class_)
        if (c) c = static_cast<std::uint16_t>(classCount_++);
    const std::size_t stride = classCount_;
    denseCount_ = static_cast<std::int32_t>(std::min(nodes, DenseEntries / stride));
    dense_.assign(static_cast<std::size_t>(denseCount_) * stride, 0);
    for (std::size_t h = 0; h < nodes; ++h) {
        const auto v = static_cast<std::int32_t>(h);
        if (v < denseCount_) {
            std::uint32_t* row = &dense_[h * stride];
            if (v != 0)
                std::copy_n(&dense_[static_cast<std::size_t>(fail_[h]) * stride], stride, row);
            for (std::int32_t c = firstChild_[h]; c < firstChild_[h + 1]; ++c)
                row[class_[label_[static_cast<std::size_t>(c)]]] = static_cast<std::uint32_t>(c);
        }
        for (std::int32_t c = firstChild_[h]; c < firstChild_[h + 1]; ++c)
            fail_[static_cast<std::size_t>(c)] =
                v == 0 ? 0 : Next(fail_[h], label_[static_cast<std::size_t>(c)]);
    }

    // The patterns of each node, ascending, and each node's nearest pattern-ending suffix.
    // Counted into the slot after each node's, placed with the node's own slot as the cursor
    // (which leaves it at the next node's start), then moved back by one.
    patternsAt_.assign(nodes + 1, 0);
    for (std::int32_t node : nodeOf)
        if (node >= 0) ++patternsAt_[static_cast<std::size_t>(node) + 1];
    std::partial_sum(patternsAt_.begin(), patternsAt_.end(), patternsAt_.begin());
    patterns_.resize(static_cast<std::size_t>(patternsAt_[nodes]));
    for (std::size_t i = 0; i < nodeOf.size(); ++i) {
        if (nodeOf[i] < 0) continue;
        const auto node = static_cast<std::size_t>(nodeOf[i]);
        patterns_[static_cast<std::size_t>(patternsAt_[node]++)] = static_cast<std::int32_t>(i);
    }
    Release(nodeOf);
    std::copy_backward(patternsAt_.begin(), patternsAt_.end() - 1, patternsAt_.end());
    patternsAt_[0] = 0;
    output_.assign(nodes, -1);
    for (std::size_t h = 1; h < nodes; ++h)
        output_[h] = patternsAt_[h + 1] > patternsAt_[h]
                         ? static_cast<std::int32_t>(h)
                         : output_[static_cast<std::size_t>(fail_[h])];
    for (std::uint32_t& target : dense_)
        if (output_[target] >= 0) target |= Ends;
}

std::int32_t PatternSet::Next(std::int32_t state, unsigned char byte) const {
    for (;;) {
        if (state < denseCount_)
            return static_cast<std::int32_t>(
                dense_[static_cast<std::size_t>(state) * classCount_ + class_[byte]] & ~Ends);
        const auto s = static_cast<std::size_t>(state);
        const unsigned char* begin = &label_[static_cast<std::size_t>(firstChild_[s])];
        const unsigned char* end = &label_[0] + firstChild_[s + 1];
        const unsigned char* at = std::lower_bound(begin, end, byte);
        if (at != end && *at == byte) return firstChild_[s] + static_cast<std::int32_t>(at - begin);
        state = fail_[s];
    }
}

void PatternSet::Contained(const Text& text, std::size_t from, Scratch& scratch,
                           std::vector<std::size_t>& out) const {
    ContainedIn(text, 0, text.size(), from, scratch, out);
}

void PatternSet::ContainedIn(const Text& text, std::size_t begin, std::size_t end, std::size_t from,
                             Scratch& scratch, std::vector<std::size_t>& out) const {
    out.clear();
    if (text.empty() || patterns_.empty()) return;
    const void* zero = std::memchr(text.data(), 0, text.size());
    const std::size_t limit =
        std::min(end, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data())
                           : text.size());
    Scan(text, begin, limit, from, scratch, out);
    Reported(scratch, out);
}

void PatternSet::ContainedInRanges(const Text& text, std::size_t zero,
                                   const std::vector<Range>& ranges, std::size_t from,
                                   Scratch& scratch, std::vector<std::size_t>& out) const {
    out.clear();
    if (text.empty() || patterns_.empty()) return;
    for (const auto& [begin, end] : ranges)
        Scan(text, begin, std::min(end, zero), from, scratch, out);
    Reported(scratch, out);
}

// Sorts what a scan reported and clears its marks for the next.
void PatternSet::Reported(Scratch& scratch, std::vector<std::size_t>& out) const {
    for (std::size_t p : out)
        scratch.seen_[p / 64] &= ~(std::uint64_t(1) << (p % 64));
    std::sort(out.begin(), out.end());
}

// Appends the patterns from `from` on that occur wholly in text[begin, limit), limit being at
// most the first zero byte, and that the scan has not reported yet.
void PatternSet::Scan(const Text& text, std::size_t begin, std::size_t limit, std::size_t from,
                      Scratch& scratch, std::vector<std::size_t>& out) const {
    if (begin >= limit) return;
    // A character's upper case depends on its own bytes only, and a valid character never
    // begins on a continuation byte: upper-casing from the first character start at or before
    // begin, and past limit to the character that limit cuts, gives the bytes of the whole copy.
    std::size_t start = begin;
    if (CodePageIsUtf8())
        while (start > 0 && begin - start < 3 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
    const std::size_t stop = std::min(text.size(), limit + 3);
    scratch.upper_.resize(stop - start);
    UpperCaseInto(text.data() + start, stop - start, scratch.upper_.data());

    if (scratch.seen_.size() != (patternCount_ + 63) / 64)
        scratch.seen_.assign((patternCount_ + 63) / 64, 0);
    std::uint64_t* seen = scratch.seen_.data();
    const auto* u = reinterpret_cast<const unsigned char*>(scratch.upper_.data()) - start;
    const std::size_t stride = classCount_;
    std::int32_t state = 0;
    for (std::size_t i = begin; i < limit; ++i) {
        // One dependent load per byte in the shallow nodes, where nearly every step ends.
        if (state < denseCount_) {
            const std::uint32_t t = dense_[static_cast<std::size_t>(state) * stride + class_[u[i]]];
            state = static_cast<std::int32_t>(t & ~Ends);
            if (!(t & Ends)) continue;
        } else {
            state = Next(state, u[i]);
        }
        for (std::int32_t node = output_[static_cast<std::size_t>(state)]; node >= 0;
             node = output_[static_cast<std::size_t>(fail_[static_cast<std::size_t>(node)])]) {
            const auto n = static_cast<std::size_t>(node);
            for (std::int32_t k = patternsAt_[n]; k < patternsAt_[n + 1]; ++k) {
                const auto p = static_cast<std::size_t>(patterns_[static_cast<std::size_t>(k)]);
                const std::uint64_t bit = std::uint64_t(1) << (p % 64);
                if (p < from || (seen[p / 64] & bit)) continue;
                const std::size_t q = i + 1 - length_[p];
                if (checkStart_[p] && InsideCharacter(text.data(), text.size(), q)) continue;
                seen[p / 64] |= bit;
                out.push_back(p);
            }
        }
    }
}

} // namespace strovix
