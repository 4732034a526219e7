// The entries run in table order over candidates: the entries that the automaton found in the
// text, and those it finds again, after each change, in the few bytes around each replaced
// occurrence. An occurrence that keeps off those bytes was one before the change, so an entry
// that the text contains when its turn comes is always a candidate; a candidate whose
// occurrences a change removed is dropped by its own search, the one that replaces. An
// applying entry thus costs one search and one copy of the text, and a scan of what it changed,
// never a test of the entries still to come.
#include "TableChain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "ReplaceAll.h"
#include "Searcher.h"

namespace strovix {
namespace {

// Bytes around a change whose upper case or character start the change can affect: a
// character is at most four bytes long.
constexpr std::size_t Margin = 4;

// One thread's working memory for the chain, kept across texts.
struct ChainWork {
    std::vector<std::size_t> queue;    // candidates still to come, a min-heap
    std::vector<std::uint64_t> queued; // a bit per entry: in the queue
    bool clean = false;                // every bit clear: the last text went to its end
    std::vector<PatternSet::Range> changed;
    std::vector<std::size_t> near;
    Text spare;
};

ChainWork& ThreadChainWork() {
    thread_local ChainWork work;
    return work;
}

// The first zero byte of a text, or its size.
std::size_t FirstZero(const Text& text) {
    const void* zero = std::memchr(text.data(), 0, text.size());
    return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data())
                : text.size();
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
    const auto& pairs = replacement.pairs;
    replacement.containment = std::make_shared<const PatternSet>(
        pairs.size(), [&pairs](std::size_t i) { return std::string_view(pairs[i].pattern); });
}

Text ApplyWhereContained(const Text& text, const Replacement& replacement, const PatternSet& set,
                         PatternSet::Scratch& scratch, std::size_t* replaced,
                         std::vector<std::size_t>* applied) {
    Text out;
    if (!ApplyWhereContainedInto(text, replacement, set, scratch, out, replaced, applied))
        return text;
    return out;
}

bool ApplyWhereContainedInto(const Text& text, const Replacement& replacement,
                             const PatternSet& set, PatternSet::Scratch& scratch, Text& out,
                             std::size_t* replaced, std::vector<std::size_t>* applied) {
    const auto& pairs = replacement.pairs;
    ChainWork& work = ThreadChainWork();
    if (replaced) *replaced = 0;
    set.Contained(text, 0, scratch, work.near);
    if (work.near.empty()) return false; // a text no entry occurs in is neither copied nor compared
    auto& queue = work.queue;
    auto& queued = work.queued;
    if (!work.clean || queued.size() != (pairs.size() + 63) / 64)
        queued.assign((pairs.size() + 63) / 64, 0);
    work.clean = false;
    queue.assign(work.near.begin(), work.near.end()); // ascending: already a min-heap
    for (std::size_t k : queue)
        queued[k / 64] |= std::uint64_t(1) << (k % 64);
    const bool fold = replacement.matchCase == MatchCase::Ignore;
    const std::size_t reach = set.MaxLength() + Margin;
    const Text* current = &text;
    std::size_t zero = FirstZero(text);
    std::size_t total = 0;
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), std::greater<>());
        const std::size_t i = queue.back();
        queue.pop_back();
        queued[i / 64] &= ~(std::uint64_t(1) << (i % 64));
        const Pair& pair = pairs[i];
        const Text upper = UpperCasedPattern(pair.pattern);
        // Containment ignores case whatever "Match case" says; ignoring case, its search is the
        // one that replaces.
        Searcher contains(*current, upper, true);
        std::size_t q = contains.Find(0);
        if (q == NotFound) continue;
        if (applied) applied->push_back(i);
        const std::string_view part = SearchedPart(pair.pattern);
        std::optional<Searcher> exact;
        if (!fold) {
            exact.emplace(*current, part, false);
            q = exact->Find(0);
            if (q == NotFound) continue;
        }
        Searcher& search = fold ? contains : *exact;
        const std::size_t m = part.size();
        const Text& to = pair.replacement;
        const std::size_t toZero = FirstZero(to);
        Text& next = current == &out ? work.spare : out;
        next.clear();
        next.reserve(current->size() + (to.size() > m ? to.size() - m : 0));
        work.changed.clear();
        std::size_t pos = 0;
        std::size_t broughtZero = NotFound; // the first zero byte that a replacement brings
        for (;;) {
            next.append(*current, pos, q - pos);
            const std::size_t at = next.size();
            next.append(to);
            ++total;
            if (toZero < to.size() && broughtZero == NotFound) broughtZero = at + toZero;
            if (to.size() != m || current->compare(q, m, to) != 0) {
                // Windows that touch are scanned as one: the scan takes them ascending and apart.
                const std::size_t begin = at > reach ? at - reach : 0;
                const std::size_t end = at + to.size() + reach;
                if (!work.changed.empty() && work.changed.back().second >= begin)
                    work.changed.back().second = end;
                else
                    work.changed.emplace_back(begin, end);
            }
            pos = q + m;
            if (pos >= current->size()) break;
            q = search.Find(pos);
            if (q == NotFound) {
                next.append(*current, pos, Text::npos);
                break;
            }
        }
        if (work.changed.empty()) continue; // every occurrence replaced by its own bytes
        // Every occurrence lies before the first zero byte, which thus moves by what they
        // changed in length, unless a replacement brought an earlier one.
        if (broughtZero != NotFound)
            zero = broughtZero;
        else if (zero == current->size())
            zero = next.size();
        else
            zero = zero + next.size() - current->size();
        if (current == &out) out.swap(work.spare);
        current = &out;
        set.ContainedInRanges(out, zero, work.changed, i + 1, scratch, work.near);
        for (std::size_t k : work.near) {
            const std::uint64_t bit = std::uint64_t(1) << (k % 64);
            if (queued[k / 64] & bit) continue;
            queue.push_back(k);
            std::push_heap(queue.begin(), queue.end(), std::greater<>());
            queued[k / 64] |= bit;
        }
    }
    work.clean = true;
    if (replaced) *replaced = total;
    if (current == &text) out = text; // applied, but nothing changed
    return true;
}

} // namespace strovix
