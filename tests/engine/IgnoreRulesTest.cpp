// git's wildmatch, as the ignore rules use it, against the plain reference that tries every way
// a pattern could match, over generated patterns and paths: the shortcuts the matcher takes
// (a star that stops at the text's end, at a slash, at the next plain byte) lose no match.
// The rules themselves are held against git in tests/cli/IgnoreTest.cpp.
#include <gtest/gtest.h>

#include <random>

#include "IgnoreRules.h"
#include "Reference.h"

namespace strovix {
namespace {

Text Drawn(std::mt19937& random, const std::vector<Text>& pieces, int most) {
    Text text;
    const int n = std::uniform_int_distribution<int>(0, most)(random);
    for (int i = 0; i < n; ++i)
        text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    return text;
}

TEST(WildMatch, AgreesWithTheReferenceOnGeneratedPatterns) {
    const std::vector<Text> patternPieces{"a", "b", "/", "*", "**", "?", "\\", "\\*", "/**/", "ab"};
    const std::vector<Text> textPieces{"a", "b", "/", "*", "\\", "ab/"};
    std::mt19937 random(33);
    std::size_t matched = 0;
    for (int i = 0; i < 500000; ++i) {
        const Text pattern = Drawn(random, patternPieces, 6), text = Drawn(random, textPieces, 8);
        const bool expected = reference::WildMatch(pattern, text);
        ASSERT_EQ(WildMatch(pattern, text), expected) << "pattern " << pattern << " text " << text;
        matched += expected;
    }
    // The drawing gives both answers often.
    EXPECT_GT(matched, 10000u);
    EXPECT_LT(matched, 490000u);
}

} // namespace
} // namespace strovix
