// Replace-all, containment and the run's pairs: the cases the callers rely on, and the fast
// routines checked against the plain reference over generated inputs.
#include <random>

#include "Paths.h"
#include "Reference.h"
#include "ReplaceAll.h"
#include "Replacement.h"
#include "RunOptions.h"
#include "Searcher.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;

// The reference's replace-all under the engine's name for the matching.
Text RefReplaceAll(const Text& subject, const Text& pattern, const Text& replacement,
                   MatchCase mc) {
    return reference::ReplaceAll(subject, pattern, replacement,
                                 mc == MatchCase::Ignore ? reference::Case::Ignore
                                                         : reference::Case::Respect);
}

struct ReplaceCase {
    const char* name;
    Text subject, pattern, replacement;
    MatchCase mc;
    Text expected;
};

TEST(ReplaceAll, CasesTheCallersRelyOn) {
    LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    const ReplaceCase cases[] = {
        {"no overlap, left to right", "aaa", "aa", "b", MatchCase::Respect, "ba"},
        {"replacement not searched again", "aa", "a", "aa", MatchCase::Respect, "aaaa"},
        {"ignore case", "Hello HELLO hello", "hello", "x", MatchCase::Ignore, "x x x"},
        {"respect case", "Hello HELLO hello", "hello", "x", MatchCase::Respect, "Hello HELLO x"},
        {"rest keeps its case", "ABC", "b", "x", MatchCase::Ignore, "AxC"},
        {"replacement keeps its case", "abc", "B", "Xy", MatchCase::Ignore, "aXyc"},
        {"empty pattern", "abc", "", "x", MatchCase::Ignore, "abc"},
        {"empty subject", "", "a", "x", MatchCase::Respect, ""},
        {"zero byte stops the search", "a\0a"s, "a", "b", MatchCase::Respect, "b\0a"s},
        {"zero byte first", "\0aa"s, "a", "b", MatchCase::Ignore, "\0aa"s},
        {"pattern counts up to its zero", "abab", "a\0zz"s, "x", MatchCase::Respect, "xbxb"},
        {"pattern beginning with zero", "abc", "\0a"s, "x", MatchCase::Respect, "abc"},
        {"line breaks", "x\r\n\r\ny", "\r\n\r\n", "", MatchCase::Ignore, "xy"},
        {"three breaks keep one", "x\r\n\r\n\r\ny", "\r\n\r\n", "", MatchCase::Ignore, "x\r\ny"},
        {"four breaks go", "x\r\n\r\n\r\n\r\ny", "\r\n\r\n", "", MatchCase::Ignore, "xy"},
        {"to the empty text", "abcabc", "abc", "", MatchCase::Respect, ""},
        {"Cyrillic ignoring case", "Привет ПРИВЕТ привет", "привет", "ok", MatchCase::Ignore,
         "ok ok ok"},
        {"Cyrillic respecting case", "Привет ПРИВЕТ привет", "привет", "ok", MatchCase::Respect,
         "Привет ПРИВЕТ ok"},
        {"Greek and accented Latin", "Ωμέγα ÉTÉ été", "ωμέγα", "w", MatchCase::Ignore, "w ÉTÉ été"},
        // "ж" is D0 B6: a pattern of its second byte must not match inside it.
        {"no match inside a character", "ж\xB6", "\xB6", "!", MatchCase::Respect, "ж!"},
        {"invalid bytes match as bytes", "\xFF\xFE\xFF", "\xff", "x", MatchCase::Ignore, "x\xFEx"},
        // Dotless i upper-cases to a one-byte I: a change of length, so it stays.
        {"upper case of another length", "ı", "I", "x", MatchCase::Ignore, "ı"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAll(c.subject, c.pattern, c.replacement, c.mc), c.expected) << c.name;
        EXPECT_EQ(RefReplaceAll(c.subject, c.pattern, c.replacement, c.mc), c.expected)
            << "reference: " << c.name;
    }
}

TEST(ReplaceAll, CyrillicInCp1251) {
    LocaleScope locale("ru_RU.CP1251");
    STROVIX_REQUIRE_LOCALE(locale);
    // "Привет ПРИВЕТ" in CP1251, and the lower-case pattern "привет".
    const Text subject = "\xCF\xF0\xE8\xE2\xE5\xF2 \xCF\xD0\xC8\xC2\xC5\xD2 abc";
    const Text pattern = "\xEF\xF0\xE8\xE2\xE5\xF2";
    EXPECT_EQ(ReplaceAll(subject, pattern, "x", MatchCase::Ignore), "x x abc");
    EXPECT_EQ(ReplaceAll(subject, pattern, "x", MatchCase::Respect), subject);
    EXPECT_TRUE(ContainsText(subject, "\xD0\xC8\xC2")); // "РИВ"
    // Every byte is one character: the second byte of a UTF-8 pair matches on its own here.
    EXPECT_EQ(ReplaceAll("\xD0\xB6", "\xB6", "!", MatchCase::Respect), "\xD0!");
}

TEST(ContainsText, FollowsReplaceAll) {
    LocaleScope locale("ru_RU.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    struct Row {
        const char* name;
        Text text, pattern;
        bool expected;
    } rows[] = {
        {"plain", "xxABCxx", "abc", true},
        {"Cyrillic other case", "ЁЛКА", "ёлка", true},
        {"empty pattern", "abc", "", false},
        {"empty text", "", "a", false},
        {"text beginning with zero", "\0abc"s, "a", false},
        {"pattern beginning with zero", "abc", "\0a"s, false},
        {"after the zero byte", "ab\0cd"s, "cd", false},
        {"spaces count", "a b", " b", true},
        {"inside a character", "ж", "\xB6", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ContainsText(r.text, r.pattern), r.expected) << r.name;
        EXPECT_EQ(reference::Contains(r.text, r.pattern), r.expected) << "reference: " << r.name;
    }
}

// The window's two ticks, read once into the run's options, choose the pair and the matching.
TEST(RunOptions, ReverseTurnsThePairAndMatchCaseChoosesTheMatching) {
    LocaleScope locale("C.UTF-8");
    struct Row {
        const char* name;
        bool matchCase, reverse;
        Text from, to, subject, expected;
    } rows[] = {
        {"case ignored", false, false, "a", "b", "Ab", "bb"},
        {"case respected", true, false, "a", "b", "Ab", "Ab"},
        {"reverse", false, true, "a", "b", "ab", "aa"},
        {"reverse, an empty to-text becomes the pattern", false, true, "a", "", "ab", "ab"},
        {"reverse with case respected", true, true, "x", "B", "bB", "bx"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeWindow w;
        w.matchCase = r.matchCase;
        w.reverse = r.reverse;
        w.from = r.from;
        w.to = r.to;
        const RunOptions options = ReadRunOptions(w, TableFields(), RunKind::Content);
        ASSERT_EQ(options.replacement.pairs.size(), 1u);
        EXPECT_FALSE(options.replacement.onlyWhereContained);
        EXPECT_EQ(ApplyReplacement(r.subject, options.replacement), r.expected);
        // A full path's separators are a pair of the run like any other.
        EXPECT_EQ(EntryPath("/d", "/a//b/c", options.separators),
                  r.reverse ? "/a/b/c" : "//a////b//c");
    }
}

// Fragments that make the interesting shapes likely: case pairs, multi-byte characters and
// their lone bytes, zero bytes and line breaks.
Text RandomText(std::mt19937& rng, int maxPieces) {
    static const char* const pieces[] = {"a",        "A",
                                         "b",        "B",
                                         "ab",       "aa",
                                         "ж",        "Ж",
                                         "ё",        "Ё",
                                         "\xD0",     "\xB6",
                                         "\x96",     "é",
                                         "É",        "ß",
                                         "ı",        "I",
                                         "i",        "\r\n",
                                         "\r",       "\n",
                                         " ",        "€",
                                         "\xE2\x82", "\xF0\x9F\x98\x80",
                                         "\xFF"};
    return RandomPieces(rng, pieces, maxPieces);
}

void Differential(const char* localeName, unsigned seed) {
    LocaleScope locale(localeName);
    STROVIX_REQUIRE_LOCALE(locale);
    std::mt19937 rng(seed);
    for (int i = 0; i < 20000; ++i) {
        Text subject = RandomText(rng, 24);
        Text pattern = RandomText(rng, 3);
        Text replacement = RandomText(rng, 2);
        for (MatchCase mc : {MatchCase::Ignore, MatchCase::Respect}) {
            bool ignore = mc == MatchCase::Ignore;
            ASSERT_EQ(ReplaceAll(subject, pattern, replacement, mc),
                      RefReplaceAll(subject, pattern, replacement, mc))
                << localeName << " case " << i << (ignore ? " ignoring" : " respecting");
        }
        ASSERT_EQ(ContainsText(subject, pattern), reference::Contains(subject, pattern))
            << localeName << " case " << i;
        // The forms that keep the subject: the same result, and "changed" exactly when it
        // differs, also for a chain whose second pair undoes the first.
        for (MatchCase mc : {MatchCase::Ignore, MatchCase::Respect}) {
            const Text expected = RefReplaceAll(subject, pattern, replacement, mc);
            Text out = "untouched";
            bool differs = true;
            const bool occurred =
                ReplaceAllInto(subject, pattern, replacement, mc, out, nullptr, &differs);
            ASSERT_EQ(occurred ? out : subject, expected) << localeName << " case " << i;
            if (!occurred) {
                ASSERT_EQ(out, "untouched") << i;
            }
            ASSERT_EQ(occurred && differs, expected != subject) << localeName << " case " << i;
            const Replacement there{{{pattern, replacement}, {replacement, pattern}}, mc, false};
            const Applied applied = ApplyReplacementInto(subject, there, out);
            const Text chained = ApplyReplacement(subject, there);
            ASSERT_EQ(applied.occurred ? out : subject, chained) << localeName << " case " << i;
            ASSERT_EQ(applied.changed, chained != subject) << localeName << " case " << i;
        }
        FoldedText folded(subject);
        ASSERT_EQ(folded.Contains(pattern), reference::Contains(subject, pattern)) << i;
        ASSERT_EQ(folded.ReplaceAll(pattern, replacement, MatchCase::Ignore),
                  RefReplaceAll(subject, pattern, replacement, MatchCase::Ignore))
            << i;
    }
}

TEST(ReplaceAll, MatchesReferenceOnGeneratedInputs) {
    Differential("C.UTF-8", 1);
    Differential("ru_RU.UTF-8", 2);
    Differential("ru_RU.CP1251", 3);
}

// Subjects long enough that the search of a pattern's two rarest bytes runs 64 places at a time
// (with AVX2 where the processor has it, and without), blocks and the tail after them.
TEST(ReplaceAll, LongerSubjectsWithAndWithoutAvx2) {
    for (const bool without : {false, true}) {
        const bool avx2 = SearchPairsWithoutAvx2(without);
        if (without && !avx2) continue;
        for (const char* localeName : {"C.UTF-8", "ru_RU.CP1251"}) {
            LocaleScope locale(localeName);
            STROVIX_REQUIRE_LOCALE(locale);
            std::mt19937 rng(11);
            for (int i = 0; i < 3000; ++i) {
                const Text subject = RandomText(rng, 160);
                const Text pattern = RandomText(rng, 3);
                for (MatchCase mc : {MatchCase::Ignore, MatchCase::Respect})
                    ASSERT_EQ(ReplaceAll(subject, pattern, "<>", mc),
                              RefReplaceAll(subject, pattern, "<>", mc))
                        << localeName << " case " << i << (without ? " without AVX2" : "");
            }
        }
    }
    SearchPairsWithoutAvx2(false);
}

// Case respected, the search stops at the pattern's rarest byte; where that byte is everywhere
// it hands over to a linear search, which must keep the zero-byte rule and find what is left.
TEST(ReplaceAll, ExactSearchAmongManyAnchorBytes) {
    LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    Text many;
    for (int i = 0; i < 3000; ++i)
        many += "aaaaaaab";
    const struct {
        const char* name;
        Text subject;
    } cases[] = {
        {"occurrence at the end", many + "aaaaaaaa"},
        {"occurrences early and late", "aaaaaaaa" + many + "aaaaaaaaa" + many + "aaaaaaaa"},
        {"occurrence after a zero byte", many + "\0aaaaaaaa"s},
        {"zero byte inside an occurrence", many + "aaaa\0aaaa"s + many},
        {"none", many},
    };
    for (const auto& c : cases)
        for (const Text pattern : {"aaaaaaaa", "ab", "aaaaaaab"}) {
            ASSERT_EQ(ReplaceAll(c.subject, pattern, "<>", MatchCase::Respect),
                      RefReplaceAll(c.subject, pattern, "<>", MatchCase::Respect))
                << c.name << ", " << pattern;
        }
}

// Large subjects are searched through a sliding window: occurrences and multi-byte characters
// that straddle its edges must come out as in the reference.
TEST(ReplaceAll, LargeSubjectAcrossWindowEdges) {
    LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    std::mt19937 rng(7);
    Text subject;
    while (subject.size() < 1'300'000)
        subject += RandomText(rng, 40);
    for (const Text pattern : {"жЖ", "aB", "\xB6", "ё\r\n", "€"}) {
        Text expected = RefReplaceAll(subject, pattern, "<>", MatchCase::Ignore);
        ASSERT_EQ(ReplaceAll(subject, pattern, "<>", MatchCase::Ignore), expected) << pattern;
        ASSERT_EQ(ReplaceAll(subject, pattern, "<longer replacement>", MatchCase::Respect),
                  RefReplaceAll(subject, pattern, "<longer replacement>", MatchCase::Respect))
            << pattern;
    }
}

} // namespace
} // namespace strovix::test
