// Typed text into the code page: what each character becomes, and which characters the code page
// holds, in the single-byte sets of Russian users.
#include <climits>
#include <cuchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodePage.h"
#include "Support.h"

namespace strovix {
namespace {

using test::LocaleScope;

struct Typed {
    const char* name;
    const char* locale;
    std::string utf8;
    std::string bytes;
};

TEST(Conversion, EachCharacterBecomesItsTransliterationOrAQuestionMark) {
    const std::vector<Typed> rows = {
        {"accent dropped", "ru_RU.CP1251", "café", "cafe"},
        {"fraction spelled out", "ru_RU.CP1251", "x½y", "x 1/2 y"},
        {"arrow", "ru_RU.CP1251", "→", "->"},
        {"none: question mark", "ru_RU.CP1251", "日", "?"},
        // Guards the fault where one character without a transliteration made every other
        // character of the text a question mark too.
        {"one without does not spoil the rest", "ru_RU.CP1251", "café日x½", "cafe?x 1/2 "},
        {"typography the set holds", "ru_RU.CP1251", "«Ё№—»", "\xAB\xA8\xB9\x97\xBB"},
        {"Cyrillic", "ru_RU.CP1251", "При", "\xCF\xF0\xE8"},
        {"beyond the first plane", "ru_RU.CP1251", "a\xF0\x9F\x98\x80z", "a?z"},
        {"quotes", "ru_RU.KOI8-R", "«Ё»", "<<\xB3>>"},
        {"number sign", "ru_RU.KOI8-R", "№1", "No1"},
        {"dash", "ru_RU.KOI8-R", "а—б", "\xC1--\xC2"},
        {"UTF-8 keeps everything", "C.UTF-8", "café½→日", "café½→日"},
    };
    for (const Typed& row : rows) {
        SCOPED_TRACE(row.name);
        LocaleScope locale(row.locale);
        STROVIX_REQUIRE_LOCALE(locale);
        EXPECT_EQ(Utf8ToCodePage(row.utf8), row.bytes);
    }
}

// What the boxes show after typing rests on this: a character is held exactly when its
// conversion gives it back, so every other character changes on screen.
TEST(Conversion, HeldExactlyWhenTheRoundTripGivesItBack) {
    // Each code point of the first plane in UTF-8, by the C library while in UTF-8.
    std::vector<std::string> utf8Of(0x10000);
    {
        LocaleScope utf8("C.UTF-8");
        STROVIX_REQUIRE_LOCALE(utf8);
        for (char32_t cp = 0; cp < 0x10000; ++cp) {
            char buf[MB_LEN_MAX];
            std::mbstate_t state{};
            const std::size_t n = std::c32rtomb(buf, cp, &state);
            if (n != static_cast<std::size_t>(-1)) utf8Of[cp].assign(buf, n);
        }
    }
    for (const char* name : {"ru_RU.CP1251", "ru_RU.KOI8-R"}) {
        SCOPED_TRACE(name);
        LocaleScope locale(name);
        STROVIX_REQUIRE_LOCALE(locale);
        int held = 0;
        for (char32_t cp = 0; cp < 0x10000; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                EXPECT_FALSE(CodePageHolds(cp));
                continue;
            }
            const std::string& utf8 = utf8Of[cp];
            const bool back = CodePageToUtf8(Utf8ToCodePage(utf8)) == utf8;
            ASSERT_EQ(CodePageHolds(cp), back) << "U+" << std::hex << unsigned(cp);
            held += back;
        }
        EXPECT_FALSE(CodePageHolds(0x1F600));
        // Every character of the set and nothing else.
        EXPECT_GE(held, 250);
        EXPECT_LE(held, 256);
    }
    LocaleScope utf8("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(utf8);
    EXPECT_TRUE(CodePageHolds(0x65E5));
    EXPECT_TRUE(CodePageHolds(0x1F600));
    EXPECT_FALSE(CodePageHolds(0xD800));
}

} // namespace
} // namespace strovix
