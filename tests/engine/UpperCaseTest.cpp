// Upper-casing by the code page: the word-at-a-time path for ASCII against a character-by-
// character reference.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodePage.h"
#include "Support.h"

namespace strovix {
namespace {

using test::LocaleScope;

// Guards the fast ASCII path: every byte value at every offset within a word, and words cut by
// a non-ASCII character, must fold exactly as each character folds on its own.
TEST(UpperCase, WordPathMatchesCharacterByCharacter) {
    LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    // Characters of up to four bytes; a text shorter than a word never takes the fast path.
    const std::vector<std::string> alphabet = {"a",
                                               "z",
                                               "A",
                                               "Z",
                                               "`",
                                               "{",
                                               "@",
                                               "[",
                                               "m",
                                               "0",
                                               " ",
                                               "\x7f",
                                               std::string(1, '\0'),
                                               "\xD0\xB6" /* zhe */,
                                               "\xC3\xA9" /* e acute */,
                                               "\xE2\x82\xAC" /* euro */,
                                               "\xF0\x9F\x98\x80",
                                               "\xFF" /* invalid */};
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text, expected;
        const int length = static_cast<int>(random() % 40);
        for (int k = 0; k < length; ++k) {
            // Mostly ASCII, so that long runs of it reach the word path at every alignment.
            const std::string& c = random() % 8 ? alphabet[random() % 13] : alphabet[random() % 18];
            text += c;
            expected += UpperCase(c);
        }
        const std::string offset(random() % 8, 'q');
        EXPECT_EQ(UpperCase(offset + text), UpperCase(offset) + expected) << round;
    }
    // Every byte value below 128 once, in word-sized runs.
    std::string ascii;
    for (int b = 0; b < 128; ++b)
        ascii += static_cast<char>(b);
    std::string expected;
    for (char c : ascii)
        expected += UpperCase(std::string(1, c));
    EXPECT_EQ(UpperCase(ascii), expected);
    EXPECT_EQ(UpperCase("hello, world! abcxyz ABCXYZ `{"), "HELLO, WORLD! ABCXYZ ABCXYZ `{");
}

} // namespace
} // namespace strovix
