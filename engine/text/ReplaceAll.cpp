// Replace-all and containment over whole texts, through the searchers.
#include "ReplaceAll.h"

#include "CodePage.h"
#include "LargeText.h"
#include "Searcher.h"

namespace strovix {

namespace {

// Writes the replaced text to out only where the pattern occurs, so that a text it leaves alone
// costs one search and no copy.
bool ReplaceAllImpl(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc,
                    const FoldedSource& folded, Text& out, std::size_t* replaced, bool* differs) {
    if (replaced) *replaced = 0;
    if (differs) *differs = false;
    const std::string_view part = SearchedPart(pattern);
    if (part.empty() || subject.empty()) return false;
    const bool fold = mc == MatchCase::Ignore;
    const Text searched = fold ? UpperCasedPattern(pattern) : Text(part);
    Searcher searcher(subject, searched, fold, folded);
    std::size_t q = searcher.Find(0);
    if (q == NotFound) return false;
    const std::size_t m = part.size();
    std::size_t reserve = subject.size();
    if (replacement.size() > m) {
        // Growing replacements: count first, so the output is allocated once.
        Searcher counter(subject, searched, fold, folded);
        std::size_t count = 0;
        for (std::size_t p = q; p != NotFound; p = counter.Find(p + m))
            ++count;
        reserve += count * (replacement.size() - m);
    }
    // The result equals the subject exactly when every occurrence is replaced by its own bytes.
    bool changes = replacement.size() != m;
    out.clear();
    ReserveLarge(out, reserve);
    std::size_t pos = 0;
    std::size_t count = 0;
    for (;;) {
        if (!changes) changes = subject.compare(q, m, replacement) != 0;
        out.append(subject, pos, q - pos);
        out.append(replacement);
        ++count;
        pos = q + m;
        if (pos >= subject.size()) break;
        q = searcher.Find(pos);
        if (q == NotFound) {
            out.append(subject, pos, Text::npos);
            break;
        }
    }
    if (replaced) *replaced = count;
    if (differs) *differs = changes;
    return true;
}

} // namespace

Text ReplaceAll(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc,
                std::size_t* replaced) {
    Text out;
    if (!ReplaceAllImpl(subject, pattern, replacement, mc, FoldedSource(), out, replaced, nullptr))
        return subject;
    return out;
}

bool ReplaceAllInto(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc,
                    Text& out, std::size_t* replaced, bool* differs) {
    return ReplaceAllImpl(subject, pattern, replacement, mc, FoldedSource(), out, replaced,
                          differs);
}

bool ContainsText(const Text& text, const Text& pattern) {
    if (SearchedPart(pattern).empty() || text.empty()) return false;
    return ContainsUpperCased(text, UpperCasedPattern(pattern));
}

bool ContainsUpperCased(const Text& text, const Text& upperPattern) {
    if (upperPattern.empty() || text.empty()) return false;
    Searcher searcher(text, upperPattern, true);
    return searcher.Find(0) != NotFound;
}

Text SearchCopy(const Text& pattern, MatchCase mc) {
    return mc == MatchCase::Ignore ? UpperCasedPattern(pattern) : Text(SearchedPart(pattern));
}

bool ContainsSearchCopy(const Text& text, const Text& copy, MatchCase mc) {
    if (copy.empty() || text.empty()) return false;
    Searcher searcher(text, copy, mc == MatchCase::Ignore);
    return searcher.Find(0) != NotFound;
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
    if (SearchedPart(pattern).empty()) return false;
    return ContainsUpperCased(UpperCasedPattern(pattern));
}

bool FoldedText::ContainsUpperCased(const Text& upperPattern) {
    if (upperPattern.empty() || text_.empty()) return false;
    Searcher searcher(text_, upperPattern, true, [this] { return &Folded(); });
    return searcher.Find(0) != NotFound;
}

Text FoldedText::ReplaceAll(const Text& pattern, const Text& replacement, MatchCase mc,
                            std::size_t* replaced) {
    Text out;
    if (!ReplaceAllImpl(
            text_, pattern, replacement, mc, [this] { return &Folded(); }, out, replaced, nullptr))
        return text_;
    return out;
}

std::size_t FoldedText::ReplaceWhereContained(const Text& pattern, const Text& replacement,
                                              MatchCase mc) {
    // Ignoring case, the search that replaces is the containment test itself.
    if (mc == MatchCase::Respect && !Contains(pattern)) return 0;
    Text out;
    std::size_t n = 0;
    if (!ReplaceAllImpl(
            text_, pattern, replacement, mc, [this] { return &Folded(); }, out, &n, nullptr))
        return n;
    Assign(std::move(out));
    return n;
}

} // namespace strovix
