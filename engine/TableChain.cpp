// After an entry changes the text, the entries after it are looked for again in the new text,
// so every entry sees exactly what the entries before it left: near the change by the
// automaton, and elsewhere, among the entries found before, by the single test. An entry whose
// containment held but whose replacement changed nothing leaves the text, and so the findings,
// as they were.
#include "TableChain.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "ReplaceAll.h"
#include "Searcher.h"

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
    while (k < n && *(aEnd - k - 1) == *(bEnd - k - 1))
        ++k;
    return k;
}

} // namespace

void PrepareContainment(Replacement& replacement, bool always) {
    replacement.containment.reset();
    replacement.searchCopies.clear();
    if (!replacement.onlyWhereContained) return;
    if (!PatternSet::Usable() || (!always && replacement.pairs.size() < AutomatonFrom)) {
        for (const Pair& pair : replacement.pairs)
            replacement.searchCopies.push_back(UpperCasedPattern(pair.pattern));
        return;
    }
    std::vector<std::string_view> patterns;
    patterns.reserve(replacement.pairs.size());
    for (const Pair& pair : replacement.pairs)
        patterns.emplace_back(pair.pattern);
    replacement.containment = std::make_shared<const PatternSet>(patterns);
}

Text ApplyWhereContained(const Text& text, const Replacement& replacement, const PatternSet& set,
                         PatternSet::Scratch& scratch, std::size_t* replaced,
                         std::vector<std::size_t>* applied) {
    const auto& pairs = replacement.pairs;
    std::size_t total = 0;
    Text current = text;
    std::vector<std::size_t> found, near, kept;
    set.Contained(current, 0, scratch, found);
    // Bytes around a change whose upper case or character start the change can affect: a
    // character is at most four bytes long.
    constexpr std::size_t Margin = 4;
    const std::size_t reach = set.MaxLength() + Margin;
    for (std::size_t at = 0; at < found.size(); ++at) {
        const std::size_t i = found[at];
        if (applied) applied->push_back(i);
        std::size_t n = 0;
        Text next =
            ReplaceAll(current, pairs[i].pattern, pairs[i].replacement, replacement.matchCase, &n);
        total += n;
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
        set.ContainedIn(next, begin, end, i + 1, scratch, near);
        kept.clear();
        for (std::size_t k = at + 1; k < found.size(); ++k)
            if (!std::binary_search(near.begin(), near.end(), found[k]) &&
                ContainsText(next, pairs[found[k]].pattern))
                kept.push_back(found[k]);
        found.clear();
        std::merge(near.begin(), near.end(), kept.begin(), kept.end(), std::back_inserter(found));
        current = std::move(next);
        at = static_cast<std::size_t>(-1); // the loop's step makes it 0
    }
    if (replaced) *replaced = total;
    return current;
}

} // namespace strovix
