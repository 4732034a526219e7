// The automaton is built from the sorted search copies, which gives the trie without a map per
// node, then laid out breadth first. Scanning works on the upper-cased text, the same bytes the
// single containment test compares, and judges each occurrence where it ends: it counts only
// below the text's first zero byte and, for a pattern that could begin inside a character, only
// where the text's own bytes show a character's start.
#include "PatternSet.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "CodePage.h"
#include "Searcher.h"

namespace strovix {
namespace {

// The full rows of transitions go to the shallow nodes, where a scan spends most of its steps,
// as far as this many entries (4 MiB).
constexpr std::size_t DenseEntries = std::size_t(1) << 20;

// A transition's target with this bit set ends a pattern or has one on its suffix chain.
constexpr std::uint32_t Ends = 0x80000000u;

} // namespace

bool PatternSet::Usable() {
    return CodePageIsUtf8() || CodePageIsSingleByte();
}

PatternSet::PatternSet(const std::vector<std::string_view>& patterns)
    : patternCount_(patterns.size()) {
    std::vector<Text> copies(patterns.size());
    length_.resize(patterns.size());
    checkStart_.resize(patterns.size());
    std::vector<std::int32_t> order;
    order.reserve(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        copies[i] = UpperCasedPattern(Text(patterns[i]));
        length_[i] = static_cast<std::uint32_t>(copies[i].size());
        maxLength_ = std::max(maxLength_, copies[i].size());
        checkStart_[i] =
            !copies[i].empty() && MayStartInsideCharacter(static_cast<unsigned char>(copies[i][0]));
        if (!copies[i].empty()) order.push_back(static_cast<std::int32_t>(i));
    }
    // Sorted by the first eight bytes as one number, kept beside the index so that most
    // comparisons touch no string: a copy holds no zero byte, so padding with zeros keeps the
    // order of the texts. Equal copies stay in pattern order.
    struct Key {
        std::uint64_t head;
        std::int32_t index;
    };
    std::vector<Key> keys(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Text& c = copies[static_cast<std::size_t>(order[k])];
        std::uint64_t head = 0;
        for (std::size_t b = 0; b < 8; ++b)
            head = (head << 8) | (b < c.size() ? static_cast<unsigned char>(c[b]) : 0u);
        keys[k] = {head, order[k]};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.head != b.head) return a.head < b.head;
        const Text& x = copies[static_cast<std::size_t>(a.index)];
        const Text& y = copies[static_cast<std::size_t>(b.index)];
        if (x.size() > 8 || y.size() > 8) {
            const int c = x.compare(y);
            if (c != 0) return c < 0;
        }
        return a.index < b.index;
    });
    for (std::size_t k = 0; k < keys.size(); ++k)
        order[k] = keys[k].index;
    keys.clear();
    keys.shrink_to_fit();

    // The trie in the order the sorted copies make it: each node's children arrive in
    // ascending byte order and a subtree, once left, is never entered again.
    std::vector<unsigned char> label{0};
    std::vector<std::int32_t> first{-1}, next{-1}, last{-1};
    std::vector<std::int32_t> nodeOf(patterns.size(), -1);
    std::vector<std::int32_t> path{0};
    const Text* previous = nullptr;
    for (std::int32_t index : order) {
        const Text& p = copies[static_cast<std::size_t>(index)];
        std::size_t common = 0;
        if (previous) {
            const std::size_t most = std::min(p.size(), previous->size());
            while (common < most && p[common] == (*previous)[common])
                ++common;
        }
        path.resize(common + 1);
        for (std::size_t k = common; k < p.size(); ++k) {
            const auto node = static_cast<std::int32_t>(label.size());
            const std::int32_t parent = path.back();
            label.push_back(static_cast<unsigned char>(p[k]));
            first.push_back(-1);
            next.push_back(-1);
            last.push_back(-1);
            const auto up = static_cast<std::size_t>(parent);
            if (last[up] < 0) {
                first[up] = node;
            } else {
                next[static_cast<std::size_t>(last[up])] = node;
            }
            last[up] = node;
            path.push_back(node);
        }
        nodeOf[static_cast<std::size_t>(index)] = path[p.size()];
        previous = &p;
    }
    last.clear();
    last.shrink_to_fit();

    // Breadth-first numbering.
    const std::size_t nodes = label.size();
    std::vector<std::int32_t> bfs;
    bfs.reserve(nodes);
    std::vector<std::int32_t> renumber(nodes, 0);
    bfs.push_back(0);
    firstChild_.assign(nodes, 0);
    childCount_.assign(nodes, 0);
    for (std::size_t h = 0; h < bfs.size(); ++h) {
        firstChild_[h] = static_cast<std::int32_t>(bfs.size());
        std::uint16_t count = 0;
        for (std::int32_t c = first[static_cast<std::size_t>(bfs[h])]; c >= 0;
             c = next[static_cast<std::size_t>(c)]) {
            renumber[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(bfs.size());
            bfs.push_back(c);
            ++count;
        }
        childCount_[h] = count;
    }
    label_.resize(nodes);
    for (std::size_t h = 0; h < nodes; ++h)
        label_[h] = label[static_cast<std::size_t>(bfs[h])];
    first.clear();
    first.shrink_to_fit();
    next.clear();
    next.shrink_to_fit();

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
            for (std::int32_t c = firstChild_[h]; c < firstChild_[h] + childCount_[h]; ++c)
                row[class_[label_[static_cast<std::size_t>(c)]]] = static_cast<std::uint32_t>(c);
        }
        for (std::int32_t c = firstChild_[h]; c < firstChild_[h] + childCount_[h]; ++c)
            fail_[static_cast<std::size_t>(c)] =
                v == 0 ? 0 : Next(fail_[h], label_[static_cast<std::size_t>(c)]);
    }

    // The patterns of each node, ascending, and each node's nearest pattern-ending suffix.
    patternsAt_.assign(nodes + 1, 0);
    for (std::int32_t node : nodeOf)
        if (node >= 0)
            ++patternsAt_[static_cast<std::size_t>(renumber[static_cast<std::size_t>(node)]) + 1];
    std::partial_sum(patternsAt_.begin(), patternsAt_.end(), patternsAt_.begin());
    patterns_.resize(static_cast<std::size_t>(patternsAt_[nodes]));
    std::vector<std::int32_t> fill(patternsAt_.begin(), patternsAt_.end() - 1);
    for (std::size_t i = 0; i < nodeOf.size(); ++i) {
        if (nodeOf[i] < 0) continue;
        const auto node = static_cast<std::size_t>(renumber[static_cast<std::size_t>(nodeOf[i])]);
        patterns_[static_cast<std::size_t>(fill[node]++)] = static_cast<std::int32_t>(i);
    }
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
        const unsigned char* end = begin + childCount_[s];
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
    Scan(text, begin, limit, from, scratch, NextRound(scratch), out);
    std::sort(out.begin(), out.end());
}

void PatternSet::ContainedInRanges(const Text& text, std::size_t zero,
                                   const std::vector<Range>& ranges, std::size_t from,
                                   Scratch& scratch, std::vector<std::size_t>& out) const {
    out.clear();
    if (text.empty() || patterns_.empty()) return;
    const std::uint32_t round = NextRound(scratch);
    for (const auto& [begin, end] : ranges)
        Scan(text, begin, std::min(end, zero), from, scratch, round, out);
    std::sort(out.begin(), out.end());
}

std::uint32_t PatternSet::NextRound(Scratch& scratch) const {
    if (scratch.stamp_.size() != patternCount_) {
        scratch.stamp_.assign(patternCount_, 0);
        scratch.round_ = 0;
    }
    if (++scratch.round_ == 0) {
        std::fill(scratch.stamp_.begin(), scratch.stamp_.end(), 0);
        scratch.round_ = 1;
    }
    return scratch.round_;
}

// Appends the patterns from `from` on that occur wholly in text[begin, limit), limit being at
// most the first zero byte, and that this round has not reported yet.
void PatternSet::Scan(const Text& text, std::size_t begin, std::size_t limit, std::size_t from,
                      Scratch& scratch, std::uint32_t round, std::vector<std::size_t>& out) const {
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

    std::vector<std::uint32_t>& stamp = scratch.stamp_;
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
                if (p < from || stamp[p] == round) continue;
                const std::size_t q = i + 1 - length_[p];
                if (checkStart_[p] && InsideCharacter(text.data(), text.size(), q)) continue;
                stamp[p] = round;
                out.push_back(p);
            }
        }
    }
}

} // namespace strovix
