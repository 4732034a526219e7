// One file's replacement: every content case both ways, whole and in pieces of a few bytes, with
// the same outcome; and computing apart from writing, as a dry run and a read-ahead use it.
#include <sys/stat.h>

#include "FileReplace.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;

struct ContentCase {
    const char* id; // the test's name
    Text before;
    std::vector<Pair> pairs;
    MatchCase mc;
    bool onlyWhereContained;
    Text after;
    std::size_t replacements;
};

std::ostream& operator<<(std::ostream& out, const ContentCase& c) {
    return out << c.id;
}

constexpr MatchCase Ignore = MatchCase::Ignore;
constexpr MatchCase Respect = MatchCase::Respect;

const ContentCase contentCases[] = {
    {"IgnoringCase", "hello world HELLO", {{"hello", "bye"}}, Ignore, false, "bye world bye", 2},
    {"RespectingCase",
     "hello world HELLO",
     {{"hello", "bye"}},
     Respect,
     false,
     "bye world HELLO",
     1},
    {"NoOccurrence", "abc", {{"x", "y"}}, Ignore, false, "abc", 0},
    {"ReplacedByItsOwnBytes",
     "Needle Needle",
     {{"Needle", "Needle"}},
     Respect,
     false,
     "Needle Needle",
     2},
    {"ReplacedByItselfInAnotherCase", "ABC", {{"abc", "abc"}}, Ignore, false, "abc", 1},
    {"ReplacementNotSearchedAgain", "aa", {{"a", "aa"}}, Respect, false, "aaaa", 2},
    {"NoOverlap", "aaa", {{"aa", "b"}}, Respect, false, "ba", 1},
    {"DoubledLineBreaks",
     "x\r\n\r\n\r\n\r\ny\r\n\r\n\r\nz",
     {{"\r\n\r\n", ""}},
     Ignore,
     false,
     "xy\r\nz",
     3},
    {"EmptiesTheFile", "abcabc", {{"abc", ""}}, Respect, false, "", 2},
    {"EmptyFile", "", {{"a", "b"}}, Ignore, false, "", 0},
    {"EmptyPattern", "abc", {{"", "x"}}, Ignore, false, "abc", 0},
    {"ZeroByteEndsTheSearch", "a\0a"s, {{"a", "b"}}, Respect, false, "b\0a"s, 1},
    {"ZeroByteFirst", "\0aa"s, {{"a", "b"}}, Ignore, false, "\0aa"s, 0},
    {"CyrillicIgnoringCase",
     "Привет ПРИВЕТ привет",
     {{"привет", "ok"}},
     Ignore,
     false,
     "ok ok ok",
     3},
    {"CharactersCutByEveryEdge", "жжжжжж", {{"Жж", "x"}}, Ignore, false, "xxx", 3},
    {"NoMatchInsideACharacter", "ж\xB6", {{"\xB6", "!"}}, Respect, false, "ж!", 1},
    {"LeadByteFoundWhenCaseIsRespected",
     "\xD1\x8F\x01",
     {{"\xD1", "x"}},
     Respect,
     false,
     "x\x8F\x01",
     1},
    {"TableChains", "a", {{"a", "b"}, {"b", "c"}}, Ignore, true, "c", 2},
    {"TableCancelsOut", "a", {{"a", "b"}, {"b", "a"}}, Ignore, true, "a", 2},
    {"TableEmptyEntry", "abc", {{"", ""}, {"b", "x"}}, Ignore, true, "axc", 1},
    // Containment ignores case and so does not see a pattern that ends inside a character.
    {"TableSkipsWhatContainmentMisses",
     "\xD1\x8F\x01",
     {{"\xD1", "x"}},
     Respect,
     true,
     "\xD1\x8F\x01",
     0},
    {"PairsWithoutContainment",
     "\xD1\x8F\x01",
     {{"\xD1", "x"}, {"x", "yy"}},
     Respect,
     false,
     "yy\x8F\x01",
     2},
};

// Whole (the default), and in pieces from the first byte on, a few bytes at a time.
const Pieces pieceChoices[] = {Pieces(), {0, 1}, {0, 2}, {0, 3}, {0, 5}, {0, 64}};

class ContentCases : public ::testing::TestWithParam<ContentCase> {
  protected:
    TempDir dir;
    LocaleScope locale{"C.UTF-8"};
};

TEST_P(ContentCases, WholeAndInPiecesAlike) {
    STROVIX_REQUIRE_LOCALE(locale);
    const ContentCase& c = GetParam();
    const Replacement replacement{c.pairs, c.mc, c.onlyWhereContained};
    const Text path = dir / "f.txt";
    for (const Pieces& pieces : pieceChoices) {
        SCOPED_TRACE(pieces.from == 0 ? "pieces of " + std::to_string(pieces.size) : "whole");
        PutFile(path, c.before);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const FileOutcome outcome = ReplaceInFile(PathAt(path), replacement, pieces);
        EXPECT_EQ(GetFile(path), c.after);
        EXPECT_EQ(outcome.changed, c.after != c.before);
        EXPECT_EQ(outcome.replacements, c.replacements);
        EXPECT_EQ(outcome.newSize, c.after.size());
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, !outcome.changed) << "written only when changed";
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"}) << "no stray file";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentCases, ::testing::ValuesIn(contentCases),
                         [](const auto& info) { return std::string(info.param.id); });

struct SplitFixture : ::testing::Test {
    TempDir dir;
    LocaleScope locale{"C.UTF-8"};
    const Replacement replacement{{{"needle", "pin"}}, MatchCase::Ignore, false};
    const Text before = "a needle, a NEEDLE";
    const Text after = "a pin, a pin";
};

// A dry run learns what would change and writes nothing, not even a hidden new file.
TEST_F(SplitFixture, ComputingAloneWritesNothing) {
    STROVIX_REQUIRE_LOCALE(locale);
    const Text path = dir / "f.txt";
    for (const Pieces& pieces : {Pieces(), Pieces{0, 4}}) {
        SCOPED_TRACE(pieces.from == 0 ? "in pieces" : "whole");
        PutFile(path, before);
        FileReplacement file(PathAt(path), replacement, pieces);
        const FileOutcome outcome = file.Compute(Writing::None);
        EXPECT_TRUE(outcome.changed);
        EXPECT_EQ(outcome.replacements, 2u);
        EXPECT_EQ(outcome.newSize, after.size());
        EXPECT_EQ(file.InPieces(), pieces.from == 0);
        EXPECT_EQ(file.NewText(), file.InPieces() ? Text() : after);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"});
        EXPECT_EQ(GetFile(path), before);
    }
}

// Computing prepares the new text where nobody sees it; only Commit puts it in the file's place,
// and a replacement dropped before Commit leaves the file and its folder as they were.
TEST_F(SplitFixture, CommitAloneChangesTheFile) {
    STROVIX_REQUIRE_LOCALE(locale);
    const Text path = dir / "f.txt";
    for (const Pieces& pieces : {Pieces(), Pieces{0, 4}}) {
        SCOPED_TRACE(pieces.from == 0 ? "in pieces" : "whole");
        PutFile(path, before);
        {
            FileReplacement dropped(PathAt(path), replacement, pieces);
            ASSERT_TRUE(dropped.Compute().changed);
            EXPECT_EQ(GetFile(path), before);
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"});
        EXPECT_EQ(GetFile(path), before);

        FileReplacement file(PathAt(path), replacement, pieces);
        ASSERT_TRUE(file.Compute().changed);
        EXPECT_EQ(GetFile(path), before);
        file.Commit();
        EXPECT_EQ(GetFile(path), after);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f.txt"});
    }
}

} // namespace
} // namespace strovix::test
