// Table mode through the automaton: the cases where one pass could go wrong (chains, entries
// that overlap or share ends, occurrences inside a character or past a zero byte), then the
// whole against the plain entry-by-entry loop over generated tables and texts.
#include <random>

#include "PatternSet.h"
#include "Reference.h"
#include "ReplaceAll.h"
#include "Replacement.h"
#include "RunOptions.h"
#include "Support.h"
#include "TableChain.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;
using Pairs = std::vector<std::pair<Text, Text>>;

// The plain loop: each entry in order, applied when the text as the entries before it left it
// contains the entry's pattern. On the naive reference routines, or, where those would take
// too long, on the engine's single containment test and replace-all (held against the
// reference in their own suite).
Text PlainLoop(const Text& text, const Pairs& pairs, bool reverse, MatchCase mc,
               std::vector<std::size_t>* applied, bool naive = true) {
    Text current = text;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Reverse swaps the two sides of a pair but not the order of the pairs. With {a, b}, {b,
        // c} reversed, "c" passes the first entry, which looks for "b", and the second makes it
        // "b"; running the entries backwards would give "a".
        const Text& pattern = reverse ? pairs[i].second : pairs[i].first;
        const Text& replacement = reverse ? pairs[i].first : pairs[i].second;
        // Neither test is given `mc`: containment ignores case even when the replacement respects
        // it.
        if (!(naive ? reference::Contains(current, pattern) : ContainsText(current, pattern)))
            continue;
        // Noted before the replacement and whatever it does: "abc" on "ABC" with case respected
        // counts as applied though the text stays as it was.
        if (applied) applied->push_back(i);
        current = naive ? reference::ReplaceAll(current, pattern, replacement,
                                                mc == MatchCase::Ignore ? reference::Case::Ignore
                                                                        : reference::Case::Respect)
                        : ReplaceAll(current, pattern, replacement, mc);
    }
    return current;
}

// A content run's table-mode replacement, with or without the automaton.
Replacement TableMode(const Pairs& pairs, bool reverse, MatchCase mc, bool automaton) {
    Replacement r;
    r.matchCase = mc;
    // Selects table mode: an entry is applied only where the text, as it stands by then, contains
    // its pattern.
    r.onlyWhereContained = true;
    for (const auto& [from, to] : pairs)
        r.pairs.push_back(OrientedPair(from, to, reverse));
    // Comes last, once the pairs and the case mode are in place, because it prepares the
    // containment test for the replacement as filled in here.
    PrepareContainment(r, automaton);
    // Makes sure the way asked for is the way tested; otherwise a comparison of the two could run
    // the same code twice and still pass.
    EXPECT_EQ(r.containment != nullptr, automaton);
    return r;
}

// One expected text serves three ways of computing it: the automaton, the search per entry and the
// plain loop.
struct ChainCase {
    const char* name;
    const char* locale;
    Pairs pairs;
    bool reverse;
    MatchCase mc;
    Text text, expected;
};

TEST(TableChain, KeepsTheChainExact) {
    const MatchCase ignore = MatchCase::Ignore, respect = MatchCase::Respect;
    // Three of the traces. "abcc" with zbc, bc, c: the first is absent, then "a2c", then "a23".
    // "axa" with x, aaa, ba: "aaaa", then "ba" because the leftmost "aaa" is taken, then "c";
    // taking the rightmost would leave "ab". "ca\0a" with a, bb, cc: "cbb", "cc", "d" before the
    // zero byte, while the "a" behind it stays.
    const ChainCase cases[] = {
        {"entries chain in table order",
         "C.UTF-8",
         {{"a", "b"}, {"b", "c"}},
         false,
         ignore,
         "xa",
         "xc"},
        {"an earlier entry is not looked for again",
         "C.UTF-8",
         {{"b", "c"}, {"a", "b"}},
         false,
         ignore,
         "a",
         "b"},
        {"reverse runs the entries in order too",
         "C.UTF-8",
         {{"a", "b"}, {"b", "c"}},
         true,
         ignore,
         "c",
         "b"},
        {"replacements that cancel out",
         "C.UTF-8",
         {{"a", "b"}, {"b", "a"}},
         false,
         ignore,
         "a",
         "a"},
        {"a text that a change empties",
         "C.UTF-8",
         {{"abc", ""}, {"x", "y"}},
         false,
         ignore,
         "abc",
         ""},
        {"a suffix of another entry, ending at the same byte",
         "C.UTF-8",
         {{"zbc", "1"}, {"bc", "2"}, {"c", "3"}},
         false,
         ignore,
         "abcc",
         "a23"},
        {"an entry the change made appear",
         "C.UTF-8",
         {{"a", "xy"}, {"yz", "!"}},
         false,
         ignore,
         "az",
         "x!"},
        {"an entry the change removed",
         "C.UTF-8",
         {{"ab", "c"}, {"b", "!"}},
         false,
         ignore,
         "ab",
         "c"},
        {"changes that touch make an occurrence across both",
         "C.UTF-8",
         {{"x", "ab"}, {"bab", "!"}},
         false,
         ignore,
         "xx",
         "a!"},
        {"a change that removes the bytes between two halves joins them",
         "C.UTF-8",
         {{"-", ""}, {"aa", "b"}},
         false,
         ignore,
         "a-a a",
         "b a"},
        {"occurrences that overlap around a change, taken left to right",
         "C.UTF-8",
         {{"x", "aa"}, {"aaa", "b"}, {"ba", "c"}},
         false,
         ignore,
         "axa",
         "c"},
        {"a change that breaks an occurrence found before it",
         "C.UTF-8",
         {{"bc", "x"}, {"abcd", "!"}, {"ax", "?"}},
         false,
         ignore,
         "abcd",
         "?d"},
        {"a zero byte that a change brings hides what follows it",
         "C.UTF-8",
         {{"a", "\0"s}, {"c", "d"}, {"b", "e"}},
         false,
         ignore,
         "cab",
         "d\0b"s},
        {"the first zero byte moves with the changes before it",
         "C.UTF-8",
         {{"ab", ""}, {"cd", "!"}, {"d", "?"}},
         false,
         ignore,
         "abcdab\0cd"s,
         "!\0cd"s},
        {"a change right before the first zero byte",
         "C.UTF-8",
         {{"a", "bb"}, {"bb", "c"}, {"cc", "d"}},
         false,
         ignore,
         "ca\0a"s,
         "d\0a"s},
        {"duplicates apply once each, in order",
         "C.UTF-8",
         {{"a", "ab"}, {"a", "ab"}},
         false,
         ignore,
         "a",
         "abb"},
        {"contained but not replaced when case is respected",
         "C.UTF-8",
         {{"abc", "x"}, {"B", "y"}},
         false,
         respect,
         "ABC",
         "AyC"},
        {"empty patterns change nothing",
         "C.UTF-8",
         {{"", "x"}, {"a", ""}},
         true,
         ignore,
         "a",
         "a"},
        {"nothing past the first zero byte",
         "C.UTF-8",
         {{"a", "b"}, {"c", "d"}},
         false,
         ignore,
         "c\0a"s,
         "d\0a"s},
        {"a pattern counts up to its zero byte",
         "C.UTF-8",
         {{"c\0zz"s, "d"}},
         false,
         ignore,
         "ac",
         "ad"},
        {"a continuation byte inside a character does not count",
         "C.UTF-8",
         {{"\xB6", "!"}},
         false,
         ignore,
         "\xD0\xB6",
         "\xD0\xB6"},
        {"a stray continuation byte does",
         "C.UTF-8",
         {{"\xB6", "!"}},
         false,
         ignore,
         "a\xB6",
         "a!"},
        {"a lead byte that upper-casing changes is not contained",
         "C.UTF-8",
         {{"a\xD1", "x"}},
         false,
         respect,
         "a\xD1\x91",
         "a\xD1\x91"},
        {"Cyrillic folds in UTF-8",
         "ru_RU.UTF-8",
         {{"жук", "ЁЖ"}, {"ёж", "ok"}},
         false,
         ignore,
         "ЖУК",
         "ok"},
        {"Cyrillic folds in CP1251",
         "ru_RU.CP1251",
         {{"\xE6\xF3\xEA", "\xA8"}, {"\xB8", "ok"}},
         false,
         ignore,
         "\xC6\xD3\xCA",
         "ok"},
    };
    for (const ChainCase& c : cases) {
        // The locale decides how bytes form characters and how they fold, so it is set before the
        // table is prepared and stays until the case is done.
        LocaleScope locale(c.locale);
        STROVIX_REQUIRE_LOCALE(locale);
        for (bool automaton : {true, false})
            EXPECT_EQ(ApplyReplacement(c.text, TableMode(c.pairs, c.reverse, c.mc, automaton)),
                      c.expected)
                << c.name << (automaton ? " (automaton)" : " (search per entry)");
        // The generated tests below take this loop as their yardstick, so it is itself held to the
        // results written out by hand.
        EXPECT_EQ(PlainLoop(c.text, c.pairs, c.reverse, c.mc, nullptr), c.expected) << c.name;
    }
}

TEST(TableChain, ContentRunsOfLargeTablesTakeTheAutomaton) {
    LocaleScope locale("C.UTF-8");
    FakeWindow w;
    w.replType = true;
    // The sizes on either side of the limit: one entry fewer must still search per entry, and
    // exactly AutomatonFrom entries must take the automaton.
    for (std::size_t entries : {AutomatonFrom - 1, AutomatonFrom}) {
        TableFields table;
        table.TableCount = static_cast<std::int32_t>(entries);
        // Entry k turns the number k into k + 1, so three entries read "0\r\n1\r\n2" and
        // "1\r\n2\r\n3". The line break goes before every entry but the first, which leaves no
        // empty line at the end.
        for (std::size_t k = 0; k < entries; ++k) {
            // Appended in two steps: GCC 12 warns falsely (-Wrestrict) on `"literal" + string`.
            table.TableFrom += k ? "\r\n" : "";
            table.TableFrom += std::to_string(k);
            table.TableTo += k ? "\r\n" : "";
            table.TableTo += std::to_string(k + 1);
        }
        const bool large = entries >= AutomatonFrom;
        EXPECT_EQ(ReadRunOptions(w, table, RunKind::Content).replacement.containment != nullptr, large);
        // A rename run gets no automaton at either size, however large the table.
        EXPECT_FALSE(ReadRunOptions(w, table, RunKind::Rename).replacement.containment) << "rename run";
    }
}

TEST(PatternSet, ReportsEachContainedPatternOnceFromTheGivenIndex) {
    LocaleScope locale("C.UTF-8");
    // Results are indexes into this list, so "HE" is 5 and stays apart from "he" at 0, though both
    // match the same places.
    PatternSet set({"he", "she", "his", "hers", "", "HE", "x"});
    const Text text = "ushers she";
    PatternSet::Scratch seen;
    std::vector<std::size_t> found;
    set.Contained(text, 0, seen, found);
    // "he" occurs twice in the text but is listed once, "HE" is found because case is ignored, and
    // the empty pattern at 4 is never contained.
    EXPECT_EQ(found, (std::vector<std::size_t>{0, 1, 3, 5}));
    // The same scratch and result list are used again: marks left by the first call must not hide
    // 3 and 5, and the old results must be replaced, not added to.
    set.Contained(text, 2, seen, found);
    EXPECT_EQ(found, (std::vector<std::size_t>{3, 5}));
    // An empty text must still clear the list, which holds 3 and 5 from the call before.
    set.Contained("", 0, seen, found);
    EXPECT_TRUE(found.empty());
}

// Short pieces from a small alphabet, so that entries overlap, share prefixes and suffixes,
// occur often and chain; multi-byte characters, their lone bytes and zero bytes among them.
Text Pieces(std::mt19937& rng, int most) {
    // Lone bytes can join up across pieces: "\xD0" followed by "\xB6" is the same two bytes as "ж"
    // in UTF-8, so an occurrence may begin or end inside a character.
    static const char* const pieces[] = {
        "a",    "A", "b", "B",        "ab",   "ж", "Ж",    "ё", "\xD0", "\xB6",
        "\x96", "é", "É", "\xE2\x82", "\xFF", " ", "\r\n", "ı", "I",    "\xF0\x9F\x98\x80"};
    return RandomPieces(rng, pieces, most);
}

void Differential(const char* localeName, unsigned seed, int rounds) {
    LocaleScope locale(localeName);
    STROVIX_REQUIRE_LOCALE(locale);
    // The fixed seed gives the same tables and texts on the next run, so the round and text named
    // in a failure can be found again.
    std::mt19937 rng(seed);
    // Shared by all rounds on purpose: the tables differ in size, and marks left from an earlier
    // one would show up as a wrong result.
    PatternSet::Scratch seen;
    for (int r = 0; r < rounds; ++r) {
        // At least one entry, at most 40, so the automaton is asked for here whatever size a real
        // run would need.
        Pairs pairs(std::uniform_int_distribution<std::size_t>(1, 40)(rng));
        for (auto& [from, to] : pairs) {
            from = Pieces(rng, 3);
            to = Pieces(rng, 2);
        }
        const bool reverse = rng() % 4 == 0;
        const MatchCase mc = rng() % 2 ? MatchCase::Ignore : MatchCase::Respect;
        // The same table in both forms; only this one has a containment set, which the direct call
        // below dereferences.
        const Replacement table = TableMode(pairs, reverse, mc, true);
        const Replacement perEntry = TableMode(pairs, reverse, mc, false);
        for (int t = 0; t < 10; ++t) {
            const Text text = Pieces(rng, 30);
            std::vector<std::size_t> got, want;
            std::size_t replaced = 0, wantReplaced = 0;
            // Called directly rather than through ApplyReplacement, because this form also tells
            // which entries it applied.
            const Text result =
                ApplyWhereContained(text, table, *table.containment, seen, &replaced, &got);
            ASSERT_EQ(result, PlainLoop(text, pairs, reverse, mc, &want))
                << localeName << " round " << r << " text " << t;
            // Equal texts are not enough: an entry wrongly applied may replace nothing, or be
            // undone by a later one, and only the indexes show it.
            ASSERT_EQ(got, want) << localeName << " round " << r << " text " << t;
            // The plain loop does not count replacements, so the count is checked against the
            // search per entry.
            ApplyReplacement(text, perEntry, &wantReplaced);
            ASSERT_EQ(replaced, wantReplaced) << localeName << " round " << r << " text " << t;
            // The content run's form: the result where an entry applied, "changed" exactly
            // when it differs from the text.
            for (const Replacement* way : {&table, &perEntry}) {
                // New for each way, so the second cannot pass on the result the first one left.
                Text out;
                const Applied kept = ApplyReplacementInto(text, *way, out);
                // Where no entry applied, `out` is not looked at and the text itself stands as the
                // result.
                ASSERT_EQ(kept.occurred ? out : text, result)
                    << localeName << " round " << r << " text " << t;
                // "Changed" is narrower than "occurred": {a, b}, {b, a} on "a" applies both
                // entries and ends where it began.
                ASSERT_EQ(kept.changed, result != text)
                    << localeName << " round " << r << " text " << t;
                ASSERT_EQ(kept.replacements, wantReplaced);
            }
        }
    }
}

TEST(TableChain, MatchesThePlainLoopOnGeneratedTables) {
    // Ten texts a round make 15000 comparisons here. In CP1251 the multi-byte pieces fall apart
    // into single-byte characters, so the same alphabet tests different boundaries there.
    Differential("C.UTF-8", 11, 1500);
    Differential("ru_RU.UTF-8", 12, 500);
    Differential("ru_RU.CP1251", 13, 1500);
}

// Texts longer than the automaton's dense rows reach, and tables large enough to have sparse
// nodes, with the entries drawn from the text itself so that most of them occur.
TEST(TableChain, MatchesThePlainLoopOnLargeTables) {
    LocaleScope locale("C.UTF-8");
    std::mt19937 rng(21);
    const Text letters = "abcdefghAB\xD0\xB6 ";
    // Draws bytes, not characters, so the two bytes of the Cyrillic letter turn up both together
    // and alone.
    auto word = [&](std::size_t n) {
        Text w;
        for (std::size_t i = 0; i < n; ++i)
            w += letters[rng() % letters.size()];
        return w;
    };
    PatternSet::Scratch seen;
    for (int r = 0; r < 3; ++r) {
        const Text text = word(4000);
        Pairs pairs(5000);
        for (auto& [from, to] : pairs) {
            // From 1 to 7 bytes, so no pattern is empty and the start drawn below, under
            // text.size() - n, leaves room for all n bytes.
            const std::size_t n = 1 + rng() % 7;
            from = rng() % 2 ? text.substr(rng() % (text.size() - n), n) : word(n);
            to = word(rng() % (n + 1)); // never longer, so the text cannot grow
        }
        // Not reversed, and that matters: turned round, the shorter side would become the pattern
        // and the text could grow with each entry.
        const Replacement table = TableMode(pairs, false, MatchCase::Ignore, true);
        std::vector<std::size_t> got, want;
        // The last argument of the plain loop picks the engine's own single searches, as the naive
        // routines would take too long for 5000 entries over 4000 bytes.
        ASSERT_EQ(ApplyWhereContained(text, table, *table.containment, seen, nullptr, &got),
                  PlainLoop(text, pairs, false, MatchCase::Ignore, &want, false))
            << r;
        ASSERT_EQ(got, want) << r;
    }
}

} // namespace
} // namespace strovix::test
