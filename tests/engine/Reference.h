// Plain references for the fast routines, written step by step after the design's wording and
// kept deliberately naive: per-character upper-casing through the C library, and a replace-all
// that compares the pattern at every position.
#pragma once

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>
#include <string>

#include "Text.h"

namespace strovix::test {

inline bool RefLocaleIsUtf8() {
    std::string cs = nl_langinfo(CODESET);
    return cs == "UTF-8" || cs == "ANSI_X3.4-1968";
}

// Length of the well-formed UTF-8 sequence at s[i] (Unicode table 3-7), or 0.
inline int RefSequenceLength(const Text& s, std::size_t i, char32_t& cp) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto in = [&](std::size_t k, int lo, int hi) {
        return k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    unsigned char c = at(i);
    if (c >= 0xC2 && c <= 0xDF && in(i + 1, 0x80, 0xBF)) {
        cp = (char32_t(c & 0x1F) << 6) | (at(i + 1) & 0x3F);
        return 2;
    }
    int lo2 = 0x80, hi2 = 0xBF;
    if (c == 0xE0) lo2 = 0xA0;
    if (c == 0xED) hi2 = 0x9F;
    if (c >= 0xE0 && c <= 0xEF && in(i + 1, lo2, hi2) && in(i + 2, 0x80, 0xBF)) {
        cp = (char32_t(c & 0x0F) << 12) | (char32_t(at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
        return 3;
    }
    lo2 = c == 0xF0 ? 0x90 : 0x80;
    hi2 = c == 0xF4 ? 0x8F : 0xBF;
    if (c >= 0xF0 && c <= 0xF4 && in(i + 1, lo2, hi2) && in(i + 2, 0x80, 0xBF) &&
        in(i + 3, 0x80, 0xBF)) {
        cp = (char32_t(c & 0x07) << 18) | (char32_t(at(i + 1) & 0x3F) << 12) |
             (char32_t(at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
        return 4;
    }
    return 0;
}

inline std::string RefEncode(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

// Upper-casing by the locale, one character at a time, keeping a character whose upper case
// has another byte length.
inline Text RefUpper(const Text& s) {
    Text out;
    if (!RefLocaleIsUtf8()) {
        for (unsigned char c : s) {
            wint_t wc = btowc(c);
            int back = wc == WEOF ? EOF : wctob(towupper(wc));
            out += back == EOF ? char(c) : char(back);
        }
        return out;
    }
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        int len = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : RefSequenceLength(s, i, cp);
        if (len == 1 && static_cast<unsigned char>(s[i]) < 0x80)
            cp = static_cast<unsigned char>(s[i]);
        if (len == 0) {
            out += s[i++];
            continue;
        }
        std::string own = s.substr(i, std::size_t(len));
        std::string up = RefEncode(static_cast<char32_t>(towupper(static_cast<wint_t>(cp))));
        out += up.size() == own.size() ? up : own;
        i += std::size_t(len);
    }
    return out;
}

// Whether position q lies inside a multi-byte character, found by reading from the start.
inline bool RefInsideCharacter(const Text& s, std::size_t q) {
    if (!RefLocaleIsUtf8()) return false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        int len = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : RefSequenceLength(s, i, cp);
        if (len == 0) len = 1;
        if (q > i && q < i + std::size_t(len)) return true;
        if (i >= q) return false;
        i += std::size_t(len);
    }
    return false;
}

// Replace-all as the design words it, step by step.
inline Text RefReplaceAll(const Text& subject, const Text& pattern, const Text& replacement,
                          bool ignoreCase) {
    // 1. The search copies.
    Text subjectCopy = ignoreCase ? RefUpper(subject) : subject;
    Text patternCopy = ignoreCase ? RefUpper(pattern) : pattern;
    // The pattern counts only up to its first zero byte.
    Text searched = patternCopy.substr(0, patternCopy.find('\0'));
    // 2. The output starts empty; the position at the first byte.
    Text output;
    std::size_t position = 0;
    for (;;) {
        // 3. The first occurrence at or after the position, before the first zero after it.
        std::size_t zero = subjectCopy.find('\0', position);
        std::size_t end = zero == Text::npos ? subjectCopy.size() : zero;
        std::size_t found = Text::npos;
        if (!searched.empty()) {
            for (std::size_t q = position; q + searched.size() <= end; ++q) {
                if (subjectCopy.compare(q, searched.size(), searched) == 0 &&
                    !RefInsideCharacter(subject, q)) {
                    found = q;
                    break;
                }
            }
        }
        if (found == Text::npos) {
            output += subject.substr(position);
            return output;
        }
        // 4. The bytes up to the occurrence, then the replacement; move past the occurrence.
        output += subject.substr(position, found - position);
        output += replacement;
        position = found + searched.size();
        if (position >= subject.size()) return output;
    }
}

inline bool RefContains(const Text& text, const Text& pattern) {
    Text t = RefUpper(text);
    Text p = RefUpper(pattern);
    p = p.substr(0, p.find('\0'));
    t = t.substr(0, t.find('\0'));
    if (p.empty()) return false;
    for (std::size_t q = 0; q + p.size() <= t.size(); ++q)
        if (t.compare(q, p.size(), p) == 0 && !RefInsideCharacter(text, q)) return true;
    return false;
}

} // namespace strovix::test
