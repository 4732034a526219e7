// Fault injection: every file-system call of a run made to fail in turn, with the errors a user
// meets. After each, every file holds its old or its new content byte for byte, no stray file is
// left, `Log` names the file and the reason, and the run went on or stopped as decided.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>

#include "FaultPlan.h"
#include "FileError.h"
#include "Reliability.h"
#include "RunReplace.h"

namespace strovix::test {
namespace {

// One entry of the set and the file (relative to the fixture's root) whose bytes it changes.
struct Entry {
    Text item;
    std::string file;
};

// A content run over files of every kind the run treats differently: changed and unchanged,
// empty, missing, a link, another owner and mode, a full-path entry, a zero byte, a large file,
// with "Result.txt" holding earlier runs.
struct ContentSet {
    TempDir root;
    FakeWindow w;
    std::vector<Entry> entries;
    Text resultPath, oldResult = "earlier runs\r\n";

    explicit ContentSet(bool table) {
        const std::string set = root / "set", other = root / "other", start = root / "start";
        for (const auto& d : {set, other, start})
            ::mkdir(d.c_str(), 0755);
        PutFile(set + "/a.txt", "alpha 1\r\nalpha 2\r\n");
        PutFile(set + "/b.txt", "nothing here");
        PutFile(set + "/c.txt", "x ALPHA y");
        ::chmod((set + "/c.txt").c_str(), 0640);
        // Another owner makes the replacement call fchown.
        if (RunningAsRoot()) {
            EXPECT_EQ(::chown((set + "/c.txt").c_str(), 65534, 65534), 0);
        }
        PutFile(set + "/e.txt", "");
        PutFile(set + "/target.dat", "Alpha");
        EXPECT_EQ(::symlink("target.dat", (set + "/l.txt").c_str()), 0);
        PutFile(other + "/d.txt", Text("..alpha..\0alpha", 15));
        Text big;
        for (int i = 0; i < 6000; ++i)
            big += "line " + std::to_string(i) + (i % 97 ? "\r\n" : " alpha\r\n");
        PutFile(set + "/big.txt", big);
        resultPath = start + "/Result.txt";
        PutFile(resultPath, oldResult);

        entries = {{"a.txt", "set/a.txt"},     {"b.txt", "set/b.txt"},
                   {"big.txt", "set/big.txt"}, {"c.txt", "set/c.txt"},
                   {"e.txt", "set/e.txt"},     {"l.txt", "set/target.dat"},
                   {"missing.txt", ""},        {other + "/d.txt", "other/d.txt"}};
        for (const auto& e : entries)
            w.files.push_back(e.item);
        w.directory = set;
        w.startDir = start;
        w.saveLog = true;
        if (table) {
            PutFile(root / "t.txt", "alpha=BETA\r\nzzz=yyy\r\n");
            w.replType = true;
            w.tablePath = root / "t.txt";
        } else {
            w.from = "alpha";
            w.to = "BETA";
        }
    }

    // The path the run builds for an entry (and shows in `Log`).
    Text PathOf(const Entry& e) const {
        if (!e.item.empty() && e.item[0] == '/') {
            Text doubled;
            for (char c : e.item)
                doubled += c == '/' ? Text("//") : Text(1, c);
            return doubled;
        }
        return w.directory + "/" + e.item;
    }

    // Runs the content run; the failure it raised, if any.
    std::optional<FileError> Run() {
        try {
            RunReplace(w);
        } catch (const FileError& e) {
            return e;
        }
        return std::nullopt;
    }
};

Snapshot WithoutResult(Snapshot s) {
    s.erase("start/Result.txt");
    return s;
}

// The checks after one injected failure. `clean` is the tree a run without faults leaves.
void CheckContentRun(ContentSet& f, const Snapshot& before, const Snapshot& clean,
                     const std::optional<FileError>& raised, const FaultScenario& s) {
    const Snapshot after = TakeSnapshot(f.root.Path());
    const Snapshot a = WithoutResult(after), b = WithoutResult(before), c = WithoutResult(clean);
    for (const auto& [name, bytes] : a) {
        if (!b.count(name)) {
            ADD_FAILURE() << "stray file left: " << name;
            continue;
        }
        EXPECT_TRUE(bytes == b.at(name) || bytes == c.at(name))
            << name << " holds neither its old nor its new content (" << bytes.size() << " bytes)";
    }
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) ADD_FAILURE() << "file lost: " << name;
    const Text result = GetFile(f.resultPath);
    EXPECT_TRUE(f.w.dirListEnabled && f.w.extEnabled) << "controls left disabled";

    if (raised) {
        // Only an unreadable table stops the run, and it stops before any file is touched.
        EXPECT_TRUE(f.w.replType) << "run stopped in single mode: " << raised->what();
        EXPECT_NE(Text(raised->what()).find("\"" + f.w.tablePath + "\""), Text::npos)
            << raised->what();
        EXPECT_EQ(a, b) << "files touched before the stop";
        EXPECT_EQ(result, f.oldResult);
        EXPECT_TRUE(f.w.log.empty()) << f.w.LogText();
        return;
    }

    ContentLog parts = SplitContentLog(f.w.log);
    ASSERT_TRUE(parts.wellFormed) << f.w.LogText();
    EXPECT_EQ(parts.head[0], "-------------");
    EXPECT_EQ(parts.head[2], "");
    std::size_t line = 0;
    int changed = 0, failed = 0;
    for (const auto& e : f.entries) {
        const Text path = f.PathOf(e);
        const bool meant = !e.file.empty() && b.at(e.file) != c.at(e.file);
        const bool done = meant && a.at(e.file) == c.at(e.file);
        const bool listed = line < parts.body.size() && parts.body[line] == path;
        Text reason;
        const bool reported =
            line < parts.body.size() && IsFailureLine(parts.body[line], path, &reason);
        if (done) {
            EXPECT_TRUE(listed) << path << " changed but not listed\n" << f.w.LogText();
        }
        if (meant && !done) {
            EXPECT_TRUE(reported) << path << " kept its old content without a report\n"
                                  << f.w.LogText();
        }
        if (listed) {
            EXPECT_TRUE(done) << path << " listed as changed but not changed";
            ++changed;
            ++line;
        } else if (reported) {
            ++failed;
            ++line;
            EXPECT_FALSE(reason.empty());
            if (s.Reported()) {
                EXPECT_EQ(reason, ErrorText(s.Reported())) << "the reason is not the failure's";
            }
        }
    }
    EXPECT_EQ(line, parts.body.size()) << "unexpected lines in Log\n" << f.w.LogText();
    EXPECT_LE(failed, 1) << "one failure made the run skip more than one file";
    EXPECT_EQ(parts.count, std::to_string(changed));
    if (parts.tail.empty()) {
        EXPECT_EQ(result, f.oldResult + ResultBlock(parts));
    } else {
        ASSERT_EQ(parts.tail.size(), 1u) << f.w.LogText();
        EXPECT_TRUE(IsFailureLine(parts.tail[0], f.resultPath)) << parts.tail[0];
        // A close that fails after the write cannot take the block back; nothing else may
        // change the file, least of all half a block.
        EXPECT_TRUE(result == f.oldResult || result == f.oldResult + ResultBlock(parts))
            << "a failed append left \"Result.txt\" as " << result;
    }
}

void ContentRunSurvivesEveryFault(bool table, const char* suite) {
    STROVIX_REQUIRE_SHIM();
    InitCodePage();
    Snapshot clean;
    {
        ContentSet f(table);
        ASSERT_FALSE(f.Run());
        clean = TakeSnapshot(f.root.Path());
        // The fixture must really change files, or the suite proves nothing.
        ASSERT_EQ(SplitContentLog(f.w.log).count, "5") << f.w.LogText();
    }
    std::vector<FaultScenario> scenarios;
    {
        ContentSet f(table);
        scenarios = EnumerateFaults([&] { (void)f.Run(); });
    }
    ASSERT_GT(scenarios.size(), 100u);
    FaultTally tally{suite};
    std::set<std::pair<std::string, long>> points;
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.Name());
        const int failuresBefore = FailuresSoFar();
        ContentSet f(table);
        const Snapshot before = TakeSnapshot(f.root.Path());
        std::optional<FileError> raised;
        long fired = RunWithFaults(s, [&] { raised = f.Run(); });
        // A read or write of one byte cannot be cut short: no case.
        if (fired == 0 && s.rules.back().err == ShortTransfer) continue;
        EXPECT_GT(fired, 0) << "the fault never fired: the run's calls are not repeatable";
        CheckContentRun(f, before, clean, raised, s);
        ++tally.scenarios;
        tally.injected += fired;
        points.insert({s.rules.back().call, s.rules.back().nth});
        if (FailuresSoFar() == failuresBefore) ++tally.survived;
        if (FailuresSoFar() > 40) break;
    }
    tally.points = static_cast<long>(points.size());
    tally.Print();
    EXPECT_EQ(tally.survived, tally.scenarios);
}

TEST(Faults, ContentRunSingleMode) {
    ContentRunSurvivesEveryFault(false, "content run, single pair");
}

TEST(Faults, ContentRunTableMode) {
    ContentRunSurvivesEveryFault(true, "content run, table");
}

} // namespace
} // namespace strovix::test
