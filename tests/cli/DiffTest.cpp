// The unified diff against GNU diff and patch: the same text as `diff -u` where the edit is
// plain, and for any pair of texts a diff that patch applies to the old text to give the new.
#include <sys/stat.h>

#include <random>

#include "CliSupport.h"
#include "UnifiedDiff.h"

namespace strovix::test {
namespace {

using cli::DiffSide;
using cli::UnifiedDiff;

DiffSide SideOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {path, st.st_mtim};
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// What a shell command printed on standard output.
std::string Output(const std::string& command, const TempDir& dir) {
    const std::string out = dir / "command.out";
    if (std::system((command + " >" + Quoted(out) + " 2>&1").c_str()) == -1) return "<failed>";
    return GetFile(out);
}

struct Pair {
    const char* name;
    std::string before, after;
};

void PrintTo(const Pair& row, std::ostream* os) {
    *os << row.name;
}

const Pair Plain[] = {
    {"one line changed among CR LF lines", "a\r\nb\r\nc\r\nd\r\ne\r\n",
     "a\r\nb\r\nX\r\nd\r\ne\r\n"},
    {"no final line break, before and after", "one\ntwo\nthree", "one\ntwo\nTHREE"},
    {"the final line break taken away", "one\ntwo\n", "one\ntwo"},
    {"the final line break added", "one\ntwo", "one\ntwo\n"},
    {"CR LF lines, the last without a break", "x\r\ny\r\nz", "x\r\ny\r\nZ"},
    {"a lone CR inside a line", "a\rb\nc\n", "a\rB\nc\n"},
    {"from empty", "", "new\nlines\n"},
    {"to empty", "old\nlines\n", ""},
    {"two changes far apart: two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n",
     "1\nTWO\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\nTHIRTEEN\n14\n"},
    {"two changes six lines apart: one hunk", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n",
     "1\nTWO\n3\n4\n5\n6\n7\n8\nNINE\n10\n"},
    {"two changes seven lines apart: two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n",
     "1\nTWO\n3\n4\n5\n6\n7\n8\n9\nTEN\n11\n"},
    {"lines inserted at the start", "a\nb\nc\nd\ne\n", "new\na\nb\nc\nd\ne\n"},
    {"lines deleted at the end", "a\nb\nc\nd\ne\nf\n", "a\nb\nc\nd\n"},
    {"CP1251 bytes", "\xcf\xf0\xe8\xe2\xe5\xf2\r\n\xec\xe8\xf0\r\n",
     "\xcf\xf0\xe8\xe2\xe5\xf2\r\n"
     "\xcc\xc8\xd0\r\n"},
    {"zero bytes in a line", std::string("a\0b\nc\n", 6), std::string("a\0B\nc\n", 6)},
};

class PlainDiff : public ::testing::TestWithParam<Pair> {};

TEST_P(PlainDiff, AsDiffPrintsItAndPatchApplies) {
    const Pair& p = GetParam();
    TempDir dir;
    const std::string oldPath = dir / "old.txt", newPath = dir / "new.txt";
    PutFile(oldPath, p.before);
    PutFile(newPath, p.after);
    const Text ours = UnifiedDiff(p.before, p.after, SideOf(oldPath), SideOf(newPath));
    // GNU diff takes a file with a zero byte for binary unless told otherwise.
    EXPECT_EQ(ours, Output("diff -u -a " + Quoted(oldPath) + " " + Quoted(newPath), dir));

    PutFile(dir / "patch.diff", ours);
    Output("patch -s " + Quoted(oldPath) + " " + Quoted(dir / "patch.diff"), dir);
    EXPECT_EQ(GetFile(oldPath), p.after);
}

INSTANTIATE_TEST_SUITE_P(Cli, PlainDiff, ::testing::ValuesIn(Plain), RowName<Pair>);

// Names that GNU diff 3.8 writes in C quotes; unquoted, patch took a name with a newline for two
// lines and failed.
class QuotedNames : public ::testing::TestWithParam<const char*> {};

TEST_P(QuotedNames, AsDiffQuotesThemAndPatchFindsTheFile) {
    const std::string name = GetParam();
    TempDir dir;
    PutFile(dir / name, "old\n");
    PutFile(dir / "new", "new\n");
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const Text ours = UnifiedDiff("old\n", "new\n", {name, now}, {name, now});
    const std::string theirs =
        Output("cd " + Quoted(dir.Path()) + " && diff -u " + Quoted(name) + " new", dir);
    // The header's name, up to the tab before the time.
    EXPECT_EQ(ours.substr(0, ours.find('\t')), theirs.substr(0, theirs.find('\t')));
    PutFile(dir / "p.diff", ours);
    Output("cd " + Quoted(dir.Path()) + " && patch -s -p0 <p.diff", dir);
    EXPECT_EQ(GetFile(dir / name), "new\n") << ours;
}

INSTANTIATE_TEST_SUITE_P(Cli, QuotedNames,
                         ::testing::Values("plain-name.txt", "a\nb.txt", "tab\there.txt",
                                           "quote\"d.txt", "back\\slash.txt", "with space.txt",
                                           "\xd0\x96.txt",
                                           "\xff\x01"
                                           "bell.txt"));

TEST(Diff, EqualTextsGiveNothing) {
    EXPECT_EQ(UnifiedDiff("same\n", "same\n", {"a", {}}, {"a", {}}), "");
}

// Edits of texts whose lines repeat, so that an edit script can put many changes in more than one
// place: the hunks are diff's own, byte for byte, as diff slides each run of changes (down as far
// as it goes, or to where it faces a change of the other side). Without the slides a third of
// these differed.
TEST(Diff, OnRandomEditsTheHunksAreDiffsOwn) {
    std::mt19937 random(3);
    TempDir dir;
    const std::string oldPath = dir / "old", newPath = dir / "new";
    for (int round = 0; round < 150; ++round) {
        std::string before, after;
        const int lines = static_cast<int>(random() % 100);
        for (int i = 0; i < lines; ++i) {
            const std::string line(1, static_cast<char>('a' + random() % 8));
            before += line + "\n";
            // About one line in ten deleted, one in ten with a line put before it.
            const unsigned edit = random() % 10;
            if (edit == 0) continue;
            if (edit == 1) after += std::string(1, static_cast<char>('a' + random() % 8)) + "\n";
            after += line + "\n";
        }
        PutFile(oldPath, before);
        PutFile(newPath, after);
        const std::string ours = UnifiedDiff(before, after, SideOf(oldPath), SideOf(newPath));
        const std::string theirs =
            Output("diff -u " + Quoted(oldPath) + " " + Quoted(newPath), dir);
        ASSERT_EQ(ours, theirs) << ::testing::PrintToString(before) << " -> "
                                << ::testing::PrintToString(after);
    }
}

// Fault: on files of many repeated lines the diff placed a run of changes elsewhere than diff
// does (`}\n\n}\n\n\n\n\n\n` with "}\n\n" made "}\n" deleted the last blank line, diff the one
// before it; 6 of 200 such files differed): diff keeps only a few lines of the common end for
// the slides, and sets aside lines that the other side holds very often. Random repetitive files,
// some of them long, edited by a replacement as the runs make it and by random edits, against
// diff -u byte for byte.
TEST(Diff, OnRepetitiveFilesTheDiffIsDiffsOwn) {
    std::mt19937 random(30);
    TempDir dir;
    const std::string oldPath = dir / "old", newPath = dir / "new";
    static const char* const lines[] = {"}", "", "{", "x", "\tx;", "}\r"};
    int differed = 0, rounds = 0;
    for (int round = 0; round < 500; ++round, ++rounds) {
        std::string before;
        const int count =
            static_cast<int>(round % 10 == 0 ? 200 + random() % 1800 : random() % 120);
        const unsigned alphabet = 2 + random() % 5;
        for (int i = 0; i < count; ++i) {
            // Runs of one line, as blank lines and closing braces come.
            const std::string line = lines[random() % alphabet];
            for (unsigned k = random() % 4 == 0 ? 1 + random() % 6 : 1; k > 0; --k)
                before += line + "\n";
        }
        if (!before.empty() && random() % 4 == 0) before.pop_back();
        std::string after;
        if (round % 2 == 0) {
            // A replacement of one text by another, as a run makes it.
            static const std::pair<const char*, const char*> pairs[] = {{"}\n\n", "}\n"},
                                                                        {"\n\n\n", "\n\n"},
                                                                        {"x\n", "x\n\n"},
                                                                        {"{\n}", "{}"},
                                                                        {"\n", "\n\n"}};
            const auto& [from, to] = pairs[random() % 5];
            const std::string f = from;
            for (std::size_t at = 0;;) {
                const std::size_t hit = before.find(f, at);
                after += before.substr(at, hit == std::string::npos ? std::string::npos : hit - at);
                if (hit == std::string::npos) break;
                after += random() % 3 ? to : from;
                at = hit + f.size();
            }
        } else {
            // Random deletions and insertions of lines.
            for (std::size_t at = 0; at < before.size();) {
                std::size_t end = before.find('\n', at);
                end = end == std::string::npos ? before.size() : end + 1;
                const unsigned edit = random() % 8;
                if (edit == 1) after += std::string(lines[random() % alphabet]) + "\n";
                if (edit != 0) after += before.substr(at, end - at);
                at = end;
            }
        }
        if (before == after) continue;
        PutFile(oldPath, before);
        PutFile(newPath, after);
        const std::string ours = UnifiedDiff(before, after, SideOf(oldPath), SideOf(newPath));
        const std::string theirs =
            Output("diff -u -a " + Quoted(oldPath) + " " + Quoted(newPath), dir);
        if (ours != theirs) ++differed;
        EXPECT_EQ(ours, theirs) << ::testing::PrintToString(before) << " -> "
                                << ::testing::PrintToString(after);
        if (differed > 3) break;
    }
    std::printf("%d repetitive files, %d differed from diff -u\n", rounds, differed);
}

// Texts of a few short lines from a small alphabet, CR and missing final breaks among them, so
// that edits crowd, overlap and meet the ends of the files.
TEST(Diff, PatchTurnsAnyOldTextIntoTheNewOne) {
    std::mt19937 random(12);
    auto text = [&] {
        static const char* const pieces[] = {"a", "b", "c\r", "", "a b", "\xe9"};
        std::string t;
        const int lines = static_cast<int>(random() % 12);
        for (int i = 0; i < lines; ++i)
            t += std::string(pieces[random() % 6]) + "\n";
        if (!t.empty() && random() % 3 == 0) t.pop_back();
        return t;
    };
    TempDir dir;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (int round = 0; round < 300; ++round) {
        const std::string before = text(), after = text();
        SCOPED_TRACE(::testing::PrintToString(before) + " -> " + ::testing::PrintToString(after));
        const std::string path = dir / "f.txt";
        PutFile(path, before);
        // A time at the epoch would tell patch that the file is to be deleted.
        const Text diff = UnifiedDiff(before, after, {"f.txt", now}, {"f.txt", now});
        PutFile(dir / "p.diff", diff);
        if (before != after) Output("cd " + Quoted(dir.Path()) + " && patch -s -p0 <p.diff", dir);
        ASSERT_EQ(GetFile(path), after) << diff;
    }
}

} // namespace
} // namespace strovix::test
