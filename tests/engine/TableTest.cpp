// The table file format and line access, including our choices for lines without "=" and for
// zero bytes.
#include <random>

#include "FileError.h"
#include "RunOptions.h"
#include "RunRename.h"
#include "Support.h"
#include "Table.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;

// The count stands apart from the entries because blank lines raise it without yielding an entry:
// the entries after them move up, and the test expects empty pairs for what is left.
struct TableCase {
    const char* name;
    Text contents;
    std::int32_t count;
    std::vector<std::pair<Text, Text>> entries; // entries 1.. as read; later ones must be empty
};

TEST(ParseTable, FileFormat) {
    // The count is the number of CR LF breaks plus one: "a=b\r\nc=d\r\n" holds two, so it gives 3
    // with an empty third entry, and without the final break it gives 2.
    const TableCase cases[] = {
        {"two lines, final break", "a=b\r\nc=d\r\n", 3, {{"a", "b"}, {"c", "d"}, {"", ""}}},
        {"two lines, no final break", "a=b\r\nc=d", 2, {{"a", "b"}, {"c", "d"}}},
        {"single line", "x=y", 1, {{"x", "y"}}},
        {"blank lines skipped but counted",
         "\r\n  \t\r\na=b\r\n\r\nc=d\r\n \r\n",
         7,
         {{"a", "b"}, {"c", "d"}, {"", ""}, {"", ""}, {"", ""}, {"", ""}}},
        {"blank first line", "\r\na=b", 2, {{"a", "b"}, {"", ""}}},
        {"split at the first =", "a=b=c\r\nd==e", 2, {{"a", "b=c"}, {"d", "=e"}}},
        {"trimmed ends, inner spaces kept",
         " \ttwo words\t = to  text \t",
         1,
         {{"two words", "to  text"}}},
        {"no-break space is not trimmed",
         "\xA0"
         "a\xA0=b",
         1,
         {{"\xA0"
           "a\xA0",
           "b"}}},
        {"empty to-text first", "x=\r\na=b", 2, {{"x", ""}, {"a", "b"}}},
        {"empty from-text first", "=y\r\na=b", 2, {{"", "y"}, {"a", "b"}}},
        {"only =", "a=b\r\n = \r\nc=d", 3, {{"a", "b"}, {"", ""}, {"c", "d"}}},
        {"empty file", "", 1, {{"", ""}}},
        {"one blank line", "  ", 1, {{"", ""}}},
        {"blank lines only", "\r\n\r\n", 3, {{"", ""}, {"", ""}, {"", ""}}},
        {"LF alone is one line", "a=b\nc=d\n", 1, {{"a", "b\nc=d"}}},
        {"CR alone is one line", "a=b\rc=d", 1, {{"a", "b\rc=d"}}},
        // Our choice: a line without "=" is an empty entry in its place.
        {"line without =", "a=b\r\nnoequals\r\nc=d", 3, {{"a", "b"}, {"", ""}, {"c", "d"}}},
        {"line without = and no = after", "noequals", 1, {{"", ""}}},
        // Our choice: zero bytes are ordinary bytes, so no later line is lost.
        {"zero byte inside a side", "a\0b=c\r\nd=e"s, 2, {{"a\0b"s, "c"}, {"d", "e"}}},
        {"zero bytes at the ends are trimmed", "\0a=b\0\r\nc=d"s, 2, {{"a", "b"}, {"c", "d"}}},
    };
    for (const auto& c : cases) {
        TableFields t = ParseTable(c.contents);
        EXPECT_EQ(t.TableCount, c.count) << c.name;
        auto pairs = SplitTable(t);
        // Fatal, because pairs is indexed up to TableCount in the loop below.
        ASSERT_EQ(pairs.size(), std::size_t(t.TableCount)) << c.name;
        for (std::int32_t j = 1; j <= t.TableCount; ++j) {
            // j counts from 1 and entries from 0; a row that lists fewer entries than its count
            // expects an empty pair for each one left.
            std::pair<Text, Text> expected =
                std::size_t(j) <= c.entries.size() ? c.entries[j - 1] : std::pair<Text, Text>{};
            EXPECT_EQ(TableLine(t.TableFrom, j), expected.first) << c.name << " from " << j;
            EXPECT_EQ(TableLine(t.TableTo, j), expected.second) << c.name << " to " << j;
            EXPECT_EQ(pairs[j - 1], expected) << c.name << " split " << j;
        }
        // The lists are stored without trailing breaks, so the last entries of a table can lie
        // past the end of a list; reading them must still give the empty text, as the loop above
        // checked.
        EXPECT_FALSE(t.TableFrom.ends_with("\r\n")) << c.name;
        EXPECT_FALSE(t.TableTo.ends_with("\r\n")) << c.name;
    }
}

TEST(ParseTable, ListsAsStored) {
    TableFields t = ParseTable("a=b\r\nc=d\r\n");
    EXPECT_EQ(t.TableFrom, "a\r\nc");
    EXPECT_EQ(t.TableTo, "b\r\nd");
    // An empty text keeps its line at the start of a list; trailing empty texts are cut.
    t = ParseTable("=y\r\na=\r\n");
    EXPECT_EQ(t.TableFrom, "\r\na");
    EXPECT_EQ(t.TableTo, "y");
    t = ParseTable("\r\n\r\n");
    // Two breaks make three entries, yet nothing is stored: the lists alone cannot tell how many
    // entries a table has, so TableCount has to go with them.
    EXPECT_EQ(t.TableFrom, "");
    EXPECT_EQ(t.TableTo, "");
}

TEST(TableLine, Lines) {
    const Text list = "one\r\n\r\nthree\rx\nx";
    struct Row {
        std::int32_t n;
        Text expected;
    } rows[] = {{-1, ""}, {0, ""}, {1, "one"}, {2, ""}, {3, "three\rx\nx"}, {4, ""}, {100, ""}};
    for (const auto& r : rows)
        EXPECT_EQ(TableLine(list, r.n), r.expected) << r.n;
}

// SplitTable is what the runs use instead of TableLine: they must agree on any lists.
TEST(SplitTable, AgreesWithTableLine) {
    // A fixed seed, so that the round printed on a failure leads back to the same contents.
    std::mt19937 rng(11);
    // CR and LF are also offered apart, so that lone ones turn up as text and neighbours can still
    // join into a break.
    const char* pieces[] = {"a", "=", "\r\n", "\r", "\n", " ", "\t", "b", "\xA0"};
    for (int i = 0; i < 3000; ++i) {
        Text contents;
        for (int n = int(rng() % 20); n > 0; --n)
            contents += pieces[rng() % std::size(pieces)];
        // Added as a char: a zero byte inside one of the C string pieces would end that piece
        // instead of being appended.
        if (rng() % 5 == 0) contents += '\0';
        TableFields t = ParseTable(contents);
        auto pairs = SplitTable(t);
        for (std::int32_t j = 1; j <= t.TableCount; ++j) {
            ASSERT_EQ(pairs[j - 1].first, TableLine(t.TableFrom, j)) << i;
            ASSERT_EQ(pairs[j - 1].second, TableLine(t.TableTo, j)) << i;
        }
    }
}

TEST(LoadTable, ReadsThePathEveryTime) {
    TempDir dir;
    const Text path = dir / "t.txt";
    PutFile(path, "a=b\r\nc=d\r\n");
    EXPECT_EQ(LoadTable(path).TableCount, 3);
    EXPECT_EQ(LoadTable(path).TableFrom, "a\r\nc") << "loading twice gives the same fields";
    // The same path with new contents: fields kept from the earlier load would show here as
    // "a\r\nc" and a count of 3.
    PutFile(path, "x=y");
    const TableFields t = LoadTable(path);
    EXPECT_EQ(t.TableFrom, "x");
    EXPECT_EQ(t.TableTo, "y");
    EXPECT_EQ(t.TableCount, 1);
    // An empty path, a missing file and a folder do not raise; they load as an empty file does,
    // with one empty entry.
    for (Text missing : {Text(), dir / "missing.txt", dir.Path()}) {
        SCOPED_TRACE(missing);
        const TableFields none = LoadTable(missing);
        EXPECT_EQ(none.TableCount, 1);
        EXPECT_EQ(none.TableFrom, "");
    }
}

// Fault: a table written by a Linux editor (LF) was read as one entry, whose to-text was the
// rest of the table, and a Windows editor's byte order mark became part of the first from-text.
TEST(LoadTable, TablesAsEditorsWriteThem) {
    // LF breaks lines only in contents without a CR: "a=b\nc\r\nd=e" splits at its CR LF alone,
    // and "a=b\rc\nd=e" not at all. The byte order mark is dropped only at the very start, and
    // only in the UTF-8 rows.
    const struct {
        const char* name;
        const char* locale;
        Text contents;
        std::int32_t count;
        std::vector<std::pair<Text, Text>> entries;
    } rows[] = {
        {"LF", "C.UTF-8", "x=y\nc=d\n", 3, {{"x", "y"}, {"c", "d"}}},
        {"LF, no final break, blank lines",
         "C.UTF-8",
         "\nx=y\n\n c = d ",
         4,
         {{"x", "y"}, {"c", "d"}}},
        {"CR LF with a lone LF inside: the CR LF rule",
         "C.UTF-8",
         "a=b\nc\r\nd=e",
         2,
         {{"a", "b\nc"}, {"d", "e"}}},
        {"a lone CR makes it a CR table", "C.UTF-8", "a=b\rc\nd=e", 1, {{"a", "b\rc\nd=e"}}},
        {"BOM, CR LF", "C.UTF-8", "\xEF\xBB\xBFx=y\r\nc=d", 2, {{"x", "y"}, {"c", "d"}}},
        {"BOM, LF", "C.UTF-8", "\xEF\xBB\xBFx=y\nc=d", 2, {{"x", "y"}, {"c", "d"}}},
        {"BOM only", "C.UTF-8", "\xEF\xBB\xBF", 1, {}},
        {"a BOM inside is text",
         "C.UTF-8",
         "a=b\n\xEF\xBB\xBFx=y",
         2,
         {{"a", "b"}, {"\xEF\xBB\xBFx", "y"}}},
        {"no BOM in a single-byte code page",
         "ru_RU.CP1251",
         "\xEF\xBB\xBFx=y\nc=d",
         2,
         {{"\xEF\xBB\xBFx", "y"}, {"c", "d"}}},
    };
    TempDir dir;
    const Text path = dir / "t.txt";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the load, because the same three leading bytes are a mark in one locale and
        // text in the other.
        LocaleScope locale(row.locale);
        STROVIX_REQUIRE_LOCALE(locale);
        PutFile(path, row.contents);
        const TableFields t = LoadTable(path);
        EXPECT_EQ(t.TableCount, row.count);
        const auto pairs = SplitTable(t);
        for (std::int32_t j = 1; j <= t.TableCount; ++j) {
            const auto expected =
                std::size_t(j) <= row.entries.size() ? row.entries[j - 1] : std::pair<Text, Text>{};
            EXPECT_EQ(pairs[j - 1], expected) << "entry " << j;
        }
    }
}

// The run stores what it loaded in the window's fields: a load that fails leaves them as they
// were.
TEST(LoadTable, UnreadableFileRaisesAndTheRunKeepsTheFields) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    PutFile(dir / "t.txt", "a=b");
    ::chmod((dir / "t.txt").c_str(), 0);
    // The result tells the outcomes apart: 0 when the load raised and the fields stayed, 1 when it
    // raised but they changed, 2 when nothing was raised.
    int rc = InChild([&] {
        FakeWindow w;
        // Both this table and the file hold one entry, so it is the from-text that tells the old
        // fields from newly loaded ones.
        w.table = ParseTable("old=table");
        w.tablePath = dir / "t.txt";
        try {
            RunRename(w);
        } catch (const FileError&) {
            return w.table.TableFrom == "old" && w.table.TableCount == 1 ? 0 : 1;
        }
        return 2;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
} // namespace strovix::test
