// The rename run: names changed by the pair or the table, progress, failed renames reported
// in `Log`, and no file ever lost.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FileError.h"
#include "RunRename.h"
#include "Support.h"

namespace strovix {
namespace {

using test::FakeWindow;
using test::GetFile;
using test::PutFile;
using test::TempDir;
using Lines = std::vector<std::string>;

// Every file under root as "path: content" and every directory as "path/", sorted.
Lines Listing(const std::string& root) {
    // Listing ties each name on disk to the content found under it, so a lost, overwritten or
    // swapped file shows up as a changed line.
    Lines out;
    // The iterator promises no order, which is why the lines are sorted before they are returned.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // The path is made relative so that the name of the temporary folder stays out of the
        // expected values.
        std::string rel = std::filesystem::relative(e.path(), root).string();
        // Files are created with their own name as content, so "b.txt: a.txt" reads as: now b.txt,
        // formerly a.txt.
        out.push_back(e.is_directory() ? rel + "/" : rel + ": " + GetFile(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// "$D" stands for the folder of the test.
std::string Expand(std::string s, const std::string& dir) {
    // Each search starts again at the beginning of the string, so this ends only because the
    // folder's path does not itself contain "$D".
    for (std::size_t p; (p = s.find("$D")) != std::string::npos;)
        s.replace(p, 2, dir);
    return s;
}

// Expands every line of a list, so a case can write both its full-path entries and its expected
// messages before the temporary folder exists.
Lines Expand(const Lines& lines, const std::string& dir) {
    Lines out;
    for (const auto& l : lines)
        out.push_back(Expand(l, dir));
    return out;
}

// One rename run described as data. The cases use designated initializers, which must follow the
// order of these fields; a field left out keeps the default given here, so a case without a log
// expects an empty one.
struct RenameCase {
    const char* name = "";
    Lines files = {};   // created with their own name as content; "sub/" makes a directory
    Lines entries = {}; // the items of `FileList`
    const char* from = "";
    const char* to = "";
    bool replType = false, matchCase = false, reverse = false;
    // A null pointer and an empty string differ here: null creates no file at all, while "" would
    // create an empty table file.
    const char* table = nullptr; // contents of the table file; none: the path names no file
    // With more than one run the same window is used again, so its list keeps the old names and
    // its log keeps growing.
    int runs = 1;
    Lines listing = {}; // the folder afterwards
    Lines log = {};
};

// Builds the folder of one case, fills a window from it, performs the runs and compares the whole
// folder and the whole log. Both comparisons are exact, so an unexpected extra file or message
// fails the case as well.
void Check(const RenameCase& c) {
    SCOPED_TRACE(c.name);
    // The table lives in a folder of its own, otherwise it would appear in the listing of the
    // renamed files.
    TempDir dir, tables;
    for (const auto& f : c.files) {
        // Items are created in the order given, so a directory has to come before the files inside
        // it, as "a-dir/" does before "a-dir/a.txt". An item must not be empty, because back()
        // needs a last character.
        if (f.back() == '/') {
            ASSERT_EQ(::mkdir((dir / f).c_str(), 0755), 0);
        } else {
            PutFile(dir / f, f);
        }
    }
    FakeWindow w;
    w.directory = dir.Path();
    w.files = Expand(c.entries, dir.Path());
    w.from = c.from;
    w.to = c.to;
    w.replType = c.replType;
    w.matchCase = c.matchCase;
    w.reverse = c.reverse;
    w.tablePath = tables / "table.txt";
    // Without table contents the path is still set but no file exists there, which is how the
    // missing-table case arises.
    if (c.table) PutFile(w.tablePath, c.table);
    for (int r = 0; r < c.runs; ++r)
        RunRename(w);
    EXPECT_EQ(Listing(dir.Path()), c.listing);
    EXPECT_EQ(w.log, Expand(c.log, dir.Path()));
}

TEST(RunRename, AppliesTheReplacementToEveryName) {
    // Some cases are chosen so that a wrong rule gives another name. Reversed, a to b becomes b to
    // a, so ab.txt gives aa.txt, where the forward pair would give bb.txt. In the chained table,
    // A=B turns xAx into xBx and B=C turns that into xCx; using the boxes too would have changed
    // the x. In the last case 1.txt must move to 3.txt first, because 2.txt can become 1.txt only
    // once that name is free.
    const RenameCase cases[] = {
        {.name = "case ignored, to-text as typed",
         .files = {"Report-OLD.txt"},
         .entries = {"Report-OLD.txt"},
         .from = "old",
         .to = "New",
         .listing = {"Report-New.txt: Report-OLD.txt"}},
        {.name = "match case",
         .files = {"old-OLD.txt"},
         .entries = {"old-OLD.txt"},
         .from = "old",
         .to = "x",
         .matchCase = true,
         .listing = {"x-OLD.txt: old-OLD.txt"}},
        {.name = "reverse applies the to-text",
         .files = {"ab.txt"},
         .entries = {"ab.txt"},
         .from = "a",
         .to = "b",
         .reverse = true,
         .listing = {"aa.txt: ab.txt"}},
        {.name = "the extension is part of the name",
         .files = {"notes.txt"},
         .entries = {"notes.txt"},
         .from = ".TXT",
         .to = ".md",
         .listing = {"notes.md: notes.txt"}},
        {.name = "table entries chain, the boxes unused",
         .files = {"xAx.txt"},
         .entries = {"xAx.txt"},
         .from = "x",
         .to = "y",
         .replType = true,
         .table = "A=B\r\nB=C\r\n",
         .listing = {"xCx.txt: xAx.txt"}},
        {.name = "single mode leaves the table unused",
         .files = {"aq.txt"},
         .entries = {"aq.txt"},
         .from = "q",
         .to = "y",
         .table = "a=b",
         .listing = {"ay.txt: aq.txt"}},
        {.name = "table mode with a missing table file",
         .files = {"a.txt"},
         .entries = {"a.txt"},
         .from = "a",
         .to = "b",
         .replType = true,
         .listing = {"a.txt: a.txt"}},
        {.name = "a name without the from-text, and a missing file, report nothing",
         .files = {"plain.txt"},
         .entries = {"gone.txt", "plain.txt"},
         .from = "zzz",
         .to = "y",
         .listing = {"plain.txt: plain.txt"}},
        {.name = "a change of letter case alone",
         .files = {"a.txt"},
         .entries = {"a.txt"},
         .from = "a.txt",
         .to = "A.TXT",
         .listing = {"A.TXT: a.txt"}},
        {.name = "a to-text that leads into an existing subdirectory",
         .files = {"a.txt", "sub/"},
         .entries = {"a.txt"},
         .from = "a",
         .to = "sub/a",
         .listing = {"sub/", "sub/a.txt: a.txt"}},
        {.name = "a full path is renamed in its own directory, its directory part untouched",
         .files = {"a-dir/", "a-dir/a.txt"},
         .entries = {"$D/a-dir/a.txt"},
         .from = "a",
         .to = "b",
         .listing = {"a-dir/", "a-dir/b.txt: a-dir/a.txt"}},
        {.name = "a rename frees a name that a later entry takes",
         .files = {"1.txt", "2.txt"},
         .entries = {"1.txt", "2.txt"},
         .from = "1",
         .to = "3",
         .replType = true,
         .table = "1=3\r\n2=1",
         .listing = {"1.txt: 2.txt", "3.txt: 1.txt"}},
    };
    // The case name is put on the trace by Check, so a failure can be told apart although all
    // cases share one test.
    for (const auto& c : cases)
        Check(c);
}

TEST(RunRename, FailedRenamesAreReportedAndLoseNoFile) {
    // Several cases need a file system that tells letter case apart, since a.TXT and a.txt must
    // exist side by side. When two new names coincide the earlier entry wins: a.TXT becomes a.md,
    // and a.txt then finds that name taken and stays. In the second-run case both conditions hold,
    // a.txt is gone and b.txt exists, and the message expected is the one about the missing
    // source.
    const RenameCase cases[] = {
        {.name = "two entries whose new names coincide",
         .files = {"a.TXT", "a.txt"},
         .entries = {"a.TXT", "a.txt"},
         .from = ".txt",
         .to = ".md",
         .listing = {"a.md: a.TXT", "a.txt: a.txt"},
         .log = {"Cannot rename \"$D/a.txt\" to \"$D/a.md\": File exists"}},
        {.name = "the new name belongs to a file outside the list",
         .files = {"a.txt", "b.txt"},
         .entries = {"a.txt"},
         .from = "a",
         .to = "b",
         .listing = {"a.txt: a.txt", "b.txt: b.txt"},
         .log = {"Cannot rename \"$D/a.txt\" to \"$D/b.txt\": File exists"}},
        {.name = "a change of letter case onto another file",
         .files = {"A.TXT", "a.txt"},
         .entries = {"a.txt"},
         .from = "a.txt",
         .to = "A.TXT",
         .listing = {"A.TXT: A.TXT", "a.txt: a.txt"},
         .log = {"Cannot rename \"$D/a.txt\" to \"$D/A.TXT\": File exists"}},
        {.name = "a to-text that leads into a missing subdirectory",
         .files = {"a.txt"},
         .entries = {"a.txt"},
         .from = "a",
         .to = "missing/a",
         .listing = {"a.txt: a.txt"},
         .log = {"Cannot rename \"$D/a.txt\" to \"$D/missing/a.txt\": File not found"}},
        {.name = "a name replaced by the empty text",
         .files = {"abc"},
         .entries = {"abc"},
         .from = "ABC",
         .to = "",
         .listing = {"abc: abc"},
         .log = {"Cannot rename \"$D/abc\" to \"$D/\": File exists"}},
        {.name = "a full path whose new name is taken names both full paths",
         .files = {"d/", "d/a.txt", "d/b.txt"},
         .entries = {"$D/d/a.txt"},
         .from = "a",
         .to = "b",
         .listing = {"d/", "d/a.txt: d/a.txt", "d/b.txt: d/b.txt"},
         .log = {"Cannot rename \"$D/d/a.txt\" to \"$D/d/b.txt\": File exists"}},
        {.name = "a second run over the names the list still shows",
         .files = {"a.txt"},
         .entries = {"a.txt"},
         .from = "a",
         .to = "b",
         .runs = 2,
         .listing = {"b.txt: a.txt"},
         .log = {"Cannot rename \"$D/a.txt\" to \"$D/b.txt\": File not found"}},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(RunRename, ReportsProgressAndNothingElse) {
    TempDir dir, start;
    PutFile(dir / "a1.txt", "a");
    PutFile(dir / "b1.txt", "b");
    PutFile(dir / "c.txt", "c");
    // The two line breaks at the end matter: "x=y" is followed by two empty lines, and the
    // expected table count of 3 includes them.
    PutFile(start / "table.txt", "x=y\r\n\r\n");
    FakeWindow w;
    w.directory = dir.Path();
    w.files = {"a1.txt", "b1.txt", "c.txt"};
    w.from = "1";
    w.to = "2";
    w.tablePath = start / "table.txt";
    // Saving is switched on deliberately, so that the absence of "Result.txt" further down shows
    // the rename run does not write one even when asked to save.
    w.saveLog = true;
    w.startDir = start.Path();
    RunRename(w);
    // The position moves before the caption is set for the same entry, and c.txt counts as a step
    // although its name does not change. The controls are disabled first and enabled last.
    EXPECT_EQ(w.events, (Lines{"disable DirList", "disable Ext", "max 3", "step 1", "pos 0",
                               "pos 1", "caption Progress: 33%", "pos 2", "caption Progress: 66%",
                               "pos 3", "caption Progress: 100%", "enable DirList", "enable Ext"}));
    EXPECT_EQ(dir.Names(), (Lines{"a2.txt", "b2.txt", "c.txt"}));
    // Loaded although single mode does not use it.
    EXPECT_EQ(w.table.TableCount, 3);
    EXPECT_EQ(w.table.TableFrom, "x");
    // Nothing reaches `Log`, `Found` or "Result.txt"; the list is not reloaded.
    EXPECT_EQ(w.log, Lines{});
    EXPECT_EQ(w.found, Lines{});
    // Only the table put there by the test may be in the start folder.
    EXPECT_EQ(start.Names(), Lines{"table.txt"});
    // The list still shows the old names after the run, which is why a second run over it looks
    // for files that are gone.
    EXPECT_EQ(w.files, (Lines{"a1.txt", "b1.txt", "c.txt"}));
}

TEST(RunRename, ProgressIsTheWholePercentOfEntriesDone) {
    // The percentage is cut, not rounded: 2 of 3 is 66.7 and shows 66, and 2 of 7 is 28.6 and
    // shows 28. The last entry must still reach exactly 100.
    const struct {
        int count;
        Lines captions;
    } cases[] = {
        {3, {"33", "66", "100"}},
        {6, {"16", "33", "50", "66", "83", "100"}},
        {7, {"14", "28", "42", "57", "71", "85", "100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        TempDir dir;
        FakeWindow w;
        w.directory = dir.Path();
        // No files are created for these names, because progress counts the entries of the list
        // and not the files renamed.
        for (int i = 0; i < c.count; ++i)
            w.files.push_back("f" + std::to_string(i));
        RunRename(w);
        Lines captions;
        // A match at position 0 makes this a prefix test, which drops the position and control
        // events and keeps the captions in order.
        for (const auto& e : w.events)
            if (e.rfind("caption ", 0) == 0) captions.push_back(e);
        Lines expected;
        for (const auto& n : c.captions)
            expected.push_back("caption Progress: " + n + "%");
        EXPECT_EQ(captions, expected);
        EXPECT_EQ(w.pbPosition, c.count);
        EXPECT_EQ(w.pbMax, c.count);
    }
}

TEST(RunRename, EmptyListStillLoadsTheTableAndLeavesTheCaption) {
    TempDir dir;
    PutFile(dir / "table.txt", "a=b");
    FakeWindow w;
    w.directory = dir.Path();
    w.tablePath = dir / "table.txt";
    // A caption is set beforehand so that a run which cleared or rewrote it would be noticed.
    w.caption = "Search:";
    RunRename(w);
    // With no entries there is no step and no percentage, so nothing is divided by the count of
    // zero, yet the controls still go through their full cycle.
    EXPECT_EQ(w.events, (Lines{"disable DirList", "disable Ext", "max 0", "step 1", "pos 0",
                               "enable DirList", "enable Ext"}));
    EXPECT_EQ(w.caption, "Search:");
    EXPECT_EQ(w.table.TableCount, 1);
    EXPECT_EQ(w.table.TableTo, "b");
}

// A table file that exists but cannot be read (here a FIFO, which stops root too) must stop
// the run before any file is renamed, and must not leave the controls disabled.
TEST(RunRename, UnreadableTableStopsTheRunBeforeTheFirstEntry) {
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A run that
    // opened the table without looking at its kind first could hang this test instead of failing
    // it.
    TempDir dir;
    PutFile(dir / "a.txt", "a");
    ASSERT_EQ(::mkfifo((dir / "table").c_str(), 0644), 0);
    FakeWindow w;
    w.directory = dir.Path();
    w.files = {"a.txt"};
    w.from = "a";
    w.to = "b";
    w.tablePath = dir / "table";
    try {
        RunRename(w);
        // Reached only when nothing was thrown; without it a run that ignored the bad table would
        // get past the try block unnoticed.
        FAIL() << "the run went on past an unreadable table";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read \"" + dir / "table" + "\": Not an ordinary file");
    }
    // There is no "max" event between disabling and enabling, so the table is loaded before the
    // progress bar is set up, and the controls come back although the run ends by an exception.
    EXPECT_EQ(w.events, (Lines{"disable DirList", "disable Ext", "enable DirList", "enable Ext"}));
    EXPECT_EQ(dir.Names(), (Lines{"a.txt", "table"}));
    EXPECT_EQ(w.log, Lines{});
}

} // namespace
} // namespace strovix
