// The code page of the user's locale: upper-casing tables, character boundaries, collation and
// conversions. UTF-8 and single-byte sets have fast paths; other multi-byte sets go through
// mbrtowc.
#include "CodePage.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <vector>

namespace strovix {
namespace {

// The kind of the character set, which InitCodePage picks once per call and on which nearly every
// public routine branches. Utf8 is chosen by the codeset's name, SingleByte when the current
// locale's longest character is one byte, and MultiByte takes the rest. UTF-8 and single-byte
// texts are handled through tables or direct decoding, while MultiByte goes through the C
// library's stateful conversion, character by character.
enum class Kind { Utf8, SingleByte, MultiByte };

// Everything the routines share. InitCodePage fills it, apart from upper3, which Upper3 fills
// later; the tables are only read once they are published through the two atomic flags.
struct State {
    std::atomic<bool> ready{false};
    std::mutex readying;
    Kind kind = Kind::Utf8;
    // The codeset's name as iconv_open takes it; "UTF-8" when the locale is plain C.
    std::string name;
    // Locale used for case mapping; the C locale maps with C.UTF-8 where that exists.
    locale_t caseLocale = nullptr;
    // True when caseLocale was made by duplocale or newlocale, so that InitCodePage has to free
    // it; a locale borrowed from the calling thread must not be freed here.
    bool ownCaseLocale = false;
    std::array<unsigned char, 256> byteUpper{};                  // single-byte sets; ASCII in UTF-8
    // Stops at 255, so that the count cannot wrap to 0 in its byte.
    std::array<unsigned char, 256> sourceCount{};                // bytes mapped to each
    std::array<std::array<unsigned char, 2>, 256> sourceForms{}; // the first two of them
    bool asciiPlain = true;       // ASCII upper-casing is a-z to A-Z only
    std::vector<char16_t> upper2; // U+0080..U+07FF, index cp - 0x80
    std::vector<char16_t> upper3; // U+0000..U+FFFF, once upper3Built
    std::atomic<bool> upper3Built{false};
    std::mutex upper3Building; // the runs' workers may meet the first such character together
    std::array<std::string, 256> byteToUtf8; // single-byte sets
    // One bit for each code point below 0x10000, which lets CodePageHolds answer without a
    // conversion.
    std::bitset<0x10000> held;               // single-byte sets: the code points they hold
};

State state;

int Utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes exactly Utf8Length(cp) bytes, for which out must have room. U+00E9 takes two: 0xC0 | 3
// gives C3, and 0x80 | 0x29 gives A9.
void EncodeUtf8(char32_t cp, unsigned char* out) {
    switch (Utf8Length(cp)) {
    case 1:
        out[0] = static_cast<unsigned char>(cp);
        break;
    case 2:
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    default:
        out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t HighBits = 0x8080808080808080ull;

// Bytes of the form 10xxxxxx, 0x80 to 0xBF, which in UTF-8 stand only after a lead byte.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length (2..4) of the valid UTF-8 sequence at p, or 0; overlong forms, surrogates and code
// points above U+10FFFF are not valid.
int DecodeUtf8(const unsigned char* p, std::size_t avail, char32_t& cp) {
    // At least one byte must be available. ASCII also gives 0 here, so callers deal with bytes
    // below 0x80 first.
    unsigned char c = p[0];
    // C0 and C1 could only begin overlong forms of ASCII, and a lead above F4 would pass U+10FFFF.
    if (c < 0xC2 || c > 0xF4) return 0;
    if (c < 0xE0) {
        if (avail < 2 || !IsContinuation(p[1])) return 0;
        cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (c < 0xF0) {
        if (avail < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
        // After E0, a second byte below A0 would encode a code point under 0x800, which fits in
        // two bytes.
        if (c == 0xE0 && p[1] < 0xA0) return 0;
        // ED followed by A0 or more is the surrogate range, U+D800 to U+DFFF.
        if (c == 0xED && p[1] >= 0xA0) return 0;
        // E2 82 AC, for example, gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
        cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (avail < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
        return 0;
    // The same two limits for four bytes: F0 with a second byte below 90 is overlong, and F4 90
    // would already be U+110000.
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
         (p[3] & 0x3F);
    return 4;
}

// The locale's upper case of cp, or cp itself when the upper case would take another number of
// UTF-8 bytes. This is what lets UpperCaseInto work in place and keep every byte position. U+00FF
// becomes U+0178, both two bytes, but U+0131 stays, since its upper case "I" is a single byte.
char32_t SameLengthUpper(char32_t cp) {
    wint_t u = towupper_l(static_cast<wint_t>(cp), state.caseLocale);
    if (u == static_cast<wint_t>(cp) || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return cp;
    return Utf8Length(static_cast<char32_t>(u)) == Utf8Length(cp) ? static_cast<char32_t>(u) : cp;
}

// Converts the whole of in with one call, into a buffer of four bytes for each input byte and 16
// to spare. On any failure ok is false and the input comes back unchanged, so a caller that needs
// to tell the two apart must look at ok.
std::string Iconv(const char* to, const char* from, std::string_view in, bool& ok) {
    ok = false;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    // The second call, without input, writes whatever bytes return a stateful encoding to its
    // initial shift state.
    ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) &&
         iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return ok ? out : std::string(in);
}

// Builds the tables at the first use, once even when several threads arrive together: the flag is
// tested again under the lock, because another thread may have finished while this one waited.
// InitCodePage runs with the lock held, so it must not call any routine that comes back here; the
// mutex is not recursive.
void EnsureReady() {
    if (state.ready.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(state.readying);
    if (!state.ready.load(std::memory_order_relaxed)) InitCodePage();
}

} // namespace

// Rebuilds all tables for the locale in force. The order matters: the case locale and kind come
// first, byteUpper is derived from them, the source tables and asciiPlain from byteUpper, and
// ready is set last. A direct call takes no lock, so no other thread may be using these routines
// meanwhile.
void InitCodePage() {
    if (state.ownCaseLocale && state.caseLocale) freelocale(state.caseLocale);
    state.ownCaseLocale = false;
    state.caseLocale = uselocale(static_cast<locale_t>(nullptr));
    // LC_GLOBAL_LOCALE is a special handle that the functions ending in _l do not accept, so a
    // real copy of the global locale is made.
    if (state.caseLocale == LC_GLOBAL_LOCALE) {
        state.caseLocale = duplocale(LC_GLOBAL_LOCALE);
        state.ownCaseLocale = true;
    }
    std::string codeset = nl_langinfo_l(CODESET, state.caseLocale);
    // These are the names of a plain ASCII codeset, which is treated as UTF-8 below.
    bool plainC = codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset.empty();
    if (plainC) {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            // Only LC_CTYPE is taken from the named locale. The other categories, and with them
            // the collation in CompareText, are those of the C locale.
            locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (l) {
                if (state.ownCaseLocale) freelocale(state.caseLocale);
                state.caseLocale = l;
                state.ownCaseLocale = true;
                break;
            }
        }
        codeset = "UTF-8";
    }
    state.name = codeset;
    if (codeset == "UTF-8" || codeset == "utf8") {
        state.kind = Kind::Utf8;
    } else if (MB_CUR_MAX == 1) {
        state.kind = Kind::SingleByte;
    } else {
        state.kind = Kind::MultiByte;
    }

    // Each byte starts as its own upper case, so bytes that the steps below skip or cannot map
    // stay unchanged.
    for (int b = 0; b < 256; ++b)
        state.byteUpper[b] = static_cast<unsigned char>(b);
    state.held.reset();
    if (state.kind == Kind::SingleByte) {
        for (int b = 0; b < 256; ++b) {
            wint_t wc = btowc(b);
            if (wc == WEOF) continue;
            wint_t wu = towupper_l(wc, state.caseLocale);
            int back = wctob(wu);
            // An upper case outside the set leaves the byte as it was: in ISO-8859-1 the byte FF
            // is U+00FF, whose upper case U+0178 has no byte there.
            if (back != EOF) state.byteUpper[b] = static_cast<unsigned char>(back);
            bool ok = false;
            char one = static_cast<char>(b);
            std::string u = Iconv("UTF-8", codeset.c_str(), std::string_view(&one, 1), ok);
            state.byteToUtf8[b] = ok ? u : std::string("\xEF\xBF\xBD");
            char32_t cp = 0;
            const auto* p = reinterpret_cast<const unsigned char*>(u.data());
            if (ok && !u.empty()) {
                // ASCII is tested apart because DecodeUtf8 gives 0 for it. The other branch
                // requires that one sequence fills the whole result, so that exactly one code
                // point is recorded.
                if (p[0] < 0x80 && u.size() == 1)
                    state.held.set(p[0]);
                else if (DecodeUtf8(p, u.size(), cp) == int(u.size()) && cp < 0x10000)
                    state.held.set(cp);
            }
        }
    } else {
        for (int b = 0; b < 128; ++b)
            state.byteUpper[b] = static_cast<unsigned char>(SameLengthUpper(char32_t(b)));
    }
    // Turns byteUpper round: for each upper-case byte, how many bytes lead to it and the first
    // two, lowest first. With plain ASCII casing, "A" has count 2 and the forms "A" and "a", while
    // "a" has count 0.
    state.sourceCount.fill(0);
    for (int b = 0; b < (state.kind == Kind::SingleByte ? 256 : 128); ++b) {
        unsigned char u = state.byteUpper[b];
        if (state.sourceCount[u] < 2)
            state.sourceForms[u][state.sourceCount[u]] = static_cast<unsigned char>(b);
        if (state.sourceCount[u] < 255) ++state.sourceCount[u];
    }
    state.asciiPlain = true;
    for (int b = 0; b < 128; ++b) {
        // A Turkish UTF-8 locale fails this test: "i" has the two-byte upper case U+0130, so
        // SameLengthUpper leaves it as "i" instead of "I". UpperCaseInto then has to go through
        // the table rather than its eight-byte path.
        int plain = (b >= 'a' && b <= 'z') ? b - 32 : b;
        if (state.byteUpper[b] != plain) state.asciiPlain = false;
    }
    state.upper2.clear();
    // The table belongs to the former locale; emptying it and clearing its flag makes Upper3 build
    // it anew.
    state.upper3.clear();
    state.upper3Built.store(false, std::memory_order_release);
    if (state.kind == Kind::Utf8) {
        // 16 bits are enough for each entry, since an upper case of the same two-byte length is
        // below 0x800.
        state.upper2.resize(0x800 - 0x80);
        for (char32_t cp = 0x80; cp < 0x800; ++cp)
            state.upper2[cp - 0x80] = static_cast<char16_t>(SameLengthUpper(cp));
    }
    // The release store makes everything written above visible to a thread that reads ready as
    // true in EnsureReady.
    state.ready.store(true, std::memory_order_release);
}

namespace {

// The three-byte table is built at its first use: most runs never meet such a character, and
// building it is most of a short run's start-up.
char16_t Upper3(char32_t cp) {
    if (!state.upper3Built.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(state.upper3Building);
        // Tested again under the lock, as another worker may have built the table while this one
        // waited. The flag is set only after the last entry, so a reader that skips the lock sees
        // the table complete.
        if (state.upper3.empty()) {
            state.upper3.resize(0x10000);
            for (char32_t c = 0; c < 0x10000; ++c)
                state.upper3[c] = (c >= 0xD800 && c <= 0xDFFF)
                                      ? static_cast<char16_t>(c)
                                      : static_cast<char16_t>(SameLengthUpper(c));
        }
        state.upper3Built.store(true, std::memory_order_release);
    }
    return state.upper3[cp];
}

} // namespace

bool CodePageIsUtf8() {
    EnsureReady();
    return state.kind == Kind::Utf8;
}

bool CodePageIsSingleByte() {
    EnsureReady();
    return state.kind == Kind::SingleByte;
}

// Each step writes as many bytes as it reads, at the same offset, and reads them before it writes;
// that is why dst may equal src.
void UpperCaseInto(const char* src, std::size_t n, char* dst) {
    EnsureReady();
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    auto* d = reinterpret_cast<unsigned char*>(dst);
    const auto& table = state.byteUpper;
    if (state.kind == Kind::SingleByte) {
        for (std::size_t i = 0; i < n; ++i)
            d[i] = table[s[i]];
        return;
    }
    if (state.kind == Kind::MultiByte) {
        std::mbstate_t mb{};
        std::size_t i = 0;
        while (i < n) {
            wchar_t wc = 0;
            std::size_t len = mbrtowc(&wc, src + i, n - i, &mb);
            // mbrtowc returns 0 for a zero byte, which still takes up one byte of the text.
            if (len == 0) len = 1;
            if (len == static_cast<std::size_t>(-1) || len == static_cast<std::size_t>(-2)) {
                // After an invalid or cut-off character the conversion state is unspecified, so it
                // is reset; one byte is copied and reading resumes at the next.
                mb = std::mbstate_t{};
                d[i] = s[i];
                ++i;
                continue;
            }
            std::memmove(d + i, s + i, len);
            wint_t wu = towupper_l(static_cast<wint_t>(wc), state.caseLocale);
            if (wu != static_cast<wint_t>(wc)) {
                char buf[MB_LEN_MAX];
                std::mbstate_t out{};
                std::size_t ulen = wcrtomb(buf, static_cast<wchar_t>(wu), &out);
                // The lower-case bytes already stand in d, so an upper case of another length, or
                // one that cannot be encoded, needs no further step.
                if (ulen == len) std::memcpy(d + i, buf, len);
            }
            i += len;
        }
        return;
    }
    // UTF-8.
    std::size_t i = 0;
    while (i < n) {
        if (state.asciiPlain) {
            // Whole words of ASCII, the common case, eight bytes at a time: with every high bit
            // clear no byte's sum carries into the next, so the sums mark 'a' to 'z' exactly.
            while (i + 8 <= n) {
                std::uint64_t a;
                std::memcpy(&a, s + i, 8);
                if (a & HighBits) break;
                // Adding 0x1F takes a byte to 0x80 or more exactly from "a" (0x61) on, and adding
                // 0x05 does so from 0x7B, the byte after "z". The largest sum is 0x7F + 0x1F =
                // 0x9E, so no byte overflows.
                std::uint64_t atLeastA = a + Ones * (0x80 - 'a');
                std::uint64_t aboveZ = a + Ones * (0x80 - 'z' - 1);
                // The high bit left in each lower-case byte moves from 0x80 to 0x20, the bit that
                // sets "a" (0x61) apart from "A" (0x41); the XOR clears it there and leaves the
                // other bytes alone.
                a ^= ((atLeastA & ~aboveZ) & HighBits) >> 2;
                std::memcpy(d + i, &a, 8);
                i += 8;
            }
            if (i >= n) break;
        }
        // One character is handled here: a byte of the tail shorter than eight, a character in a
        // word that is not all ASCII, or any character when asciiPlain is false. The loop then
        // tries whole words again.
        unsigned char c = s[i];
        if (c < 0x80) {
            d[i] = table[c];
            ++i;
            continue;
        }
        char32_t cp = 0;
        int len = DecodeUtf8(s + i, n - i, cp);
        // Only one byte is passed over, so a valid character right after a broken one is still
        // recognised.
        if (len == 0) {
            d[i] = c;
            ++i;
            continue;
        }
        char32_t u = len == 2   ? char32_t(state.upper2[cp - 0x80])
                     : len == 3 ? char32_t(Upper3(cp))
                                : SameLengthUpper(cp);
        if (u == cp) {
            std::memmove(d + i, s + i, static_cast<std::size_t>(len));
        } else {
            EncodeUtf8(u, d + i);
        }
        i += static_cast<std::size_t>(len);
    }
}

Text UpperCase(const Text& text) {
    Text out(text.size(), '\0');
    UpperCaseInto(text.data(), text.size(), out.data());
    return out;
}

// The pointer leads into the shared state: a later InitCodePage changes the bytes behind it.
const unsigned char* ByteUpperTable() {
    EnsureReady();
    return state.byteUpper.data();
}

// Only as many forms as the returned count are meaningful, at most two; when the count is above
// two, the table itself has to be searched for the others.
int ByteUpperSources(unsigned char upper, unsigned char forms[2]) {
    EnsureReady();
    forms[0] = state.sourceForms[upper][0];
    forms[1] = state.sourceForms[upper][1];
    return state.sourceCount[upper];
}

bool MayStartInsideCharacter(unsigned char firstByte) {
    EnsureReady();
    switch (state.kind) {
    case Kind::SingleByte:
        return false;
    case Kind::Utf8:
        return IsContinuation(firstByte);
    default:
        // In other multi-byte sets a later byte of a character may have the value of an ASCII
        // byte, so no first byte rules it out.
        return true;
    }
}

bool InsideCharacter(const char* text, std::size_t size, std::size_t pos) {
    EnsureReady();
    // The start and the end of the text are always boundaries.
    if (pos == 0 || pos >= size) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    if (state.kind == Kind::SingleByte) return false;
    if (state.kind == Kind::Utf8) {
        if (!IsContinuation(s[pos])) return false;
        // A lead byte is always where a character starts, so looking back is enough.
        for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
            std::size_t lead = pos - back;
            // At most three bytes back are looked at, since a UTF-8 character has no more than
            // three continuation bytes.
            if (IsContinuation(s[lead])) continue;
            char32_t cp = 0;
            int len = DecodeUtf8(s + lead, size - lead, cp);
            // The sequence must be valid and reach past pos. In C3 A9 with pos 1, the lead is at 0
            // and 0 + 2 > 1, so pos is inside; a stray A9 after an ASCII letter is not.
            return len > 0 && lead + static_cast<std::size_t>(len) > pos;
        }
        return false;
    }
    // Other multi-byte sets cannot be read backwards: walk from the start.
    std::mbstate_t mb{};
    std::size_t i = 0;
    while (i < pos) {
        // All the remaining bytes are offered, not only those before pos, so that a character
        // lying across pos is read whole.
        std::size_t len = mbrtowc(nullptr, text + i, size - i, &mb);
        if (len == 0 || len == static_cast<std::size_t>(-1) ||
            len == static_cast<std::size_t>(-2)) {
            // Bytes that form no character count as one-byte characters, as in UpperCaseInto, and
            // the walk starts afresh after them.
            mb = std::mbstate_t{};
            len = 1;
        }
        if (i + len > pos) return true;
        i += len;
    }
    return false;
}

int CompareText(const Text& a, const Text& b) {
    // UpperCase also makes sure that the state is ready before caseLocale is read below.
    Text ua = UpperCase(a);
    Text ub = UpperCase(b);
    return strcoll_l(ua.c_str(), ub.c_str(), state.caseLocale);
}

Text SystemText(std::string_view utf8) {
    EnsureReady();
    if (state.kind == Kind::Utf8) return Text(utf8);
    bool ok = false;
    return Iconv(state.name.c_str(), "UTF-8", utf8, ok);
}

std::string CodePageToUtf8(const Text& text) {
    EnsureReady();
    if (state.kind == Kind::Utf8) return text;
    if (state.kind == Kind::SingleByte) {
        std::string out;
        // Two bytes for each byte is a first estimate; the string grows if characters need three.
        out.reserve(text.size() * 2);
        for (unsigned char c : text)
            out += c < 0x80 ? std::string(1, static_cast<char>(c)) : state.byteToUtf8[c];
        return out;
    }
    bool ok = false;
    std::string out = Iconv("UTF-8", state.name.c_str(), text, ok);
    return ok ? out : text;
}

bool CodePageHolds(char32_t cp) {
    EnsureReady();
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    switch (state.kind) {
    case Kind::Utf8:
        return true;
    case Kind::SingleByte:
        // The range test comes first because held has only 0x10000 bits and test throws beyond
        // them.
        return cp < 0x10000 && state.held.test(cp);
    default: {
        char buf[MB_LEN_MAX];
        std::mbstate_t mb{};
        // wcrtomb encodes by the current locale and fails for a character that the locale's set
        // does not have.
        return wcrtomb(buf, static_cast<wchar_t>(cp), &mb) != static_cast<std::size_t>(-1);
    }
    }
}

// Converts as far as iconv will go, puts "?" for the character it stopped at, and resumes after
// it. Unlike Iconv, it grows its buffer, because a transliteration can be longer than the
// character it replaces.
Text Utf8ToCodePage(std::string_view utf8) {
    EnsureReady();
    if (state.kind == Kind::Utf8) return Text(utf8);
    iconv_t cd = iconv_open((state.name + "//TRANSLIT").c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return Text(utf8);
    Text out(utf8.size() + 16, '\0');
    std::size_t done = 0;
    // Converts (or, with no input, ends the output in the initial shift state) into the free
    // part of out; false on a failure other than a full buffer.
    auto convert = [&](char** src, std::size_t* srcLeft) {
        for (;;) {
            if (out.size() - done < 16) out.resize(out.size() * 2 + 16);
            char* dst = out.data() + done;
            std::size_t dstLeft = out.size() - done;
            const std::size_t r = iconv(cd, src, srcLeft, &dst, &dstLeft);
            // errno is saved at once, before the resizing below can change it.
            const int failure = errno;
            done = out.size() - dstLeft;
            if (r != static_cast<std::size_t>(-1)) return true;
            // E2BIG means only that the buffer is full: iconv has already moved src and srcLeft
            // past what it converted, so the next round goes on from there with more room.
            if (failure != E2BIG) return false;
            out.resize(out.size() * 2 + 16);
        }
    };
    char* src = const_cast<char*>(utf8.data());
    std::size_t srcLeft = utf8.size();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    // A character with no transliteration becomes "?" and the rest goes on, so that what a
    // character becomes never depends on the text around it.
    while (srcLeft > 0 && !convert(&src, &srcLeft)) {
        // iconv leaves src at the character it could not convert, so the bytes still left give its
        // position.
        const std::size_t at = utf8.size() - srcLeft;
        char32_t cp = 0;
        int len = s[at] < 0x80 ? 1 : DecodeUtf8(s + at, srcLeft, cp);
        // A malformed or cut-off sequence is skipped one byte at a time, with a "?" for each byte
        // that iconv refuses.
        if (len <= 0) len = 1;
        // Returns a stateful encoding to its initial shift state, so that the "?" put in by hand
        // is not read as part of a shifted sequence.
        convert(nullptr, nullptr);
        if (done == out.size()) out.resize(out.size() * 2 + 16);
        out[done++] = '?';
        src += len;
        srcLeft -= std::size_t(len);
    }
    convert(nullptr, nullptr);
    iconv_close(cd);
    // Cuts off the unused rest of the buffer; done counts the bytes really written.
    out.resize(done);
    return out;
}

} // namespace strovix
