// Replace-all and containment. Case-ignoring searches upper-case the subject through a sliding
// window rather than whole, so a large file costs no second copy of itself.
#include "ReplaceAll.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "CodePage.h"
#include "LargeText.h"

namespace strovix {

std::string_view SearchedPart(const Text& text) {
    const void* zero = std::memchr(text.data(), 0, text.size());
    std::size_t n =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()) : text.size();
    return std::string_view(text.data(), n);
}

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);
constexpr std::size_t WindowSize = 256 * 1024;

// How common a byte is in ordinary text, roughly: the anchor of a case-ignoring search is the
// pattern byte whose raw forms are rarest, so that memchr stops seldom.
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

// Finds occurrences of a pattern's search copy in a subject's search copy, from a position on.
// `folded`, when given, gives the whole subject upper-cased; it is asked only when needed.
//
// A case-ignoring search in UTF-8 or a single-byte set needs no upper-cased copy when the pattern
// has an anchor: a byte whose upper case is below 0x80 in UTF-8 (any byte in a single-byte set).
// Such a byte of the copy comes only from the few raw bytes that the byte table maps to it, so
// memchr finds every place where the anchor can stand, and each place is then compared in full.
class Searcher {
  public:
    Searcher(const Text& subject, std::string_view pattern, bool fold,
             const std::function<const Text*()>& folded)
        : s_(subject.data()), size_(subject.size()), limit_(subject.size()), pattern_(pattern),
          fold_(fold),
          checkBoundary_(!pattern.empty() &&
                         MayStartInsideCharacter(static_cast<unsigned char>(pattern[0]))) {
        if (fold_ && ChooseAnchor()) return;
        if (fold_ && folded) folded_ = folded();
        limit_ = SearchedPart(subject).size();
        zeroChecked_ = size_;
        // Legacy multi-byte sets cannot be upper-cased in windows; fold the subject whole.
        if (fold_ && !folded_ && !CodePageIsUtf8() && !CodePageIsSingleByte()) {
            own_ = UpperCase(subject.substr(0, limit_));
            windowStart_ = 0;
            windowEnd_ = limit_;
            windowValid_ = true;
            whole_ = true;
        }
    }

    // Whether this search works on the raw subject, without an upper-cased copy.
    bool Anchored() const { return anchored_; }

    std::size_t Find(std::size_t from) {
        const std::size_t m = pattern_.size();
        while (m != 0 && from + m <= limit_) {
            std::size_t q = FindRaw(from);
            if (q == npos) return npos;
            if (checkBoundary_ && InsideCharacter(s_, size_, q)) {
                from = q + 1;
                continue;
            }
            return q;
        }
        return npos;
    }

  private:
    std::size_t FindRaw(std::size_t from) {
        const std::size_t m = pattern_.size();
        if (!fold_) return Memmem(s_, from, limit_);
        if (anchored_) return FindAnchored(from);
        if (folded_) return Memmem(folded_->data(), from, limit_);
        for (;;) {
            if (!windowValid_ || from < windowStart_ || from + m > windowEnd_) {
                if (whole_) return npos;
                Refill(from);
                if (from + m > windowEnd_) return npos;
            }
            std::size_t q = Memmem(own_.data(), from - windowStart_, windowEnd_ - windowStart_);
            if (q != npos) return q + windowStart_;
            if (windowEnd_ >= limit_) return npos;
            from = std::max(from, windowEnd_ - m + 1);
            windowValid_ = false;
        }
    }

    // Picks the anchor and its raw forms; false when the pattern has none that is cheap to find.
    bool ChooseAnchor() {
        const bool utf8 = CodePageIsUtf8();
        if (!utf8 && !CodePageIsSingleByte()) return false;
        table_ = ByteUpperTable();
        plain_ = true;
        never_ = false;
        int best = -1;
        for (std::size_t k = 0; k < pattern_.size(); ++k) {
            unsigned char b = static_cast<unsigned char>(pattern_[k]);
            if (utf8 && b >= 0x80) {
                plain_ = false;
                continue;
            }
            unsigned char forms[2];
            int count = ByteUpperSources(b, forms);
            int cost = 0;
            // Each raw form is one more memchr pass: worth about a percent of stops.
            for (int f = 0; f < std::min(count, 2); ++f)
                cost += 10 + Commonness(forms[f]);
            if (count == 0) {
                // No raw byte upper-cases to it: the pattern occurs nowhere.
                never_ = true;
                anchored_ = true;
                return true;
            }
            if (count > 2) continue;
            if (best < 0 || cost < best) {
                best = cost;
                anchorAt_ = k;
                formCount_ = count;
                forms_[0] = forms[0];
                forms_[1] = forms[count - 1];
            }
        }
        anchored_ = best >= 0;
        return anchored_;
    }

    std::size_t FindAnchored(std::size_t from) {
        const std::size_t m = pattern_.size();
        if (never_) return npos;
        // Anchor positions p = q + anchorAt_ for the occurrences q in [from, size_ - m].
        const std::size_t end = size_ - m + anchorAt_ + 1;
        for (std::size_t p = from + anchorAt_; p < end;) {
            std::size_t c = NextForm(0, p, end);
            if (formCount_ == 2) c = std::min(c, NextForm(1, p, end));
            if (c == npos) return npos;
            const std::size_t q = c - anchorAt_;
            // Nothing after the subject's first zero byte counts: look for it only as far as
            // the candidates reach, so a search costs one pass over the subject.
            if (q + m > zeroChecked_) {
                const void* zero = std::memchr(s_ + zeroChecked_, 0, q + m - zeroChecked_);
                if (zero) {
                    limit_ = static_cast<std::size_t>(static_cast<const char*>(zero) - s_);
                    never_ = true;
                    return npos;
                }
                zeroChecked_ = q + m;
            }
            if (MatchesAt(q)) return q;
            p = c + 1;
        }
        return npos;
    }

    // The first place at or after p, before end, of the anchor's raw form f; kept between calls.
    std::size_t NextForm(int f, std::size_t p, std::size_t end) {
        if (nextValid_[f] && p >= nextBase_[f] && (next_[f] == npos || next_[f] >= p))
            return next_[f];
        const void* hit = std::memchr(s_ + p, forms_[f], end - p);
        next_[f] = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_) : npos;
        nextBase_[f] = p;
        nextValid_[f] = true;
        return next_[f];
    }

    // Whether the subject's upper-cased copy holds the pattern at q.
    bool MatchesAt(std::size_t q) {
        const std::size_t m = pattern_.size();
        const auto* s = reinterpret_cast<const unsigned char*>(s_ + q);
        const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
        if (plain_) {
            // Every byte of the copy here is the table's upper case of the raw byte.
            for (std::size_t k = 0; k < m; ++k)
                if (table_[s[k]] != p[k]) return false;
            return true;
        }
        // A character that begins before q + m ends at most three bytes after it. q itself is
        // where a character begins, or inside one, which the caller's boundary test rejects.
        const std::size_t n = std::min(size_ - q, m + 3);
        own_.resize(n);
        UpperCaseInto(s_ + q, n, own_.data());
        return std::memcmp(own_.data(), pattern_.data(), m) == 0;
    }

    // Searches base[from, end) for the pattern; base is indexed like the subject.
    std::size_t Memmem(const char* base, std::size_t from, std::size_t end) const {
        const void* hit = memmem(base + from, end - from, pattern_.data(), pattern_.size());
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : npos;
    }

    void Refill(std::size_t from) {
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
        own_.resize(end - from);
        UpperCaseInto(s_ + from, end - from, own_.data());
        windowStart_ = from;
        windowEnd_ = complete;
        windowValid_ = true;
    }

    const char* s_;
    std::size_t size_;
    std::size_t limit_; // the first zero byte, or the size; in anchored searches found lazily
    std::string_view pattern_;
    bool fold_;
    const Text* folded_ = nullptr;
    bool checkBoundary_;
    Text own_;
    std::size_t windowStart_ = 0;
    std::size_t windowEnd_ = 0;
    bool windowValid_ = false;
    bool whole_ = false;

    bool anchored_ = false;
    bool never_ = false; // the pattern cannot occur (from here on)
    bool plain_ = false; // every pattern byte is an anchor-like byte: compare through the table
    const unsigned char* table_ = nullptr;
    std::size_t anchorAt_ = 0;
    int formCount_ = 0;
    unsigned char forms_[2] = {0, 0};
    std::size_t next_[2] = {0, 0};
    std::size_t nextBase_[2] = {0, 0};
    bool nextValid_[2] = {false, false};
    std::size_t zeroChecked_ = 0; // no zero byte before this position
};

Text FoldedPattern(const Text& pattern) {
    return UpperCase(Text(SearchedPart(pattern)));
}

Text ReplaceWith(const Text& subject, Searcher& searcher, std::size_t patternSize,
                 const Text& replacement, Searcher* counter) {
    std::size_t q = searcher.Find(0);
    if (q == npos) return subject;
    std::size_t reserve = subject.size();
    if (replacement.size() > patternSize && counter) {
        // Growing replacements: count first, so the output is allocated once.
        std::size_t count = 0;
        for (std::size_t p = q; p != npos; p = counter->Find(p + patternSize))
            ++count;
        reserve += count * (replacement.size() - patternSize);
    }
    Text out;
    ReserveLarge(out, reserve);
    std::size_t pos = 0;
    for (;;) {
        out.append(subject, pos, q - pos);
        out.append(replacement);
        pos = q + patternSize;
        if (pos >= subject.size()) return out;
        q = searcher.Find(pos);
        if (q == npos) break;
    }
    out.append(subject, pos, npos);
    return out;
}

using FoldedSource = std::function<const Text*()>;

Text ReplaceAllImpl(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc,
                    const FoldedSource& folded) {
    std::string_view part = SearchedPart(pattern);
    if (part.empty() || subject.empty()) return subject;
    if (mc == MatchCase::Respect) {
        Searcher searcher(subject, part, false, nullptr);
        Searcher counter(subject, part, false, nullptr);
        return ReplaceWith(subject, searcher, part.size(), replacement, &counter);
    }
    Text upperPattern = FoldedPattern(pattern);
    Searcher searcher(subject, upperPattern, true, folded);
    Searcher counter(subject, upperPattern, true, folded);
    return ReplaceWith(subject, searcher, part.size(), replacement, &counter);
}

} // namespace

Text ReplaceAll(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc) {
    return ReplaceAllImpl(subject, pattern, replacement, mc, FoldedSource());
}

bool ContainsText(const Text& text, const Text& pattern) {
    std::string_view part = SearchedPart(pattern);
    if (part.empty() || text.empty()) return false;
    return ContainsUpperCased(text, FoldedPattern(pattern));
}

Text UpperCasedPattern(const Text& pattern) {
    return FoldedPattern(pattern);
}

bool ContainsUpperCased(const Text& text, const Text& upperPattern) {
    if (upperPattern.empty() || text.empty()) return false;
    Searcher searcher(text, upperPattern, true, nullptr);
    return searcher.Find(0) != npos;
}

Text ReplacePair(const RunWindow& window, const Text& subject, const Text& from, const Text& to) {
    bool reverse = window.ReverseChecked();
    const Text& pattern = reverse ? to : from;
    const Text& replacement = reverse ? from : to;
    MatchCase mc = window.CaseChecked() ? MatchCase::Respect : MatchCase::Ignore;
    return ReplaceAll(subject, pattern, replacement, mc);
}

bool CanReplaceInPieces() {
    return CodePageIsUtf8() || CodePageIsSingleByte();
}

void ReplaceAllPieces(const std::function<std::size_t(char*, std::size_t)>& read,
                      const Text& pattern, const Text& replacement, MatchCase mc, ReplaceSink& sink,
                      std::size_t piece) {
    const std::string_view part = SearchedPart(pattern);
    const bool fold = mc == MatchCase::Ignore;
    const Text searched = fold ? FoldedPattern(pattern) : Text(part);
    const std::size_t m = part.size();
    // Whether an occurrence begins at q depends on the three bytes before q (is q inside a
    // character?) and on the m + 3 bytes from q on (the characters that the pattern covers).
    const std::size_t ahead = m + 3;
    constexpr std::size_t Behind = 3;
    Text buffer;
    std::size_t pos = 0; // where the search goes on in the buffer
    bool searching = m != 0;
    bool end = false;
    while (!end) {
        const std::size_t kept = buffer.size();
        buffer.resize(kept + piece);
        std::size_t got = 0;
        while (got < piece) {
            std::size_t n = read(buffer.data() + kept + got, piece - got);
            if (n == 0) {
                end = true;
                break;
            }
            got += n;
        }
        buffer.resize(kept + got);
        const std::size_t len = buffer.size();
        const std::string_view view(buffer);
        if (!searching) {
            sink.Keep(view.substr(pos));
            buffer.clear();
            pos = 0;
            continue;
        }
        // Past the text's first zero byte nothing is searched; up to it every place is decided.
        const bool last = end || std::memchr(buffer.data() + pos, 0, len - pos) != nullptr;
        Searcher searcher(buffer, searched, fold, FoldedSource());
        while (pos < len) {
            std::size_t q = searcher.Find(pos);
            if (q == npos || (!last && q + ahead > len)) break;
            sink.Keep(view.substr(pos, q - pos));
            sink.Replace(view.substr(q, m), replacement);
            pos = q + m;
        }
        if (last) {
            sink.Keep(view.substr(std::min(pos, len)));
            searching = false;
            buffer.clear();
            pos = 0;
            continue;
        }
        // No occurrence begins before `next`: pass those bytes on, keep the rest for later.
        const std::size_t next = len >= ahead ? std::max(pos, len - ahead + 1) : pos;
        sink.Keep(view.substr(pos, next - pos));
        const std::size_t from = next >= Behind ? next - Behind : 0;
        buffer.erase(0, from);
        pos = next - from;
    }
}

FoldedText::FoldedText(Text text) : text_(std::move(text)) {}

void FoldedText::Assign(Text text) {
    text_ = std::move(text);
    // The old folded bytes stay in place; this flag alone keeps them from being used for the new
    // text.
    foldedValid_ = false;
}

// Folds on the first call after a change and keeps the result for later searches. It writes
// members without a lock, and the reference shows other bytes once the text is replaced and folded
// again.
const Text& FoldedText::Folded() {
    if (!foldedValid_) {
        folded_.resize(text_.size());
        UpperCaseInto(text_.data(), text_.size(), folded_.data());
        foldedValid_ = true;
    }
    return folded_;
}

bool FoldedText::Contains(const Text& pattern) {
    std::string_view part = SearchedPart(pattern);
    if (part.empty() || text_.empty()) return false;
    Text upperPattern = FoldedPattern(pattern);
    Searcher searcher(text_, upperPattern, true, [this] { return &Folded(); });
    return searcher.Find(0) != npos;
}

Text FoldedText::ReplaceAll(const Text& pattern, const Text& replacement, MatchCase mc) {
    return ReplaceAllImpl(text_, pattern, replacement, mc, [this] { return &Folded(); });
}

} // namespace strovix
