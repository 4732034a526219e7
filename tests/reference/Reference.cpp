// The plain references, built without sanitizers or coverage: only the engine is under test.
#include "Reference.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace reference {

namespace {

// The length of the well-formed UTF-8 sequence at text[i], by the table of well-formed byte
// sequences of the Unicode standard (no overlong forms, surrogates or values past U+10FFFF), or
// 0; the C library's decoder is laxer, so it is not used here.
std::size_t WellFormedLength(const Text& text, std::size_t i, char32_t& cp) {
    struct Row {
        unsigned char lead0, lead1, second0, second1;
        std::size_t length;
    };
    // The second-byte range carries the exclusions: E0 starts at A0 and F0 at 90 to bar overlong
    // forms, ED ends at 9F to bar surrogates, F4 ends at 8F to stop at U+10FFFF. Leads with no
    // row, such as C0 or F5, fall through to 0.
    static const Row rows[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    for (const Row& r : rows) {
        if (byte(0) < r.lead0 || byte(0) > r.lead1) continue;
        if (r.length == 1) {
            cp = byte(0);
            return 1;
        }
        // Checked before any later byte is read, so a sequence cut off by the end of the text
        // counts as malformed.
        if (i + r.length > text.size()) return 0;
        if (byte(1) < r.second0 || byte(1) > r.second1) return 0;
        for (std::size_t k = 2; k < r.length; ++k)
            if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
        // Indexed by length; one-byte sequences have already returned. E2 82 AC: E2 & 0F is 2,
        // then 2 << 6 | 02 is 82, then 82 << 6 | 2C is U+20AC.
        static const unsigned char leadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
        cp = byte(0) & leadMask[r.length];
        for (std::size_t k = 1; k < r.length; ++k)
            cp = (cp << 6) | (byte(k) & 0x3F);
        return r.length;
    }
    return 0;
}

// Does no checking of its own: the caller must keep cp at or below 0x10FFFF.
Text EncodeUtf8(char32_t cp) {
    Text out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// MB_CUR_MAX follows the current locale, so it is asked anew at each call rather than kept.
bool SingleByte() {
    return MB_CUR_MAX == 1;
}

} // namespace

std::vector<bool> CharacterStarts(const Text& text) {
    std::vector<bool> starts(text.size(), false);
    std::size_t i = 0;
    while (i < text.size()) {
        starts[i] = true;
        char32_t cp;
        std::size_t len = SingleByte() ? 1 : WellFormedLength(text, i, cp);
        // A malformed lead advances by one byte only, so the bytes after it are judged afresh: E2
        // 82 41 gives three starts, while C3 A9 41 gives starts at 0 and 2.
        i += len == 0 ? 1 : len;
    }
    return starts;
}

// The result has the same length as the text in either branch. ReplaceAll and Contains rely on
// this to use offsets found in the upper-cased copy on the original.
Text UpperCase(const Text& text) {
    Text out = text;
    if (SingleByte()) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The cast matters where char is signed: byte FF would otherwise arrive as -1, which
            // is EOF, and not as a character.
            wint_t wc = std::btowc(static_cast<unsigned char>(text[i]));
            if (wc == WEOF) continue;
            int back = std::wctob(std::towupper(wc));
            if (back != EOF) out[i] = static_cast<char>(back);
        }
        return out;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = WellFormedLength(text, i, cp);
        if (len == 0) {
            ++i;
            continue;
        }
        wint_t up = std::towupper(static_cast<wint_t>(cp));
        // The upper bound keeps values EncodeUtf8 cannot encode, WEOF among them, away from it.
        if (up != static_cast<wint_t>(cp) && up <= 0x10FFFF) {
            Text encoded = EncodeUtf8(static_cast<char32_t>(up));
            // A two-byte character whose upper case takes one byte stays as it is; replacing it
            // would shift everything behind it.
            if (encoded.size() == len) out.replace(i, len, encoded);
        }
        i += len;
    }
    return out;
}

Text ReplaceAll(const Text& subject, const Text& pattern, const Text& replacement, Case c) {
    // The search copies.
    const Text s = c == Case::Respect ? subject : UpperCase(subject);
    Text p = c == Case::Respect ? pattern : UpperCase(pattern);
    // The pattern counts up to its first zero byte; the subject up to its first zero byte.
    p = p.substr(0, p.find('\0'));
    // The limit bounds the search only: bytes from the first zero byte on are still copied to the
    // output.
    const std::size_t limit = s.find('\0') == Text::npos ? s.size() : s.find('\0');
    // Taken from the subject itself, not from the search copy.
    const std::vector<bool> starts = CharacterStarts(subject);
    // The output starts empty, the position at the first byte.
    Text out;
    std::size_t pos = 0;
    for (;;) {
        // The first occurrence at or after the position, not beginning inside a character.
        std::size_t found = Text::npos;
        // An empty pattern is never found, so the subject comes back unchanged; searching for it
        // would match without moving the position and never end.
        if (!p.empty()) {
            // Written as a sum because limit - p.size() would wrap around when the pattern is
            // longer than the text.
            for (std::size_t q = pos; q + p.size() <= limit; ++q) {
                if (s.compare(q, p.size(), p) == 0 && starts[q]) {
                    found = q;
                    break;
                }
            }
        }
        if (found == Text::npos) {
            if (pos < subject.size()) out += subject.substr(pos);
            return out;
        }
        // The bytes up to it, then the replacement; the position moves past it.
        out += subject.substr(pos, found - pos);
        out += replacement;
        // The replacement is never searched itself. "aaa" with "aa" to "b": found at 0, position
        // 2, no room for another match, so the tail "a" is added and the result is "ba".
        pos = found + p.size();
        if (pos >= subject.size()) return out;
    }
}

bool Contains(const Text& text, const Text& pattern) {
    const Text s = UpperCase(text);
    Text p = UpperCase(pattern);
    p = p.substr(0, p.find('\0'));
    const std::size_t limit = s.find('\0') == Text::npos ? s.size() : s.find('\0');
    // Unlike std::string::find, an empty pattern is contained in nothing.
    if (p.empty()) return false;
    const std::vector<bool> starts = CharacterStarts(text);
    for (std::size_t q = 0; q + p.size() <= limit; ++q)
        if (starts[q] && s.compare(q, p.size(), p) == 0) return true;
    return false;
}

static bool IsBlank(char ch) {
    // Unsigned, since bytes from 80 up would be negative in a signed char and count as blank. Zero
    // bytes, CR and LF are blank too.
    return static_cast<unsigned char>(ch) <= 32;
}

static Text Trim(const Text& t) {
    std::size_t b = 0, e = t.size();
    while (b < e && IsBlank(t[b]))
        ++b;
    while (e > b && IsBlank(t[e - 1]))
        --e;
    return t.substr(b, e - b);
}

// "a=b", an empty line, then "c=d" gives count 3, from "a\r\nc" and to "b\r\nd": the empty line is
// skipped as blanks, so the third pass finds nothing left and adds an empty entry, which the final
// cut removes. Empty contents give count 1.
Table Load(const Text& contents) {
    Table t;
    Text rest = contents + "\r\n";
    for (std::size_t p = rest.find("\r\n"); p != Text::npos; p = rest.find("\r\n", p + 2))
        ++t.count;
    for (std::int32_t k = 0; k < t.count; ++k) {
        std::size_t b = 0;
        // Runs across line breaks as well, so a blank line yields no entry at its own place.
        while (b < rest.size() && IsBlank(rest[b]))
            ++b;
        rest.erase(0, b);
        std::size_t br = rest.find("\r\n");
        Text line = rest.substr(0, br);
        std::size_t eq = line.find('=');
        t.from += (eq == Text::npos ? Text() : Trim(line.substr(0, eq))) + "\r\n";
        // Later "=" signs belong to the right side: "a=b=c" gives "a" and "b=c".
        t.to += (eq == Text::npos ? Text() : Trim(line.substr(eq + 1))) + "\r\n";
        rest = br == Text::npos ? Text() : rest.substr(br + 2);
    }
    // Trailing empty entries vanish here while count stays, so a list may hold fewer lines than
    // count; TableLine returns the empty text for those.
    for (Text* list : {&t.from, &t.to}) {
        std::size_t e = list->size();
        while (e > 0 && IsBlank((*list)[e - 1]))
            --e;
        list->resize(e);
    }
    return t;
}

Text TableLine(const Text& list, std::int32_t n) {
    if (n < 1) return Text();
    // The added break ends the last line too, so a list without a final CR LF is read like any
    // other.
    Text rest = list + "\r\n";
    for (std::int32_t k = 1; k < n; ++k) {
        std::size_t br = rest.find("\r\n");
        if (br == Text::npos) return Text();
        rest = rest.substr(br + 2);
    }
    return rest.substr(0, rest.find("\r\n"));
}

namespace {

// The characters of a text, each as its bytes.
std::vector<Text> Characters(const Text& text) {
    std::vector<Text> chars;
    const std::vector<bool> starts = CharacterStarts(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (starts[i]) chars.emplace_back();
        // back() always has an element, because the first byte of a non-empty text is always a
        // start.
        chars.back() += text[i];
    }
    return chars;
}

} // namespace

bool MatchesMask(const Text& name, const Text& pattern) {
    if (pattern == "*.*") return true;
    const std::vector<Text> n = Characters(UpperCase(name)), p = Characters(UpperCase(pattern));
    // match[i][j]: the name from character i on matches the pattern from character j on.
    std::vector<std::vector<bool>> match(n.size() + 1, std::vector<bool>(p.size() + 1, false));
    // Both used up is a match; a name with characters left over after the pattern's end stays
    // false.
    match[n.size()][p.size()] = true;
    // Backwards, because a cell reads the row and column after it. Starting at n.size() lets a
    // trailing "*" match nothing.
    for (std::size_t i = n.size() + 1; i-- > 0;) {
        for (std::size_t j = p.size(); j-- > 0;) {
            if (p[j] == "*") {
                // The star either stands for nothing more, or takes character i and stays in
                // force. "ab" with "a*": the star matches at the name's end, hence also at "b",
                // hence the whole name.
                match[i][j] = match[i][j + 1] || (i < n.size() && match[i + 1][j]);
            } else if (i < n.size() && (p[j] == "?" || p[j] == n[i])) {
                match[i][j] = match[i + 1][j + 1];
            }
        }
    }
    return match[0][0];
}

// Empty pieces are kept: "a;;b;" gives "a", "", "b" and "".
std::vector<Text> SplitMask(const Text& mask) {
    std::vector<Text> pieces;
    if (mask.empty()) return pieces;
    Text piece;
    for (char c : mask) {
        if (c == ';') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    return pieces;
}

void SortAsList(std::vector<Text>& texts) {
    std::vector<std::pair<Text, Text>> keyed;
    for (const Text& t : texts)
        keyed.emplace_back(UpperCase(t), t);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // strcoll stops at a zero byte, so texts that differ only after one compare equal here and
        // are ordered by the byte comparison below.
        const int c = std::strcoll(a.first.c_str(), b.first.c_str());
        return c != 0 ? c < 0 : a.second < b.second;
    });
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = keyed[i].second;
}

namespace {

// Tells whether the pattern from i on matches all of the text from j on, by recursion over the
// alternatives.
bool WildFrom(const Text& p, std::size_t i, const Text& t, std::size_t j) {
    if (i == p.size()) return j == t.size();
    if (p[i] == '*') {
        std::size_t k = i;
        while (k < p.size() && p[k] == '*')
            ++k;
        // Three or more stars count like two. An escaped slash after the run also leaves it
        // standing alone, but does not get the no-folder case below.
        const bool alone =
            k - i >= 2 && (i == 0 || p[i - 1] == '/') &&
            (k == p.size() || p[k] == '/' || (p[k] == '\\' && k + 1 < p.size() && p[k + 1] == '/'));
        if (alone && k < p.size() && p[k] == '/' && WildFrom(p, k + 1, t, j)) return true;
        for (std::size_t m = j; m <= t.size(); ++m) {
            if (WildFrom(p, k, t, m)) return true;
            if (!alone && m < t.size() && t[m] == '/') return false;
        }
        return false;
    }
    // Placed after the star case, since stars can still match an empty remainder; from here on
    // t[j] exists.
    if (j == t.size()) return false;
    if (p[i] == '?') return t[j] != '/' && WildFrom(p, i + 1, t, j + 1);
    if (p[i] == '\\') return i + 1 < p.size() && p[i + 1] == t[j] && WildFrom(p, i + 2, t, j + 1);
    return p[i] == t[j] && WildFrom(p, i + 1, t, j + 1);
}

} // namespace

// Compares bytes as they are, with no upper-casing, unlike MatchesMask.
bool WildMatch(const Text& pattern, const Text& text) {
    return WildFrom(pattern, 0, text, 0);
}

} // namespace reference
