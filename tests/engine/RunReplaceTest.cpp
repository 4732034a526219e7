// The content run end to end over real files: `Log`, the report and "Result.txt" compared whole,
// byte for byte, and the mends for files that cannot be read or rewritten.
#include "RunReplace.h"
#include "FileError.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<Text>;

// A set directory and a separate start directory, so "Result.txt" is not in the set.
struct RunFixture : ::testing::Test {
    // Each test gets new folders and a new window, so no log line or "Result.txt" carries over
    // from one test to another.
    TempDir set, start;
    FakeWindow w;
    // Saving is on unless a test turns it off, so tests that do not care about the report switch
    // it off themselves.
    void SetUp() override {
        w.directory = set.Path();
        w.startDir = start.Path();
        w.saveLog = true;
    }
    // Reads from the separate start folder, so it is of no use to a test that moves the start
    // directory elsewhere.
    Text Result() const { return GetFile(start / "Result.txt"); }
};

TEST_F(RunFixture, SingleModeReportsEveryChangedFile) {
    PutFile(set / "a.txt", "hello world");
    PutFile(set / "b.txt", "nothing here");
    PutFile(set / "c.txt", "HELLO");
    w.files = {"a.txt", "b.txt", "c.txt"};
    w.from = "hello";
    w.to = "bye";
    RunReplace(w);

    EXPECT_EQ(GetFile(set / "a.txt"), "bye world");
    EXPECT_EQ(GetFile(set / "b.txt"), "nothing here");
    EXPECT_EQ(GetFile(set / "c.txt"), "bye");
    // The log has three header lines, then one line for each changed file, then the total in two
    // lines. The file b.txt was read but not changed, so it is neither listed nor counted.
    EXPECT_EQ(w.log, (Lines{"-------------", "From \"hello\" to \"bye\":", "", set / "a.txt",
                            set / "c.txt", "Всего файлов:", "2"}));
    // The saved block differs from the log: it opens with two line breaks even in a new file,
    // leaves out the total, and has no line break at its end.
    EXPECT_EQ(Result(), "\r\n\r\n-------------\r\nFrom \"hello\" to \"bye\":\r\n\r\n" +
                            set / "a.txt" + "\r\n" + set / "c.txt");
    // The caption is set once before the entries and once after them, while the position moves for
    // every entry, including the unchanged b.txt.
    EXPECT_EQ(w.events,
              (std::vector<std::string>{"disable DirList", "disable Ext", "max 3", "step 1",
                                        "pos 0", "caption Progress:", "pos 1", "pos 2", "pos 3",
                                        "caption Completed %)", "enable DirList", "enable Ext"}));
    EXPECT_EQ(set.Names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}))
        << "no stray file";
}

TEST_F(RunFixture, EmptySetStillWritesItsBlockAfterEarlierContent) {
    PutFile(start / "Result.txt", "earlier");
    w.replType = true;
    // A table that does not exist is no error here: the run goes through and logs its header,
    // unlike a table that exists but cannot be read.
    w.tablePath = "/no/such/table.txt";
    RunReplace(w);
    EXPECT_EQ(w.log, (Lines{"-------------", "Table \"/no/such/table.txt\" used:", "",
                            "Всего файлов:", "0"}));
    EXPECT_EQ(w.pbMax, 0);
    EXPECT_EQ(w.pbPosition, 0);
    // The header lines are joined by line breaks and the last of them is empty, so with no files
    // after it the block ends in a single line break.
    EXPECT_EQ(Result(), "earlier\r\n\r\n-------------\r\nTable \"/no/such/table.txt\" used:\r\n");
}

TEST_F(RunFixture, SaveLogUntickedLeavesResultAlone) {
    PutFile(set / "a.txt", "a");
    w.files = {"a.txt"};
    w.from = "a";
    w.to = "b";
    // The start folder must stay entirely empty, since a run that saved anyway would create
    // "Result.txt" there.
    w.saveLog = false;
    RunReplace(w);
    EXPECT_EQ(GetFile(set / "a.txt"), "b");
    EXPECT_EQ(start.Names(), std::vector<std::string>{});
}

TEST_F(RunFixture, TableMode) {
    // w000=w001 to w299=w300: large enough for the containment automaton, and every entry
    // finds what the one before it put in.
    Text chain;
    // The last entry is w299=w300, because the right side is k + 1. A text holding w000 therefore
    // passes through all 300 entries to w300, and w150 joins the chain halfway and ends at the
    // same place.
    for (int k = 0; k < 300; ++k) {
        char line[32];
        // A line takes 11 characters and the closing zero, well within the 32 bytes.
        std::snprintf(line, sizeof line, "w%03d=w%03d\r\n", k, k + 1);
        chain += line;
    }
    // The reverse row settles the order of entries: swapped, they are b to a and then c to b, so
    // "c" becomes "b". Taken last to first, the result would have been "a". In the cancelling row
    // "a" becomes "b" and then "a" again, and since the final text equals the original the file
    // does not count as changed.
    struct Row {
        const char* name;
        Text table;
        bool reverse;
        Text before, after;
    } rows[] = {
        {"entries chain", "a=b\r\nb=c", false, "a", "c"},
        {"reverse still runs first to last", "a=b\r\nb=c", true, "c", "b"},
        {"cancelling out leaves the file alone", "a=b\r\nb=a", false, "a", "a"},
        {"ignores case, keeps replacement case", "hello=Bye", false, "HeLLo!", "Bye!"},
        {"empty from-text changes nothing", "=x\r\n", false, "abc", "abc"},
        {"change that empties the file", "abc=", false, "abc", ""},
        {"a large table chains too", chain, false, "<W000> w150", "<w300> w300"},
    };
    for (const auto& r : rows) {
        // Each row works on a copy of the prepared window, so its log starts empty and the line
        // counts below hold.
        FakeWindow run = w;
        PutFile(set / "t.txt", r.table);
        PutFile(set / "f.txt", r.before);
        run.files = {"f.txt"};
        run.replType = true;
        run.reverse = r.reverse;
        run.tablePath = set / "t.txt";
        // These texts occur in no table or file of the rows; they are set to show that the header
        // names the table and not the pair.
        run.from = "ignored";
        run.to = "ignored too";
        run.saveLog = false;
        RunReplace(run);
        EXPECT_EQ(GetFile(set / "f.txt"), r.after) << r.name;
        bool changed = r.before != r.after;
        // Three header lines and two total lines make 5; a changed file adds one line.
        EXPECT_EQ(run.log.size(), changed ? 6u : 5u) << r.name;
        EXPECT_EQ(run.log.back(), changed ? "1" : "0") << r.name;
        EXPECT_EQ(run.log[1], "Table \"" + set / "t.txt" + "\" used:") << r.name;
    }
}

// The pair that "O" sets: two line breaks to nothing.
TEST_F(RunFixture, DoubledLineBreaksRun) {
    // Four inputs cover even and odd numbers of breaks. Matches are taken left to right without
    // overlap, so three breaks lose two and keep one, and four lose both pairs. The single break
    // in 4.txt does not match, which leaves three changed files.
    PutFile(set / "1.txt", "x\r\n\r\ny");
    PutFile(set / "2.txt", "x\r\n\r\n\r\ny");
    PutFile(set / "3.txt", "x\r\n\r\n\r\n\r\ny");
    PutFile(set / "4.txt", "x\r\ny");
    w.files = {"1.txt", "2.txt", "3.txt", "4.txt"};
    w.from = "\r\n\r\n";
    w.to = "";
    w.saveLog = false;
    RunReplace(w);
    EXPECT_EQ(GetFile(set / "1.txt"), "xy");
    EXPECT_EQ(GetFile(set / "2.txt"), "x\r\ny");
    EXPECT_EQ(GetFile(set / "3.txt"), "xy");
    EXPECT_EQ(GetFile(set / "4.txt"), "x\r\ny");
    EXPECT_EQ(w.LogText(), "-------------\r\nFrom \"\r\n\r\n\" to \"\":\r\n\r\n" + set / "1.txt" +
                               "\r\n" + set / "2.txt" + "\r\n" + set / "3.txt" +
                               "\r\nВсего файлов:\r\n3");

    // With "Reverse" the pattern is the empty to-text: nothing changes.
    PutFile(set / "1.txt", "x\r\n\r\ny");
    // The copy brings along the log of the first run, so it has to be cleared before the second.
    FakeWindow reversed = w;
    reversed.log.clear();
    reversed.reverse = true;
    RunReplace(reversed);
    EXPECT_EQ(GetFile(set / "1.txt"), "x\r\n\r\ny");
    EXPECT_EQ(reversed.log.back(), "0");
}

TEST_F(RunFixture, FullPathEntryDoublesItsSeparators) {
    ::mkdir((set / "sub").c_str(), 0755);
    PutFile(set / "sub/f.txt", "old");
    // The directory names nothing that exists, so the run can succeed only by taking the full path
    // as it stands.
    w.directory = "/nonexistent";
    w.files = {set / "sub/f.txt"};
    w.from = "old";
    w.to = "new";
    RunReplace(w);
    Text doubled = set / "sub/f.txt";
    // After the insertion the old separator sits at p + 1, so the search goes on at p + 2. A step
    // of one would find that same separator again and never end.
    for (std::size_t p = 0; (p = doubled.find('/', p)) != Text::npos; p += 2)
        doubled.insert(p, "/");
    EXPECT_EQ(GetFile(set / "sub/f.txt"), "new");
    // Index 3 is the first line after the three header lines, here the path of the only file. The
    // saved report must show the same doubled form.
    EXPECT_EQ(w.log[3], doubled);
    EXPECT_TRUE(Result().ends_with("\r\n" + doubled));

    // Reversed, "//" becomes "/" in the path, which keeps its single separators.
    FakeWindow reversed = w;
    reversed.log.clear();
    reversed.reverse = true; // so the content pair is "new" to "old"
    RunReplace(reversed);
    EXPECT_EQ(GetFile(set / "sub/f.txt"), "old");
    EXPECT_EQ(reversed.log[3], set / "sub/f.txt");
}

TEST_F(RunFixture, ResultFileInsideTheSet) {
    // The report now goes into a file that is itself an entry of the set.
    w.startDir = set.Path();
    PutFile(set / "Result.txt", "hello");
    w.files = {"Result.txt"};
    w.from = "hello";
    w.to = "bye";
    RunReplace(w);
    // The entry is rewritten before the report is appended: the old "hello" has become "bye",
    // while the "hello" in the appended header is left alone.
    EXPECT_EQ(GetFile(set / "Result.txt"),
              "bye\r\n\r\n-------------\r\nFrom \"hello\" to \"bye\":\r\n\r\n" +
                  set / "Result.txt");
}

// A file that cannot be read or rewritten is reported, neither counted nor listed as changed,
// and the run goes on with the next entry.
TEST_F(RunFixture, FilesThatFailAreReportedNotCounted) {
    PutFile(set / "a.txt", "x");
    PutFile(set / "b.txt", "x");
    ::chmod((set / "b.txt").c_str(), 0444);
    ::mkfifo((set / "c.txt").c_str(), 0644);
    // This entry stands after both failures, so its change proves that neither of them ended the
    // run.
    PutFile(set / "d.txt", "x");
    w.files = {"a.txt", "b.txt", "c.txt", "d.txt"};
    w.from = "x";
    w.to = "y";
    RunReplace(w);
    // The file b.txt can be read and fails only at the writing, whereas the FIFO is refused
    // already at the reading; the two messages differ accordingly.
    const Text readOnly = "Cannot write \"" + set / "b.txt" + "\": File access denied";
    const Text fifo = "Cannot read \"" + set / "c.txt" + "\": Not an ordinary file";
    // Failure lines stand among the changed files in list order, but the total of 2 counts only
    // a.txt and d.txt.
    EXPECT_EQ(w.log, (Lines{"-------------", "From \"x\" to \"y\":", "", set / "a.txt", readOnly,
                            fifo, set / "d.txt", "Всего файлов:", "2"}));
    EXPECT_EQ(Result(), "\r\n\r\n-------------\r\nFrom \"x\" to \"y\":\r\n\r\n" + set / "a.txt" +
                            "\r\n" + readOnly + "\r\n" + fifo + "\r\n" + set / "d.txt");
    EXPECT_EQ(GetFile(set / "b.txt"), "x");
    EXPECT_EQ(GetFile(set / "d.txt"), "y");
}

TEST_F(RunFixture, UnreadableFileAsAnotherUser) {
    ::chmod(set.Path().c_str(), 0777);
    // The first entry loses all permission bits and the second is opened to everyone, so one run
    // meets both a refusal and a success.
    PutFile(set / "a.txt", "x");
    ::chmod((set / "a.txt").c_str(), 0);
    PutFile(set / "b.txt", "x");
    ::chmod((set / "b.txt").c_str(), 0666);
    int rc = InChild([&] {
        w.files = {"a.txt", "b.txt"};
        w.from = "x";
        w.to = "y";
        // Only the set folder had its permissions widened, so the report in the start folder is
        // kept out of this test.
        w.saveLog = false;
        RunReplace(w);
        Lines expected{"-------------",
                       "From \"x\" to \"y\":",
                       "",
                       "Cannot read \"" + set / "a.txt" + "\": File access denied",
                       set / "b.txt",
                       "Всего файлов:",
                       "1"};
        // The log is compared inside the lambda and the outcome handed back as a number, which the
        // test checks afterwards.
        return w.log == expected ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(GetFile(set / "b.txt"), "y");
}

TEST_F(RunFixture, UnreadableTableStopsBeforeAnyFile) {
    ::chmod(set.Path().c_str(), 0777);
    PutFile(set / "t.txt", "x=y");
    ::chmod((set / "t.txt").c_str(), 0);
    // This file is made writable for everyone, so if it stays unchanged that is due to the run
    // stopping and not to its permissions.
    PutFile(set / "a.txt", "x");
    ::chmod((set / "a.txt").c_str(), 0666);
    int rc = InChild([&] {
        w.files = {"a.txt"};
        w.replType = true;
        w.tablePath = set / "t.txt";
        try {
            RunReplace(w);
        } catch (const FileError&) {
            // The exception alone is not enough: the log must still be empty, without even the
            // header, and both controls must be enabled again.
            bool enabled = w.dirListEnabled && w.extEnabled;
            return w.log.empty() && enabled ? 0 : 1;
        }
        // A separate number for a run that threw nothing, so the failure message tells it apart
        // from a wrong state after the exception.
        return 2;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(GetFile(set / "a.txt"), "x");
    // Saving is still on in this test, so the empty folder shows that the stopped run wrote no
    // report.
    EXPECT_EQ(start.Names(), std::vector<std::string>{});
}

TEST_F(RunFixture, ResultFileThatCannotBeAppendedIsReported) {
    ::mkdir((start / "Result.txt").c_str(), 0755);
    // The window has no entries; a directory standing in the place of the report file is the only
    // obstacle.
    RunReplace(w);
    // The message is the last line of the log, so it comes after the total.
    EXPECT_EQ(w.log.back(), "Cannot write \"" + start / "Result.txt" + "\": Is a directory");
}

// A file removed between the listing and the run reads as empty: nothing is created or logged.
TEST_F(RunFixture, FileVanishingMidRun) {
    // Deletes the second file at the moment the run asks for its name, which places the removal
    // after the start of the run and before the reading. Asking for the same item again does no
    // harm, because a repeated unlink merely fails.
    struct Vanishing : FakeWindow {
        Text victim;
        Text FileListItem(int i) const override {
            if (i == 1) ::unlink(victim.c_str());
            return FakeWindow::FileListItem(i);
        }
    } v;
    v.directory = set.Path();
    v.victim = set / "b.txt";
    PutFile(set / "a.txt", "x");
    PutFile(set / "b.txt", "x");
    v.files = {"a.txt", "b.txt"};
    v.from = "x";
    v.to = "y";
    RunReplace(v);
    EXPECT_EQ(v.log, (Lines{"-------------", "From \"x\" to \"y\":", "", set / "a.txt",
                            "Всего файлов:", "1"}));
    // Writing the replaced text to b.txt would have brought the file back, so its absence is
    // checked as well as the log.
    EXPECT_EQ(set.Names(), std::vector<std::string>{"a.txt"});
}

TEST_F(RunFixture, CyrillicInCp1251) {
    LocaleScope locale("ru_RU.CP1251");
    STROVIX_REQUIRE_LOCALE(locale);
    // In this encoding each of these capitals lies 0x20 below its small letter, EF against CF for
    // instance. The bytes are not valid UTF-8, so the match depends on case rules taken from the
    // locale.
    const Text lower = "\xEF\xF0\xE8\xE2\xE5\xF2"; // "привет"
    const Text upper = "\xCF\xD0\xC8\xC2\xC5\xD2"; // "ПРИВЕТ"
    PutFile(set / "a.txt", upper + "!");
    w.files = {"a.txt"};
    w.from = lower;
    w.to = "ok";
    RunReplace(w);
    EXPECT_EQ(GetFile(set / "a.txt"), "ok!");
    // The total follows three header lines and one file, hence index 4. It is expected in the
    // bytes of the current locale, unlike the UTF-8 form the other tests compare with.
    EXPECT_EQ(w.log[4], "\xC2\xF1\xE5\xE3\xEE \xF4\xE0\xE9\xEB\xEE\xE2:"); // "Всего файлов:"
}

} // namespace
} // namespace strovix::test
