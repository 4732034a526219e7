// Mask matching by the code page's characters.
#include "Masks.h"

#include <algorithm>

#include "CodePage.h"

namespace strovix {
namespace {

// Byte length of the character at s[i], at least 1, by the code page's own boundaries: a byte
// that begins no valid character (an overlong form, a surrogate, past U+10FFFF) is one, as it
// is for the upper-casing and the searches.
std::size_t CharLength(const Text& s, std::size_t i) {
    std::size_t len = 1;
    while (i + len < s.size() && InsideCharacter(s.data(), s.size(), i + len))
        ++len;
    return len;
}

// Matches upper-cased texts.
bool MatchesUpper(const Text& n, const Text& p) {
    // Greedy matching with one back-track point: the last "*" seen.
    std::size_t ni = 0, pi = 0;
    std::size_t starP = Text::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
            continue;
        }
        if (pi < p.size()) {
            std::size_t nl = CharLength(n, ni);
            if (p[pi] == '?') {
                ni += nl;
                ++pi;
                continue;
            }
            std::size_t pl = CharLength(p, pi);
            if (pl == nl && n.compare(ni, nl, p, pi, pl) == 0) {
                ni += nl;
                pi += pl;
                continue;
            }
        }
        if (starP == Text::npos) return false;
        pi = starP + 1;
        starN += CharLength(n, starN);
        ni = starN;
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace

std::vector<Text> SplitMask(const Text& mask) {
    std::vector<Text> pieces;
    if (mask.empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t semi = mask.find(';', start);
        pieces.push_back(mask.substr(start, semi == Text::npos ? Text::npos : semi - start));
        if (semi == Text::npos) break;
        start = semi + 1;
    }
    return pieces;
}

bool MatchesPattern(const Text& name, const Text& pattern) {
    return MaskPattern(pattern).Matches(name);
}

// As on the file systems the masks come from, "*.*" is every name, one without a dot too.
MaskPattern::MaskPattern(const Text& pattern)
    : upper_(UpperCase(pattern)), everyName_(pattern == "*.*") {
    // The commonest masks, "*.txt" and the like: "*" and a tail of plain ASCII characters. In
    // UTF-8 and in single-byte sets an ASCII byte always begins a character, so a name matches
    // exactly when its last bytes upper-case, byte by byte, to the tail.
    starAndTail_ = (CodePageIsUtf8() || CodePageIsSingleByte()) && !upper_.empty() &&
                   upper_[0] == '*' && std::all_of(upper_.begin() + 1, upper_.end(), [](char c) {
                       return c != '*' && c != '?' && static_cast<unsigned char>(c) < 0x80;
                   });
}

bool MaskPattern::Matches(std::string_view name) {
    if (everyName_) return true;
    if (starAndTail_) {
        const std::size_t tail = upper_.size() - 1;
        if (name.size() < tail) return false;
        const unsigned char* upper = ByteUpperTable();
        const auto* n = reinterpret_cast<const unsigned char*>(name.data() + name.size() - tail);
        const auto* t = reinterpret_cast<const unsigned char*>(upper_.data() + 1);
        for (std::size_t j = 0; j < tail; ++j)
            if (upper[n[j]] != t[j]) return false;
        return true;
    }
    name_.resize(name.size());
    UpperCaseInto(name.data(), name.size(), name_.data());
    return MatchesUpper(name_, upper_);
}

} // namespace strovix
