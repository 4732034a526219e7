// After an entry changes the text, the entries after it are looked for again in the new text,
// so every entry sees exactly what the entries before it left; an entry whose containment held
// but whose replacement changed nothing leaves the text, and so the pass's other findings, valid.
#include "TableChain.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "CodePage.h"

namespace strovix {
namespace {

std::size_t CommonPrefix(const char* a, const char* b, std::size_t n) {
    std::size_t k = 0;
    constexpr std::size_t Block = 64;
    while (k + Block <= n && std::memcmp(a + k, b + k, Block) == 0)
        k += Block;
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

// Of the n bytes before aEnd and bEnd, how many at the end are the same.
std::size_t CommonSuffix(const char* aEnd, const char* bEnd, std::size_t n) {
    std::size_t k = 0;
    constexpr std::size_t Block = 64;
    while (k + Block <= n && std::memcmp(aEnd - k - Block, bEnd - k - Block, Block) == 0)
        k += Block;
    while (k < n &&
           aEnd[-1 - static_cast<std::ptrdiff_t>(k)] == bEnd[-1 - static_cast<std::ptrdiff_t>(k)])
        ++k;
    return k;
}

} // namespace

PreparedTable::PreparedTable(std::vector<std::pair<Text, Text>> pairs, bool reverse,
                             MatchCase mc, Search search)
    : mc_(mc) {
    patterns_.reserve(pairs.size());
    replacements_.reserve(pairs.size());
    // Moved, not copied: a table of a million entries is worth its memory once.
    for (auto& [from, to] : pairs) {
        patterns_.push_back(std::move(reverse ? to : from));
        replacements_.push_back(std::move(reverse ? from : to));
    }
    pairs.clear();
    pairs.shrink_to_fit();
    const bool automaton = search == Search::Automaton ||
                           (search == Search::ByCost && patterns_.size() >= AutomatonFrom);
    if (automaton && PatternSet::Usable()) set_ = std::make_unique<PatternSet>(patterns_);
}

Text PreparedTable::ApplyEntryByEntry(const Text& text, std::vector<std::size_t>* applied) const {
    FoldedText current(text);
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        if (!current.Contains(patterns_[i])) continue;
        if (applied) applied->push_back(i);
        current.Assign(current.ReplaceAll(patterns_[i], replacements_[i], mc_));
    }
    return current.Value();
}

Text PreparedTable::Apply(const Text& text, PatternSet::Scratch& scratch,
                          std::vector<std::size_t>* applied) const {
    if (!set_) return ApplyEntryByEntry(text, applied);
    Text current = text;
    std::vector<std::size_t> found, near, kept;
    set_->Contained(current, 0, scratch, found);
    // Bytes around a change whose upper case or character start the change can affect: a
    // character is at most four bytes long.
    constexpr std::size_t Margin = 4;
    const std::size_t reach = set_->MaxLength() + Margin;
    for (std::size_t at = 0; at < found.size(); ++at) {
        const std::size_t i = found[at];
        if (applied) applied->push_back(i);
        Text next = ReplaceAll(current, patterns_[i], replacements_[i], mc_);
        if (next == current) continue;
        // An occurrence in the new text that keeps off the changed bytes was one in the old
        // text: of the entries after i, only those found before can hold there, and only those
        // near the change can be new.
        const std::size_t most = std::min(current.size(), next.size());
        const std::size_t prefix = CommonPrefix(current.data(), next.data(), most);
        const std::size_t suffix =
            CommonSuffix(current.data() + current.size(), next.data() + next.size(), most - prefix);
        const std::size_t begin = prefix > reach ? prefix - reach : 0;
        const std::size_t end = std::min(next.size(), next.size() - suffix + reach);
        set_->ContainedIn(next, begin, end, i + 1, scratch, near);
        kept.clear();
        for (std::size_t k = at + 1; k < found.size(); ++k)
            if (!std::binary_search(near.begin(), near.end(), found[k]) &&
                ContainsText(next, patterns_[found[k]]))
                kept.push_back(found[k]);
        found.clear();
        std::merge(near.begin(), near.end(), kept.begin(), kept.end(), std::back_inserter(found));
        current = std::move(next);
        at = static_cast<std::size_t>(-1); // the loop's step makes it 0
    }
    return current;
}

Text PreparedTable::Apply(const Text& text) const {
    PatternSet::Scratch scratch;
    return Apply(text, scratch);
}

} // namespace strovix
