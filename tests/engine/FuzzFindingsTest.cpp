// Cases the fuzz targets turned up (the mask ones stand in the mask table of FoldersTest), and
// the whole single-byte upper-casing table that the upper-casing target checks only by sampling.
#include <gtest/gtest.h>

#include <map>

#include "CodePage.h"
#include "ReplaceAll.h"
#include "Support.h"

namespace strovix::test {
namespace {

// Every one of the 256 byte values of CP1251 against the code page's own chart: Latin and
// Cyrillic letters fold, and so do the letters of the upper half outside а-я (ё, ў, і, ґ, є,
// ї, ј, ѕ, ђ, ѓ, љ, њ, ќ, ћ, џ); every other byte, µ among them (its upper case is not in the
// set), stays.
TEST(FuzzFindings, Cp1251UpperCasesEveryByteByItsChart) {
    LocaleScope locale("ru_RU.CP1251");
    STROVIX_REQUIRE_LOCALE(locale);
    std::map<int, int> upper = {{0x83, 0x81}, {0x90, 0x80}, {0x9A, 0x8A}, {0x9C, 0x8C},
                                {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1},
                                {0xB3, 0xB2}, {0xB4, 0xA5}, {0xB8, 0xA8}, {0xBA, 0xAA},
                                {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF}};
    for (int b = 'a'; b <= 'z'; ++b)
        upper[b] = b - 32;
    for (int b = 0xE0; b <= 0xFF; ++b)
        upper[b] = b - 32;
    Text all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const Text got = UpperCase(all);
    ASSERT_EQ(got.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        const int want = upper.count(b) ? upper[b] : b;
        EXPECT_EQ(static_cast<unsigned char>(got[static_cast<std::size_t>(b)]), want)
            << "byte 0x" << std::hex << b;
    }
}

// The C library's UTF-8 decoder takes F4 90 B8 B8 (past U+10FFFF) for one character; for the
// engine these are four bytes that are no character, so a pattern of the continuation byte
// B8 is found in them, as anywhere outside a valid character.
TEST(FuzzFindings, BytesPastTheLastCodePointAreNoCharacter) {
    LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    const Text subject = "\xF4\x90\xB8\xB8 \xED\xA0\x84\xB8";
    EXPECT_TRUE(ContainsText(subject, "\xB8"));
    EXPECT_EQ(ReplaceAll(subject, "\xB8", "b", MatchCase::Ignore), "\xF4\x90"
                                                                   "bb \xED\xA0\x84"
                                                                   "b");
    // Inside a valid character the same byte does not count.
    EXPECT_FALSE(ContainsText("\xD1\xB8", "\xB8"));
}

// A pattern that ends inside a character (a lone UTF-8 lead byte) matches the first byte of
// a character when case is respected, but not once both texts are upper-cased (я, D1 8F,
// becomes Я, D0 AF). Containment, which ignores case, then says no although the
// case-respecting replace-all replaces: the content run's table mode, which tests containment
// before each entry, leaves such an entry unapplied.
TEST(FuzzFindings, PartialCharacterPatternIsFoundOnlyWhenCaseIsRespected) {
    LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    const Text subject = "\xD1\x8F\x01";
    EXPECT_FALSE(ContainsText(subject, "\xD1"));
    EXPECT_EQ(ReplaceAll(subject, "\xD1", "x", MatchCase::Ignore), subject);
    EXPECT_EQ(ReplaceAll(subject, "\xD1", "x", MatchCase::Respect), "x\x8F\x01");
}

} // namespace
} // namespace strovix::test
