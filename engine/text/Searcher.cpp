// The search strategies and their face.
#include "Searcher.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "CodePage.h"

namespace strovix {
namespace {

constexpr std::size_t WindowSize = 256 * 1024;

// Searches base[from, end) for the pattern; base is indexed like the subject.
std::size_t Memmem(const char* base, std::size_t from, std::size_t end, std::string_view pattern) {
    const void* hit = memmem(base + from, end - from, pattern.data(), pattern.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : NotFound;
}

// How common a byte is in ordinary text, roughly: the anchor is the pattern byte whose raw
// forms are rarest, so that memchr stops seldom.
int Commonness(unsigned char b) {
    static const unsigned char letters[26] = {
        82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24, // a-m
        67, 75, 19, 1,  60,  63, 91, 28, 10, 24, 2, 20, 1}; // n-z
    if (b >= 'a' && b <= 'z') return letters[b - 'a'];
    if (b >= 'A' && b <= 'Z') return letters[b - 'A'] / 4 + 1;
    if (b == ' ') return 200;
    if (b == '\r' || b == '\n' || b == ',' || b == '.') return 25;
    if (b >= 0x80) return 40; // letters of the single-byte sets
    if (b < 0x20) return 2;
    return 5; // digits and punctuation
}

#if defined(__x86_64__)
constexpr bool PairsSought = true;

// Which of the 64 places from p1 and p2 on hold one of the forms f1 and, at once, one of the
// forms f2: bit k for place k. AVX2 where the processor has it, else SSE2, which every x86-64
// has; one pass of two bytes costs less than two passes of memchr, and stops far less often.
__attribute__((target("avx2"))) std::uint64_t
PairMaskAvx2(const char* p1, const char* p2, const unsigned char* f1, const unsigned char* f2) {
    const __m256i a0 = _mm256_set1_epi8(static_cast<char>(f1[0]));
    const __m256i a1 = _mm256_set1_epi8(static_cast<char>(f1[1]));
    const __m256i b0 = _mm256_set1_epi8(static_cast<char>(f2[0]));
    const __m256i b1 = _mm256_set1_epi8(static_cast<char>(f2[1]));
    std::uint64_t mask = 0;
    for (int half = 0; half < 2; ++half) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + 32 * half));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + 32 * half));
        const __m256i both =
            _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, a0), _mm256_cmpeq_epi8(v, a1)),
                             _mm256_or_si256(_mm256_cmpeq_epi8(w, b0), _mm256_cmpeq_epi8(w, b1)));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(both)))
                << (32 * half);
    }
    return mask;
}

std::uint64_t PairMaskSse2(const char* p1, const char* p2, const unsigned char* f1,
                           const unsigned char* f2) {
    const __m128i a0 = _mm_set1_epi8(static_cast<char>(f1[0]));
    const __m128i a1 = _mm_set1_epi8(static_cast<char>(f1[1]));
    const __m128i b0 = _mm_set1_epi8(static_cast<char>(f2[0]));
    const __m128i b1 = _mm_set1_epi8(static_cast<char>(f2[1]));
    std::uint64_t mask = 0;
    for (int quarter = 0; quarter < 4; ++quarter) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 16 * quarter));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + 16 * quarter));
        const __m128i both =
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a0), _mm_cmpeq_epi8(v, a1)),
                          _mm_or_si128(_mm_cmpeq_epi8(w, b0), _mm_cmpeq_epi8(w, b1)));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(both)))
                << (16 * quarter);
    }
    return mask;
}

using PairMaskFunction = std::uint64_t (*)(const char*, const char*, const unsigned char*,
                                           const unsigned char*);
std::atomic<PairMaskFunction> chosenPairMask{nullptr};

PairMaskFunction PairMask() {
    PairMaskFunction chosen = chosenPairMask.load(std::memory_order_relaxed);
    if (!chosen) {
        chosen = __builtin_cpu_supports("avx2") ? PairMaskAvx2 : PairMaskSse2;
        chosenPairMask.store(chosen, std::memory_order_relaxed);
    }
    return chosen;
}
#else
constexpr bool PairsSought = false;
#endif

// The positions of the two cheapest costs, the cheapest first; -1 where there are none.
struct Cheapest {
    int cost[2] = {-1, -1};
    std::size_t at[2] = {0, 0};
    void Offer(int c, std::size_t k) {
        if (cost[0] < 0 || c < cost[0]) {
            cost[1] = cost[0];
            at[1] = at[0];
            cost[0] = c;
            at[0] = k;
        } else if (cost[1] < 0 || c < cost[1]) {
            cost[1] = c;
            at[1] = k;
        }
    }
};

} // namespace

bool SearchPairsWithoutAvx2(bool without) {
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    chosenPairMask.store(without || !avx2 ? PairMaskSse2 : PairMaskAvx2);
    return avx2;
#else
    (void)without;
    return false;
#endif
}

std::string_view SearchedPart(const Text& text) {
    const void* zero = std::memchr(text.data(), 0, text.size());
    std::size_t n =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()) : text.size();
    return std::string_view(text.data(), n);
}

Text UpperCasedPattern(const Text& pattern) {
    return UpperCase(Text(SearchedPart(pattern)));
}

ExactSearch::ExactSearch(const char* base, std::size_t limit, std::string_view pattern)
    : base_(base), limit_(limit), pattern_(pattern) {}

ExactSearch::ExactSearch(Text ownCopy, std::string_view pattern)
    : own_(std::move(ownCopy)), base_(own_.data()), limit_(own_.size()), pattern_(pattern) {}

std::size_t ExactSearch::Find(std::size_t from) const {
    if (from + pattern_.size() > limit_) return NotFound;
    return Memmem(base_, from, limit_, pattern_);
}

bool AnchoredSearch::Choose(std::string_view pattern, Anchor& anchor) {
    const bool utf8 = CodePageIsUtf8();
    if (!utf8 && !CodePageIsSingleByte()) return false;
    anchor = Anchor();
    Cheapest cheapest;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        unsigned char b = static_cast<unsigned char>(pattern[k]);
        if (utf8 && b >= 0x80) {
            anchor.plain = false;
            continue;
        }
        unsigned char forms[2];
        int count = ByteUpperSources(b, forms);
        if (count == 0) {
            anchor.never = true;
            return true;
        }
        if (count > 2) continue;
        // Each raw form is one more memchr pass: worth about a percent of stops.
        int cost = 0;
        for (int f = 0; f < count; ++f)
            cost += 10 + Commonness(forms[f]);
        cheapest.Offer(cost, k);
    }
    if (cheapest.cost[0] < 0) return false;
    const auto formsAt = [&pattern](std::size_t k, unsigned char into[2]) {
        unsigned char forms[2];
        const int count = ByteUpperSources(static_cast<unsigned char>(pattern[k]), forms);
        into[0] = forms[0];
        into[1] = forms[count - 1];
        return count;
    };
    anchor.at = cheapest.at[0];
    anchor.formCount = formsAt(anchor.at, anchor.forms);
    if (PairsSought && cheapest.cost[1] >= 0) {
        anchor.pair = true;
        anchor.at2 = cheapest.at[1];
        formsAt(anchor.at2, anchor.forms2);
    }
    return true;
}

AnchoredSearch::Anchor AnchoredSearch::ChooseExact(std::string_view pattern) {
    Anchor anchor;
    anchor.exact = true;
    anchor.formCount = 1;
    Cheapest cheapest;
    for (std::size_t k = 0; k < pattern.size(); ++k)
        cheapest.Offer(Commonness(static_cast<unsigned char>(pattern[k])), k);
    anchor.at = cheapest.at[0];
    anchor.forms[0] = anchor.forms[1] = static_cast<unsigned char>(pattern[anchor.at]);
    if (PairsSought && cheapest.cost[1] >= 0) {
        anchor.pair = true;
        anchor.at2 = cheapest.at[1];
        anchor.forms2[0] = anchor.forms2[1] = static_cast<unsigned char>(pattern[anchor.at2]);
    }
    return anchor;
}

AnchoredSearch::AnchoredSearch(const Text& subject, std::string_view pattern, const Anchor& anchor)
    : s_(subject.data()), size_(subject.size()), pattern_(pattern), table_(ByteUpperTable()),
      anchor_(anchor) {}

// Whether the subject's upper-cased copy holds the pattern at q, where every byte of the copy is
// the table's upper case of the raw byte.
bool AnchoredSearch::MatchesThroughTable(std::size_t q) const {
    const auto* s = reinterpret_cast<const unsigned char*>(s_ + q);
    const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
    for (std::size_t k = 0; k < pattern_.size(); ++k)
        if (table_[s[k]] != p[k]) return false;
    return true;
}

// The same where the pattern holds multi-byte characters: the few bytes there are upper-cased.
bool AnchoredSearch::MatchesUpperCased(std::size_t q) {
    const std::size_t m = pattern_.size();
    // A character that begins before q + m ends at most three bytes after it. q itself is where
    // a character begins, or inside one, which the face's boundary rule rejects.
    const std::size_t n = std::min(size_ - q, m + 3);
    scratch_.resize(n);
    UpperCaseInto(s_ + q, n, scratch_.data());
    return std::memcmp(scratch_.data(), pattern_.data(), m) == 0;
}

bool AnchoredSearch::MatchesAt(std::size_t q) {
    const std::size_t m = pattern_.size();
    // Nothing after the subject's first zero byte counts: look for it only as far as the
    // candidates reach, so a search costs one pass over the subject.
    if (q + m > zeroChecked_) {
        if (std::memchr(s_ + zeroChecked_, 0, q + m - zeroChecked_)) {
            anchor_.never = true;
            return false;
        }
        zeroChecked_ = q + m;
    }
    return anchor_.exact   ? std::memcmp(s_ + q, pattern_.data(), m) == 0
           : anchor_.plain ? MatchesThroughTable(q)
                           : MatchesUpperCased(q);
}

std::size_t AnchoredSearch::Find(std::size_t from) {
    const std::size_t m = pattern_.size();
    if (anchor_.never || from + m > size_) return NotFound;
    if (memmem_) {
        // Searched to the end, the subject's first zero byte looked for only before a hit: a
        // text without the pattern costs one pass.
        const std::size_t q = Memmem(s_, from, size_, pattern_);
        if (q == NotFound || q + m <= zeroChecked_) return q;
        if (std::memchr(s_ + zeroChecked_, 0, q + m - zeroChecked_)) {
            anchor_.never = true;
            return NotFound;
        }
        zeroChecked_ = q + m;
        return q;
    }
    if (anchor_.pair) return FindByPair(from);
    // Anchor positions p = q + at for the occurrences q in [from, size_ - m].
    const std::size_t end = size_ - m + anchor_.at + 1;
    for (std::size_t p = from + anchor_.at; p < end;) {
        std::size_t c = NextForm(0, p, end);
        if (anchor_.formCount == 2) c = std::min(c, NextForm(1, p, end));
        if (c == NotFound) return NotFound;
        const std::size_t q = c - anchor_.at;
        if (MatchesAt(q)) return q;
        if (anchor_.never) return NotFound;
        // A stop costs about what memmem spends on a hundred bytes: where the anchor byte turns
        // out to be common in this subject (or the pattern repeats itself, which would cost a
        // comparison per byte), memmem's linear search takes over.
        if (anchor_.exact && ++stops_ > 16 && stops_ * 128 > c) {
            memmem_ = true;
            return Find(q + 1);
        }
        p = c + 1;
    }
    return NotFound;
}

// The places q from `from` on where both bytes of the pair stand, 64 at a time, each compared.
std::size_t AnchoredSearch::FindByPair(std::size_t from) {
    const std::size_t last = size_ - pattern_.size(); // the last place an occurrence may begin
    const auto stop = [this](std::size_t q, std::size_t& found) {
        if (MatchesAt(q)) {
            found = q;
            return true;
        }
        if (anchor_.never) {
            found = NotFound;
            return true;
        }
        // As above: a pattern that repeats itself in a subject of the same bytes.
        if (anchor_.exact && ++stops_ > 16 && stops_ * 128 > q) {
            memmem_ = true;
            found = Find(q + 1);
            return true;
        }
        return false;
    };
    std::size_t q = from;
    std::size_t found = NotFound;
#if defined(__x86_64__)
    const PairMaskFunction pairMask = PairMask();
    // The 64 places from q on read bytes before size_: at and at2 are below the pattern's size.
    for (; q + 64 <= last + 1; q += 64)
        for (std::uint64_t mask =
                 pairMask(s_ + anchor_.at + q, s_ + anchor_.at2 + q, anchor_.forms, anchor_.forms2);
             mask; mask &= mask - 1)
            if (stop(q + static_cast<std::size_t>(std::countr_zero(mask)), found)) return found;
#endif
    const auto is = [](char c, const unsigned char* forms) {
        const auto b = static_cast<unsigned char>(c);
        return b == forms[0] || b == forms[1];
    };
    for (; q <= last; ++q)
        if (is(s_[q + anchor_.at], anchor_.forms) && is(s_[q + anchor_.at2], anchor_.forms2) &&
            stop(q, found))
            return found;
    return NotFound;
}

// The first place at or after p, before end, of the anchor's raw form f; kept between calls.
std::size_t AnchoredSearch::NextForm(int f, std::size_t p, std::size_t end) {
    if (nextValid_[f] && p >= nextBase_[f] && (next_[f] == NotFound || next_[f] >= p))
        return next_[f];
    const void* hit = std::memchr(s_ + p, anchor_.forms[f], end - p);
    next_[f] = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_) : NotFound;
    nextBase_[f] = p;
    nextValid_[f] = true;
    return next_[f];
}

WindowSearch::WindowSearch(const Text& subject, std::string_view pattern)
    : s_(subject.data()), limit_(SearchedPart(subject).size()), pattern_(pattern) {}

std::size_t WindowSearch::Find(std::size_t from) {
    const std::size_t m = pattern_.size();
    while (from + m <= limit_) {
        if (!valid_ || from < start_ || from + m > end_) {
            Refill(from);
            if (from + m > end_) return NotFound;
        }
        std::size_t q = Memmem(window_.data(), from - start_, end_ - start_, pattern_);
        if (q != NotFound) return q + start_;
        if (end_ >= limit_) return NotFound;
        from = std::max(from, end_ - m + 1);
        valid_ = false;
    }
    return NotFound;
}

void WindowSearch::Refill(std::size_t from) {
    std::size_t want = std::max(WindowSize, pattern_.size() * 2 + 8);
    std::size_t end = std::min(limit_, from + want);
    std::size_t complete = end;
    if (end < limit_ && CodePageIsUtf8()) {
        // A character cut by the window's end would be upper-cased wrongly: stop before it.
        for (std::size_t back = 1; back <= 3 && back <= end - from; ++back) {
            unsigned char c = static_cast<unsigned char>(s_[end - back]);
            if ((c & 0xC0) == 0x80) continue;
            if (c >= 0xC0) complete = end - back;
            break;
        }
    }
    window_.resize(end - from);
    UpperCaseInto(s_ + from, end - from, window_.data());
    start_ = from;
    end_ = complete;
    valid_ = true;
}

namespace {

std::variant<ExactSearch, AnchoredSearch, WindowSearch>
Choose(const Text& subject, std::string_view searched, bool fold, const FoldedSource& folded) {
    using Strategy = std::variant<ExactSearch, AnchoredSearch, WindowSearch>;
    if (!fold)
        return Strategy(std::in_place_type<AnchoredSearch>, subject, searched,
                        AnchoredSearch::ChooseExact(searched));
    AnchoredSearch::Anchor anchor;
    if (AnchoredSearch::Choose(searched, anchor))
        return Strategy(std::in_place_type<AnchoredSearch>, subject, searched, anchor);
    if (const Text* copy = folded ? folded() : nullptr)
        return Strategy(std::in_place_type<ExactSearch>, copy->data(), SearchedPart(subject).size(),
                        searched);
    if (CodePageIsUtf8() || CodePageIsSingleByte())
        return Strategy(std::in_place_type<WindowSearch>, subject, searched);
    // Other multi-byte sets cannot be upper-cased from the middle of a text: fold it whole.
    return Strategy(std::in_place_type<ExactSearch>, UpperCase(Text(SearchedPart(subject))),
                    searched);
}

} // namespace

Searcher::Searcher(const Text& subject, std::string_view searched, bool fold,
                   const FoldedSource& folded)
    : subject_(subject), size_(searched.empty() ? 0 : subject.size()),
      checkBoundary_(!searched.empty() &&
                     MayStartInsideCharacter(static_cast<unsigned char>(searched[0]))),
      strategy_(Choose(subject, searched, fold, folded)) {}

std::size_t Searcher::Find(std::size_t from) {
    // An empty pattern has no occurrence, and an empty subject holds none.
    if (size_ == 0) return NotFound;
    for (;;) {
        const std::size_t q =
            std::visit([from](auto& strategy) { return strategy.Find(from); }, strategy_);
        if (q == NotFound) return NotFound;
        if (checkBoundary_ && InsideCharacter(subject_.data(), size_, q)) {
            from = q + 1;
            continue;
        }
        return q;
    }
}

} // namespace strovix
