// Replace-all and containment. Case-ignoring searches upper-case the subject through a sliding
// window rather than whole, so a large file costs no second copy of itself.
#include "ReplaceAll.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "CodePage.h"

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

// Finds occurrences of a pattern's search copy in a subject's search copy, from a position on.
// `folded`, when given, is the whole subject upper-cased already.
class Searcher {
  public:
    Searcher(const Text& subject, std::string_view pattern, bool fold, const Text* folded)
        : s_(subject.data()), size_(subject.size()), limit_(SearchedPart(subject).size()),
          pattern_(pattern), fold_(fold), folded_(folded),
          checkBoundary_(!pattern.empty() &&
                         MayStartInsideCharacter(static_cast<unsigned char>(pattern[0]))) {
        // Legacy multi-byte sets cannot be upper-cased in windows; fold the subject whole.
        if (fold_ && !folded_ && !CodePageIsUtf8() && !CodePageIsSingleByte()) {
            own_ = UpperCase(subject.substr(0, limit_));
            windowStart_ = 0;
            windowEnd_ = limit_;
            windowValid_ = true;
            whole_ = true;
        }
    }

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
    std::size_t limit_;
    std::string_view pattern_;
    bool fold_;
    const Text* folded_;
    bool checkBoundary_;
    Text own_;
    std::size_t windowStart_ = 0;
    std::size_t windowEnd_ = 0;
    bool windowValid_ = false;
    bool whole_ = false;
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
        for (std::size_t p = counter->Find(0); p != npos; p = counter->Find(p + patternSize))
            ++count;
        reserve += count * (replacement.size() - patternSize);
    }
    Text out;
    out.reserve(reserve);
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

Text ReplaceAllImpl(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc,
                    const Text* folded) {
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
    return ReplaceAllImpl(subject, pattern, replacement, mc, nullptr);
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

FoldedText::FoldedText(Text text) : text_(std::move(text)) {}

void FoldedText::Assign(Text text) {
    text_ = std::move(text);
    foldedValid_ = false;
}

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
    Searcher searcher(text_, upperPattern, true, &Folded());
    return searcher.Find(0) != npos;
}

Text FoldedText::ReplaceAll(const Text& pattern, const Text& replacement, MatchCase mc) {
    return ReplaceAllImpl(text_, pattern, replacement, mc,
                          mc == MatchCase::Ignore ? &Folded() : nullptr);
}

} // namespace strovix
