// Fault injection: every file-system call of a run made to fail in turn, with the errors a user
// meets. After each, every file holds its old or its new content byte for byte, no stray file is
// left, `Log` names the file and the reason, and the run went on or stopped as decided.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "FaultPlan.h"
#include "FileError.h"
#include "Folders.h"
#include "ReadAhead.h"
#include "Reliability.h"
#include "RunRename.h"
#include "RunReplace.h"
#include "RunSearch.h"

namespace strovix::test {
namespace {

// The content and search suites run with workers reading ahead, whatever the machine's cores,
// and on the run's thread alone.
constexpr unsigned Workers = 4, Alone = 1;

class ThreadsScope {
  public:
    explicit ThreadsScope(unsigned threads) { SetReadAheadThreads(threads); }
    ~ThreadsScope() { SetReadAheadThreads(0); }
};

std::string Suite(const char* name, unsigned threads) {
    return std::string(name) + (threads > 1 ? ", workers" : ", run's thread alone");
}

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

    // `large`: a file big enough to stream through the replacement in pieces, and one small.
    explicit ContentSet(bool table, bool large = false) {
        const std::string set = root / "set", other = root / "other", start = root / "start";
        for (const auto& d : {set, other, start})
            ::mkdir(d.c_str(), 0755);
        w.directory = set;
        w.startDir = start;
        w.saveLog = true;
        w.from = "alpha";
        w.to = "BETA";
        resultPath = start + "/Result.txt";
        PutFile(resultPath, oldResult);
        if (large) {
            static const Text huge = [] {
                Text t = "alpha";
                while (t.size() < (std::size_t(9) << 20))
                    t += "line " + std::to_string(t.size()) +
                         (t.size() % 7919 ? "\r\n" : " alpha\r\n");
                return t + "alpha";
            }();
            PutFile(set + "/huge.txt", huge);
            PutFile(set + "/a.txt", "alpha");
            entries = {{"a.txt", "set/a.txt"}, {"huge.txt", "set/huge.txt"}};
            for (const auto& e : entries)
                w.files.push_back(e.item);
            return;
        }
        PutFile(set + "/a.txt", "alpha 1\r\nalpha 2\r\n");
        PutFile(set + "/b.txt", "nothing here");
        PutFile(set + "/c.txt", "x ALPHA y");
        ::chmod((set + "/c.txt").c_str(), 0640);
        // Attributes that the replacement must carry, where the file system has them.
        ::setxattr((set + "/a.txt").c_str(), "user.strovix.note", "kept", 4, 0);
        PutAcl(set + "/c.txt", 65534);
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
        entries = {{"a.txt", "set/a.txt"},     {"b.txt", "set/b.txt"},
                   {"big.txt", "set/big.txt"}, {"c.txt", "set/c.txt"},
                   {"e.txt", "set/e.txt"},     {"l.txt", "set/target.dat"},
                   {"missing.txt", ""},        {other + "/d.txt", "other/d.txt"}};
        for (const auto& e : entries)
            w.files.push_back(e.item);
        if (table) {
            PutFile(root / "t.txt", "alpha=BETA\r\nzzz=yyy\r\n");
            w.replType = true;
            w.tablePath = root / "t.txt";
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

void ContentRunSurvivesEveryFault(bool table, const char* name, unsigned threads,
                                  bool large = false) {
    STROVIX_REQUIRE_SHIM();
    InitCodePage();
    const ThreadsScope scope(threads);
    const std::string suite = Suite(name, threads);
    Snapshot clean;
    {
        ContentSet f(table, large);
        ASSERT_FALSE(f.Run());
        clean = TakeSnapshot(f.root.Path());
        // The fixture must really change files, or the suite proves nothing.
        ASSERT_EQ(SplitContentLog(f.w.log).count, large ? "2" : "5") << f.w.LogText();
    }
    std::vector<FaultScenario> scenarios;
    {
        ContentSet f(table, large);
        scenarios = EnumerateFaults([&] { (void)f.Run(); });
    }
    if (large) {
        // The large file must take the mapped, piecewise way, or its faults are not tried.
        const bool mapped = std::any_of(scenarios.begin(), scenarios.end(), [](const auto& s) {
            return s.rules.back().call == "mmap";
        });
        ASSERT_TRUE(mapped) << "the large file was not mapped";
    }
    ASSERT_GT(scenarios.size(), 50u);
    FaultTally tally{suite};
    std::set<std::pair<std::string, long>> points;
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.Name());
        const int failuresBefore = FailuresSoFar();
        ContentSet f(table, large);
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
    ContentRunSurvivesEveryFault(false, "content run, single pair", Workers);
}

TEST(Faults, ContentRunSingleModeAlone) {
    ContentRunSurvivesEveryFault(false, "content run, single pair", Alone);
}

TEST(Faults, ContentRunTableMode) {
    ContentRunSurvivesEveryFault(true, "content run, table", Workers);
}

TEST(Faults, ContentRunTableModeAlone) {
    ContentRunSurvivesEveryFault(true, "content run, table", Alone);
}

// A file of 9 MiB streams through the replacement into its new version, read through a mapping
// on the run's thread, while a worker reads the small one.
TEST(Faults, ContentRunLargeFileInPieces) {
    ContentRunSurvivesEveryFault(false, "content run, large file in pieces", Workers, true);
}

// A rename run: names that change and one that does not, a name whose new form is taken, a
// full-path entry and one that names nothing.
struct RenameSet {
    TempDir root;
    FakeWindow w;
    // Old path, new path (as the run builds them) and content of each file the run handles.
    struct File {
        Text oldPath, newPath, content;
    };
    std::vector<File> files;

    explicit RenameSet(bool table) {
        const std::string set = root / "set", other = root / "other";
        ::mkdir(set.c_str(), 0755);
        ::mkdir(other.c_str(), 0755);
        auto add = [&](const Text& dir, const Text& name, const Text& renamed, const Text& entry) {
            files.push_back({dir + "/" + name, dir + "/" + renamed, "content of " + name});
            PutFile(dir + "/" + name, files.back().content);
            w.files.push_back(entry);
        };
        add(set, "alpha1.txt", "BETA1.txt", "alpha1.txt");
        add(set, "alpha2.txt", "BETA2.txt", "alpha2.txt");
        add(set, "alphaX", "BETAX", "alphaX");
        add(set, "keep.txt", "keep.txt", "keep.txt");
        add(other, "alpha3.txt", "BETA3.txt", other + "/alpha3.txt");
        // The new name of alphaX is taken: that rename fails in every run.
        PutFile(set + "/BETAX", "taken");
        w.files.push_back("alpha-missing.txt");
        w.directory = set;
        if (table) {
            PutFile(root / "t.txt", "alpha=BETA\r\n");
            w.replType = true;
            w.tablePath = root / "t.txt";
        } else {
            w.from = "alpha";
            w.to = "BETA";
        }
    }

    std::optional<FileError> Run() {
        try {
            RunRename(w);
        } catch (const FileError& e) {
            return e;
        }
        return std::nullopt;
    }
};

bool IsRenameFailureLine(const Text& line, const Text& from, const Text& to, Text* reason) {
    const Text head = "Cannot rename \"" + from + "\" to \"" + to + "\": ";
    if (line.size() <= head.size() || line.compare(0, head.size(), head) != 0) return false;
    *reason = line.substr(head.size());
    return true;
}

void CheckRenameRun(RenameSet& f, const Snapshot& before, const std::optional<FileError>& raised,
                    const FaultScenario& s) {
    EXPECT_TRUE(f.w.dirListEnabled && f.w.extEnabled) << "controls left disabled";
    if (raised) {
        EXPECT_TRUE(f.w.replType) << "run stopped in single mode: " << raised->what();
        EXPECT_NE(Text(raised->what()).find("\"" + f.w.tablePath + "\""), Text::npos)
            << raised->what();
        EXPECT_EQ(TakeSnapshot(f.root.Path()), before) << "files renamed before the stop";
        return;
    }
    std::size_t extra = 0;
    std::size_t line = 0;
    for (const auto& file : f.files) {
        const bool atOld = GetFile(file.oldPath) == file.content;
        const bool atNew = file.newPath != file.oldPath && GetFile(file.newPath) == file.content;
        EXPECT_TRUE(atOld != atNew || file.newPath == file.oldPath)
            << file.oldPath << ": the file is " << (atOld ? "under both names" : "lost");
        if (file.newPath == file.oldPath) {
            EXPECT_TRUE(atOld) << file.oldPath << " lost";
            continue;
        }
        const bool failsAlways = f.w.directory + "/alphaX" == file.oldPath;
        Text reason;
        const bool reported =
            line < f.w.log.size() &&
            IsRenameFailureLine(f.w.log[line], file.oldPath, file.newPath, &reason);
        if (atOld) {
            EXPECT_TRUE(reported) << file.oldPath << " kept its name without a report\n"
                                  << f.w.LogText();
        } else {
            EXPECT_FALSE(reported) << file.oldPath << " renamed but reported as failed";
        }
        if (!reported) continue;
        ++line;
        EXPECT_FALSE(reason.empty());
        if (failsAlways) continue;
        ++extra;
        if (s.Reported()) {
            EXPECT_EQ(reason, ErrorText(s.Reported())) << "the reason is not the failure's";
        }
    }
    // The entry that names nothing is reported too, as in the clean run.
    ASSERT_LT(line, f.w.log.size()) << f.w.LogText();
    Text reason;
    EXPECT_TRUE(IsRenameFailureLine(f.w.log[line], f.w.directory + "/alpha-missing.txt",
                                    f.w.directory + "/BETA-missing.txt", &reason) &&
                (reason == "File not found" || (s.Reported() && reason == ErrorText(s.Reported()))))
        << f.w.log[line];
    if (reason != "File not found") ++extra;
    EXPECT_EQ(line + 1, f.w.log.size()) << "unexpected lines in Log\n" << f.w.LogText();
    EXPECT_LE(extra, 1u) << "one failure made the run skip more than one file";
    // No stray name: every name is one of the set's old or new names, or the taken one.
    std::set<std::string> allowed = {"set", "other", "t.txt", "set/BETAX"};
    for (const auto& file : f.files) {
        allowed.insert(file.oldPath.substr(f.root.Path().size() + 1));
        allowed.insert(file.newPath.substr(f.root.Path().size() + 1));
    }
    for (const auto& [name, bytes] : TakeSnapshot(f.root.Path()))
        EXPECT_TRUE(allowed.count(name)) << "stray file left: " << name;
    EXPECT_EQ(GetFile(f.w.directory + "/BETAX"), "taken");
}

void RenameRunSurvivesEveryFault(bool table, const std::vector<FaultRule>& base,
                                 const char* suite) {
    STROVIX_REQUIRE_SHIM();
    InitCodePage();
    {
        RenameSet f(table);
        auto& shim = FaultShim::Get();
        shim.Reset();
        for (const auto& r : base)
            shim.Add(r);
        shim.Arm(true);
        ASSERT_FALSE(f.Run());
        shim.Arm(false);
        shim.Reset();
        // Two failures in every run: the taken name and the missing file.
        ASSERT_EQ(f.w.log.size(), 2u) << f.w.LogText();
        ASSERT_EQ(GetFile(f.w.directory + "/BETA1.txt"), "content of alpha1.txt");
    }
    std::vector<FaultScenario> scenarios;
    {
        RenameSet f(table);
        scenarios = EnumerateFaults([&] { (void)f.Run(); }, base);
    }
    ASSERT_GT(scenarios.size(), 10u);
    FaultTally tally{suite};
    std::set<std::pair<std::string, long>> points;
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.Name());
        const int failuresBefore = FailuresSoFar();
        RenameSet f(table);
        const Snapshot before = TakeSnapshot(f.root.Path());
        std::optional<FileError> raised;
        long fired = RunWithFaults(s, [&] { raised = f.Run(); });
        if (fired == 0 && s.rules.back().err == ShortTransfer) continue;
        EXPECT_GT(fired, 0) << "the fault never fired: the run's calls are not repeatable";
        CheckRenameRun(f, before, raised, s);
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

TEST(Faults, RenameRunSingleMode) {
    RenameRunSurvivesEveryFault(false, {}, "rename run, single pair");
}

TEST(Faults, RenameRunTableMode) {
    RenameRunSurvivesEveryFault(true, {}, "rename run, table");
}

// A file system without RENAME_NOREPLACE: every rename goes through link and unlink.
TEST(Faults, RenameRunWithoutNoReplace) {
    RenameRunSurvivesEveryFault(false, {{"renameat2", 0, EINVAL}}, "rename run, link and unlink");
}

// Neither RENAME_NOREPLACE nor links (FAT, exFAT through FUSE): every rename claims its new name
// with an empty file and renames over it; a fault at any step leaves no claim behind.
TEST(Faults, RenameRunWithoutNoReplaceOrLinks) {
    RenameRunSurvivesEveryFault(false, {{"renameat2", 0, EINVAL}, {"linkat", 0, EPERM}},
                                "rename run, claim and rename");
}

// A search run: hits, a miss, an empty file, a large file, a full-path entry.
struct SearchSet {
    TempDir root;
    FakeWindow w;
    explicit SearchSet() {
        const std::string set = root / "set", other = root / "other";
        ::mkdir(set.c_str(), 0755);
        ::mkdir(other.c_str(), 0755);
        PutFile(set + "/hit1.txt", "a NEEDLE here");
        PutFile(set + "/miss.txt", "nothing");
        PutFile(set + "/empty.txt", "");
        PutFile(set + "/big.txt", Text(300000, 'x') + "needle");
        PutFile(other + "/hit2.txt", "Needle");
        w.files = {"big.txt", "empty.txt", "hit1.txt", "miss.txt", "gone.txt", other + "/hit2.txt"};
        w.directory = set;
        w.from = "needle";
    }
};

void SearchRunSurvivesEveryFault(unsigned threads) {
    STROVIX_REQUIRE_SHIM();
    InitCodePage();
    const ThreadsScope scope(threads);
    // The hits by their place in the list: full-path entries differ from one fixture to the next.
    std::vector<std::size_t> cleanFound;
    {
        SearchSet f;
        RunSearch(f.w);
        for (const auto& hit : f.w.found)
            cleanFound.push_back(static_cast<std::size_t>(
                std::find(f.w.files.begin(), f.w.files.end(), hit) - f.w.files.begin()));
        ASSERT_EQ(cleanFound.size(), 3u);
        ASSERT_TRUE(f.w.log.empty());
    }
    std::vector<FaultScenario> scenarios;
    {
        SearchSet f;
        scenarios = EnumerateFaults([&] { RunSearch(f.w); });
    }
    FaultTally tally{Suite("search run", threads)};
    std::set<std::pair<std::string, long>> points;
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.Name());
        const int failuresBefore = FailuresSoFar();
        SearchSet f;
        const Snapshot before = TakeSnapshot(f.root.Path());
        long fired = RunWithFaults(s, [&] { RunSearch(f.w); });
        if (fired == 0 && s.rules.back().err == ShortTransfer) continue;
        EXPECT_GT(fired, 0) << "the fault never fired: the run's calls are not repeatable";
        EXPECT_EQ(TakeSnapshot(f.root.Path()), before) << "the search changed a file";
        EXPECT_TRUE(f.w.dirListEnabled && f.w.extEnabled && f.w.findEnabled);
        // Every hit is listed but the one whose read failed, and that one is reported.
        std::size_t next = 0;
        int missing = 0;
        for (std::size_t index : cleanFound) {
            const Text& hit = f.w.files[index];
            if (next < f.w.found.size() && f.w.found[next] == hit) {
                ++next;
                continue;
            }
            ++missing;
            const Text path = hit[0] == '/' ? hit : f.w.directory + "/" + hit;
            Text reason;
            EXPECT_TRUE(f.w.log.size() == 1 && IsFailureLine(f.w.log[0], path, &reason))
                << hit << " not listed and not reported\n"
                << f.w.LogText();
        }
        EXPECT_EQ(next, f.w.found.size()) << "listed what is no hit";
        EXPECT_LE(missing, 1);
        EXPECT_LE(f.w.log.size(), 1u) << f.w.LogText();
        if (f.w.log.size() == 1) {
            const Text& line = f.w.log[0];
            const std::size_t colon = line.rfind("\": ");
            ASSERT_NE(colon, Text::npos) << line;
            if (s.Reported()) {
                EXPECT_EQ(line.substr(colon + 3), ErrorText(s.Reported())) << line;
            }
        }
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

// Runs the content run of "needle" to "pin" over w's files as strovix-cli makes it (files in
// any order, each given by its folder's listing), on workers, and counts the calls named.
std::map<std::string, long> CountCalls(FakeWindow& w, const std::string& directory,
                                       std::initializer_list<const char*> names, const char* what) {
    w.directory = directory;
    w.from = "needle";
    w.to = "pin";
    w.anyOrder = true;
    w.listed.assign(w.files.size(), true);
    SetReadAheadThreads(Workers);
    auto& shim = FaultShim::Get();
    shim.Reset();
    shim.Arm(true);
    RunReplace(w);
    shim.Arm(false);
    SetReadAheadThreads(0);
    std::map<std::string, long> calls;
    for (const char* name : names)
        calls[name] = shim.Count(name);
    shim.Reset();
    std::printf("[ CALLS    ] %zu %s:", w.files.size(), what);
    for (const auto& [call, n] : calls)
        std::printf(" %s %ld", call.c_str(), n);
    std::printf("\n");
    return calls;
}

// A content run over files it leaves as they were, as strovix-cli makes it (files in any
// order, each given by its folder's listing), with workers reading in tables of their own:
// each file costs one open, one fstat, one read and one close. A look by name before the open
// or at the file's turn came on top of that (three of them per file, before), the one at the
// turn on the run's own thread.
TEST(Calls, AFileLeftAsItWasCostsOneOpenFstatReadAndClose) {
    STROVIX_REQUIRE_SHIM();
    InitCodePage();
    TempDir dir;
    constexpr long Files = 300;
    FakeWindow w;
    for (long i = 0; i < Files; ++i)
        PutFile(dir / ("f" + std::to_string(1000 + i) + ".txt"), "plain text");
    w.files = ReadFileList(dir.Path(), "*.txt");
    const std::map<std::string, long> calls = CountCalls(
        w, dir.Path(), {"open", "fstat", "read", "close", "stat", "lstat", "fstatat", "write"},
        "files");
    // The run's own opening (its folder, the threads' tables, the memory limit) costs a few
    // calls besides.
    for (const char* once : {"open", "fstat", "read", "close"}) {
        EXPECT_GE(calls.at(once), Files) << once;
        EXPECT_LE(calls.at(once), Files + 32) << once;
    }
    for (const char* none : {"stat", "lstat", "fstatat", "write"})
        EXPECT_LE(calls.at(none), 4) << none;
    EXPECT_EQ(w.log.size(), 5u) << w.LogText(); // the header and the count, nothing failed
}

// A content run that changes every file of a few folders, given as paths as a -R walk gives
// them, with workers writing each new file ahead: the commit looks at each file's name once
// before it links the new file and once just before the rename, asks no write access by name
// (the worker asked it of the descriptor read) and reaches each folder once for its files.
// It used to look at the path first as well, and to open and close each file's folder.
TEST(Calls, AChangedFileIsLookedAtTwiceAtItsCommit) {
    STROVIX_REQUIRE_SHIM();
    InitCodePage();
    TempDir dir;
    constexpr long Folders = 4, PerFolder = 50, Files = Folders * PerFolder;
    FakeWindow w;
    for (long d = 0; d < Folders; ++d) {
        const std::string folder = "d" + std::to_string(d);
        ::mkdir((dir / folder).c_str(), 0755);
        for (long i = 0; i < PerFolder; ++i) {
            w.files.push_back(folder + "/f" + std::to_string(i) + ".txt");
            PutFile(dir / w.files.back(), "a needle in text");
        }
    }
    const std::map<std::string, long> calls = CountCalls(
        w, dir.Path(),
        {"stat", "lstat", "fstatat", "faccessat", "linkat", "renameat", "unlinkat", "close"},
        "changed files");
    for (long k = 0; k < Files; ++k)
        ASSERT_EQ(GetFile(dir / w.files[std::size_t(k)]), "a pin in text") << w.LogText();
    EXPECT_EQ(calls.at("renameat"), Files);
    // One more where the process may not link a descriptor itself: the try, once.
    EXPECT_GE(calls.at("linkat"), Files);
    EXPECT_LE(calls.at("linkat"), Files + 1);
    // Each folder's descriptor lives until its files are committed: no close of one per file.
    EXPECT_LE(calls.at("close"), 5 * Files + 64);
    EXPECT_EQ(calls.at("fstatat"), 2 * Files);
    for (const char* none : {"stat", "lstat", "unlinkat"})
        EXPECT_LE(calls.at(none), 4) << none;
    // The worker's, of the descriptor read; none by name at the commit.
    EXPECT_EQ(calls.at("faccessat"), Files);
    for (long d = 0; d < Folders; ++d)
        EXPECT_EQ(ReadFileList(dir / ("d" + std::to_string(d)), "*").size(), std::size_t(PerFolder))
            << "a temporary file was left";
}

TEST(Faults, SearchRun) {
    SearchRunSurvivesEveryFault(Workers);
}

TEST(Faults, SearchRunAlone) {
    SearchRunSurvivesEveryFault(Alone);
}

} // namespace
} // namespace strovix::test
