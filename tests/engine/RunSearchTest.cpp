// The search run: hits listed by their entry text, case ignored, the options and the table
// unused, and files that cannot be read reported without stopping the search.
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RunSearch.h"
#include "Support.h"

namespace strovix {
namespace {

using test::FakeWindow;
using test::LocaleScope;
using test::PutFile;
using test::TempDir;
using Lines = std::vector<std::string>;

Lines SearchEvents(int count) {
    Lines events = {"caption Search:",  "pos 0",
                    "disable DirList",  "disable Ext",
                    "disable Btn_Find", "max " + std::to_string(count),
                    "step 1",           "pos 0"};
    for (int i = 1; i <= count; ++i)
        events.push_back("pos " + std::to_string(i));
    for (const char* c : {"enable DirList", "enable Ext", "enable Btn_Find"})
        events.push_back(c);
    return events;
}

TEST(RunSearch, ListsHitsByTheirEntryTextAfterEarlierOnes) {
    TempDir dir;
    PutFile(dir / "hit.txt", "abc");
    PutFile(dir / "notes.txt", "xxABCxx");
    PutFile(dir / "other.txt", "ab c");
    FakeWindow w;
    w.directory = dir.Path();
    w.files = {"hit.txt", "notes.txt", "other.txt"};
    w.from = "abc";
    w.found = {"earlier"};
    RunSearch(w);
    EXPECT_EQ(w.events, SearchEvents(3));
    EXPECT_EQ(w.caption, "Search:");
    EXPECT_EQ(w.found, (Lines{"earlier", "hit.txt", "notes.txt"}));
    // A second search lists its hits again.
    RunSearch(w);
    EXPECT_EQ(w.found, (Lines{"earlier", "hit.txt", "notes.txt", "hit.txt", "notes.txt"}));
    EXPECT_EQ(w.log, Lines{});
}

TEST(RunSearch, EmptyListReadsNothing) {
    FakeWindow w;
    w.directory = "/nonexistent";
    w.from = "abc";
    RunSearch(w);
    EXPECT_EQ(w.events, SearchEvents(0));
    EXPECT_EQ(w.found, Lines{});
}

TEST(RunSearch, FindsTheNeedleIgnoringCase) {
    const struct {
        const char* name;
        const char* locale;
        std::optional<std::string> content; // none: no file; "/": a directory
        std::string needle;
        bool listed;
    } cases[] = {
        {"other case", "C.UTF-8", "xxABCxx", "abc", true},
        {"absent", "C.UTF-8", "xxABxCx", "abc", false},
        {"empty needle", "C.UTF-8", "abc", "", false},
        {"empty file", "C.UTF-8", "", "abc", false},
        {"spaces belong to the needle", "C.UTF-8", "a b", " a b ", false},
        {"spaces found", "C.UTF-8", "x a b y", " a b ", true},
        {"before a zero byte", "C.UTF-8", std::string("ab\0cd", 5), "AB", true},
        {"after a zero byte", "C.UTF-8", std::string("ab\0cd", 5), "cd", false},
        {"missing file", "C.UTF-8", std::nullopt, "abc", false},
        {"directory", "C.UTF-8", "/", "abc", false},
        {"Cyrillic in UTF-8", "ru_RU.UTF-8", "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2",
         "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", true},
        {"Cyrillic in CP1251", "ru_RU.CP1251", "\xcf\xd0\xc8\xc2\xc5\xd2",
         "\xef\xf0\xe8\xe2\xe5\xf2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocaleScope locale(c.locale);
        STROVIX_REQUIRE_LOCALE(locale);
        TempDir dir;
        if (c.content == "/") {
            ASSERT_EQ(::mkdir((dir / "f.txt").c_str(), 0755), 0);
        } else if (c.content) {
            PutFile(dir / "f.txt", *c.content);
        }
        FakeWindow w;
        w.directory = dir.Path();
        w.files = {"f.txt"};
        w.from = c.needle;
        RunSearch(w);
        EXPECT_EQ(w.found, c.listed ? Lines{"f.txt"} : Lines{});
        EXPECT_EQ(w.log, Lines{});
    }
}

// The window's search ignores case whatever its "Match case" box says; a window that asks for
// case to be compared (strovix-cli's) gets it, on the run's thread and on its workers alike.
TEST(RunSearch, ComparesCaseOnlyWhereTheWindowAsks) {
    struct CaseWindow : FakeWindow {
        bool SearchMatchesCase() const override { return true; }
    };
    TempDir dir;
    Lines files, lower;
    for (int i = 0; i < 64; ++i) {
        // In steps: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary.
        Text name = "f";
        name += std::to_string(100 + i);
        name += ".txt";
        PutFile(dir / name, i % 3 == 0 ? "xx abc xx" : i % 3 == 1 ? "xx ABC xx" : "none");
        files.push_back(name);
        if (i % 3 == 0) lower.push_back(name);
    }
    FakeWindow window;
    CaseWindow matching;
    for (FakeWindow* w : {&window, static_cast<FakeWindow*>(&matching)}) {
        w->directory = dir.Path();
        w->files = files;
        w->from = "abc";
        w->matchCase = true;
        RunSearch(*w);
    }
    EXPECT_EQ(window.found.size(), std::size_t(43));
    EXPECT_EQ(matching.found, lower);
}

// The table file is a FIFO: reading it would be reported, so a clean run shows it was not read.
TEST(RunSearch, OptionsToTextAndTablePlayNoPart) {
    TempDir dir;
    PutFile(dir / "from.txt", "ZZZ");
    PutFile(dir / "to.txt", "qqq");
    ASSERT_EQ(::mkfifo((dir / "table").c_str(), 0644), 0);
    FakeWindow w;
    w.directory = dir.Path();
    w.files = {"from.txt", "to.txt"};
    w.from = "zzz";
    w.to = "qqq";
    w.matchCase = w.reverse = w.replType = true;
    w.tablePath = dir / "table";
    w.table.TableFrom = "kept";
    w.table.TableCount = 7;
    RunSearch(w);
    EXPECT_EQ(w.found, Lines{"from.txt"});
    EXPECT_EQ(w.log, Lines{});
    EXPECT_EQ(w.table.TableFrom, "kept");
    EXPECT_EQ(w.table.TableCount, 7);
}

// The needle is `rFrom`'s text as the run starts, read once with the run's other inputs: the
// window holds back all input until a run ends, so no entry could see another. Guards against a
// needle read again for some entries and not for others.
TEST(RunSearch, TakesTheNeedleOnceAtTheStart) {
    struct CountedNeedle : FakeWindow {
        mutable std::size_t taken = 0;
        Text rFromText() const override {
            ++taken;
            return from;
        }
    };
    TempDir dir;
    PutFile(dir / "a.txt", "alpha");
    PutFile(dir / "b.txt", "beta");
    PutFile(dir / "c.txt", "alpha");
    CountedNeedle w;
    w.directory = dir.Path();
    w.files = {"a.txt", "b.txt", "c.txt"};
    w.from = "alpha";
    RunSearch(w);
    EXPECT_EQ(w.found, (Lines{"a.txt", "c.txt"}));
    EXPECT_EQ(w.taken, 1u);
}

TEST(RunSearch, FullPathEntryIsReadAtItsOwnPath) {
    TempDir dir, other;
    PutFile(other / "notes.txt", "needle");
    PutFile(dir / "notes.txt", "nothing");
    FakeWindow w;
    w.directory = dir.Path();
    w.files = {other / "notes.txt"};
    w.from = "NEEDLE";
    RunSearch(w);
    EXPECT_EQ(w.found, Lines{other / "notes.txt"});
}

// What a search run by an ordinary user reported, gathered in a child process: as root,
// permissions do not stop reading, so the child gives up root before it searches.
struct ChildResult {
    bool ok = false;
    std::string failure;
    Lines found, log, events;
};

Lines Split(const std::string& s, char sep) {
    Lines out;
    std::size_t start = 0;
    for (std::size_t p; (p = s.find(sep, start)) != std::string::npos; start = p + 1)
        out.push_back(s.substr(start, p - start));
    return out;
}

ChildResult SearchAsOrdinaryUser(FakeWindow w) {
    int fds[2];
    if (::pipe(fds) != 0) return {false, "pipe failed", {}, {}, {}};
    pid_t pid = ::fork();
    if (pid < 0) return {false, "fork failed", {}, {}, {}};
    if (pid == 0) {
        ::close(fds[0]);
        if (test::RunningAsRoot()) {
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0 || ::geteuid() != nobody)
                ::_exit(2);
        }
        RunSearch(w);
        std::string out;
        for (const Lines* list : {&w.found, &w.log, &w.events}) {
            for (const auto& item : *list)
                out += item + '\x1f';
            out += '\x1e';
        }
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "child failed with status " + std::to_string(status), {}, {}, {}};
    Lines parts = Split(all, '\x1e');
    if (parts.size() != 3) return {false, "child output garbled", {}, {}, {}};
    return {true, "", Split(parts[0], '\x1f'), Split(parts[1], '\x1f'), Split(parts[2], '\x1f')};
}

TEST(RunSearch, UnreadableFileIsReportedAndTheSearchGoesOn) {
    TempDir dir;
    // The ordinary user must be able to enter the folder and read the other files.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    PutFile(dir / "a.txt", "a needle");
    PutFile(dir / "locked.txt", "a needle");
    ASSERT_EQ(::chmod((dir / "locked.txt").c_str(), 0), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    PutFile(dir / "z.txt", "a needle");
    for (const char* f : {"a.txt", "z.txt"})
        ASSERT_EQ(::chmod((dir / f).c_str(), 0644), 0);
    FakeWindow w;
    w.directory = dir.Path();
    w.files = {"a.txt", "locked.txt", "pipe", "z.txt"};
    w.from = "needle";
    ChildResult r = SearchAsOrdinaryUser(w);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.found, (Lines{"a.txt", "z.txt"}));
    EXPECT_EQ(r.log, (Lines{"Cannot read \"" + dir / "locked.txt" + "\": File access denied",
                            "Cannot read \"" + dir / "pipe" + "\": Not an ordinary file"}));
    EXPECT_EQ(r.events, SearchEvents(4));
}

} // namespace
} // namespace strovix
