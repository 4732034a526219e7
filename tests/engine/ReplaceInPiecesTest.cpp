// Replace-all over a text read piece by piece, and the content run's use of it for large files:
// the result must be what the whole-text routines give, whatever the piece edges cut.
#include <functional>
#include <random>
#include <sys/stat.h>

#include "FileRoutines.h"
#include "ReplaceAll.h"
#include "ReplacePieces.h"
#include "RunReplace.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;

// Collects what the sink receives and checks that each occurrence is the text's own bytes.
struct CollectSink : ReplaceSink {
    Text out, read;
    std::size_t replaced = 0;
    void Keep(std::string_view bytes) override {
        out += bytes;
        read += bytes;
    }
    void Replace(std::string_view occurrence, const Text& replacement) override {
        out += replacement;
        read += occurrence;
        ++replaced;
    }
};

// The subject delivered from `at` on in deliveries shorter than asked for, as a pipe or a slow
// file might give them.
std::function<std::size_t(char*, std::size_t)> Delivered(const Text& subject, std::size_t delivery,
                                                         std::size_t& at) {
    return [&subject, delivery, &at](char* into, std::size_t n) {
        n = std::min({n, delivery, subject.size() - at});
        subject.copy(into, n, at);
        at += n;
        return n;
    };
}

Text InPieces(const Text& subject, const Text& pattern, const Text& replacement, MatchCase mc,
              std::size_t piece, std::size_t delivery) {
    std::size_t at = 0;
    const auto read = Delivered(subject, delivery, at);
    CollectSink sink;
    ReplaceAllPieces(read, pattern, replacement, mc, sink, piece);
    EXPECT_EQ(sink.read, subject) << "the pieces must be the text's own bytes, in order";
    return sink.out;
}

// Words and the shapes that piece edges can cut: multi-byte characters whole and in part (with
// case pairs of two, three and four bytes: ж, fullwidth а, Deseret; ᵹ, whose upper case has
// another first byte), zero bytes, invalid bytes.
Text Generated(std::mt19937& rng, std::size_t pieces) {
    static const char* const parts[] = {
        "ab", "AB", "aB", "x",    " ",    "\r\n", "ж",
        "Ж",  "ё",  "Ё",  "\xD0", "\xB6", "€",    "\xE2\x82",
        "ß",  "é",  "É",  "\xFF", "q1",   "Q1",   "\xF0\x9F\x98\x80"};
    Text t;
    for (std::size_t n = rng() % (pieces + 1); n > 0; --n) {
        std::size_t k = rng() % (std::size(parts) + 1);
        t += k == std::size(parts) ? Text(1, '\0') : Text(parts[k]);
    }
    return t;
}

TEST(ReplaceAllPieces, MatchesTheWholeTextRoutine) {
    const Text patterns[] = {"ab",           "b",    "жж",   "Ж",    "\xB6",  "ё\r\n",    "€",
                             "q1a",          "é",    "x ab", "\xD0", "a\0b"s, "\xEF\xBC", "x\xEF",
                             "\xF0\x90\x90", "ａｂ", "\xEA"};
    for (const char* localeName : {"C.UTF-8", "ru_RU.UTF-8", "ru_RU.CP1251"}) {
        LocaleScope locale(localeName);
        STROVIX_REQUIRE_LOCALE(locale);
        ASSERT_TRUE(CanReplaceInPieces());
        std::mt19937 rng(11);
        for (int i = 0; i < 1500; ++i) {
            const Text subject = Generated(rng, 60);
            const Text pattern = i % 3 ? patterns[i % std::size(patterns)] : Generated(rng, 2);
            const Text replacement = Generated(rng, 2);
            const std::size_t piece = 1 + rng() % 9;
            const std::size_t delivery = 1 + rng() % 12;
            for (MatchCase mc : {MatchCase::Ignore, MatchCase::Respect}) {
                ASSERT_EQ(InPieces(subject, pattern, replacement, mc, piece, delivery),
                          ReplaceAll(subject, pattern, replacement, mc))
                    << localeName << " case " << i << " piece " << piece;
            }
        }
    }
}

// Containment piece by piece, as the tree search reads a large file: what the whole text gives,
// however the pieces fall, reading no further than the first occurrence.
TEST(ReplaceAllPieces, ContainmentMatchesTheWholeText) {
    const Text patterns[] = {"ab",    "b",        "жж",           "Ж",    "\xB6",
                             "ё\r\n", "€",        "q1a",          "é",    "x ab",
                             "\xD0",  "\xEF\xBC", "\xF0\x90\x90", "ａｂ", "\xEA"};
    for (const char* localeName : {"C.UTF-8", "ru_RU.UTF-8", "ru_RU.CP1251"}) {
        LocaleScope locale(localeName);
        STROVIX_REQUIRE_LOCALE(locale);
        std::mt19937 rng(12);
        Text buffer;
        for (int i = 0; i < 3000; ++i) {
            const Text subject = Generated(rng, 60);
            const Text pattern = i % 3 ? patterns[i % std::size(patterns)] : Generated(rng, 2);
            const std::size_t piece = 1 + rng() % 9;
            const std::size_t delivery = 1 + rng() % 12;
            for (MatchCase mc : {MatchCase::Ignore, MatchCase::Respect}) {
                const Text copy = SearchCopy(pattern, mc);
                std::size_t at = 0;
                const auto read = Delivered(subject, delivery, at);
                const bool whole = ContainsSearchCopy(subject, copy, mc);
                ASSERT_EQ(ContainsInPieces(read, copy, mc, buffer, piece), whole)
                    << localeName << " case " << i << " piece " << piece;
                if (whole) {
                    const std::size_t found =
                        ReplaceAll(subject, pattern, Text(1, '\x01'), mc).find('\x01');
                    EXPECT_LE(at, found + copy.size() + 3 + piece + delivery)
                        << "read on past the first occurrence, case " << i;
                }
            }
        }
    }
}

TEST(ReplaceAllPieces, EdgesOfTheText) {
    LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    struct Row {
        const char* name;
        Text subject, pattern;
    } rows[] = {
        {"empty text", "", "a"},
        {"empty pattern", "abc", ""},
        {"occurrence at the very end", "xxab", "AB"},
        {"occurrence is the text", "ab", "ab"},
        {"zero byte ends the search", "ab\0ab"s, "ab"},
        {"zero byte in the first piece only", "\0ababab"s, "ab"},
        {"character cut by every edge", "жжжжжж", "Жж"},
        // The upper case of ᵹ begins with \xEA: a lone first byte matches only in a whole ᵹ.
        {"upper case decided by the bytes after the pattern", "aᵹᵹ ᵹᵹ", "\xEA"},
    };
    for (const auto& r : rows)
        for (std::size_t piece : {1, 2, 3, 4, 5, 100})
            EXPECT_EQ(InPieces(r.subject, r.pattern, "<>", MatchCase::Ignore, piece, 100),
                      ReplaceAll(r.subject, r.pattern, "<>", MatchCase::Ignore))
                << r.name << " piece " << piece;
}

// A file large enough that the content run streams it: the outcome must be the whole-text one.
class LargeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::mt19937 rng(5);
        while (text.size() < (std::size_t(9) << 20))
            text += rng() % 50 ? "Lorem ipsum ж dolor sit amet, \r\n" : "Needle NEEDLE needle.\r\n";
        PutFile(dir / "big.txt", text);
        window.files = {"big.txt"};
        window.directory = dir.Path();
        window.startDir = dir.Path();
    }
    TempDir dir;
    Text text;
    FakeWindow window;
    LocaleScope locale{"C.UTF-8"};
};

TEST_F(LargeFile, ReplacedAsAWholeTextWouldBe) {
    STROVIX_REQUIRE_LOCALE(locale);
    for (MatchCase mc : {MatchCase::Ignore, MatchCase::Respect}) {
        PutFile(dir / "big.txt", text);
        window.log.clear();
        window.from = "needle";
        window.to = "pin";
        window.matchCase = mc == MatchCase::Respect;
        RunReplace(window);
        EXPECT_EQ(GetFile(dir / "big.txt"), ReplaceAll(text, "needle", "pin", mc));
        EXPECT_EQ(window.LogText(), "-------------\r\nFrom \"needle\" to \"pin\":\r\n\r\n" +
                                        dir / "big.txt" + "\r\nВсего файлов:\r\n1");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.txt"});
    }
}

TEST_F(LargeFile, UnchangedByThePairIsNotWritten) {
    STROVIX_REQUIRE_LOCALE(locale);
    struct stat before, after;
    ASSERT_EQ(::stat((dir / "big.txt").c_str(), &before), 0);
    // Every occurrence is replaced by its own bytes: the text stays, so the file is not written.
    window.from = "Needle";
    window.to = "Needle";
    window.matchCase = true;
    RunReplace(window);
    ASSERT_EQ(::stat((dir / "big.txt").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(window.LogText(),
              "-------------\r\nFrom \"Needle\" to \"Needle\":\r\n\r\nВсего файлов:\r\n0");
}

TEST_F(LargeFile, ReadOnlyFileIsReportedAndKept) {
    STROVIX_REQUIRE_LOCALE(locale);
    ::chmod((dir / "big.txt").c_str(), 0444);
    window.from = "needle";
    window.to = "pin";
    RunReplace(window);
    EXPECT_EQ(GetFile(dir / "big.txt"), text);
    EXPECT_EQ(window.LogText(),
              "-------------\r\nFrom \"needle\" to \"pin\":\r\n\r\nCannot write \"" +
                  dir / "big.txt" + "\": File access denied\r\nВсего файлов:\r\n0");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.txt"});
}

} // namespace
} // namespace strovix::test
