// The runs with workers reading ahead, held against the same runs on one thread: over sets that
// could tell the two apart, the files, `Log`, the hits, the progress and "Result.txt" come out
// byte for byte the same. And the reorder buffer itself: list order, its bounds, its failures.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "Folders.h"
#include "ReadAhead.h"
#include "RunReplace.h"
#include "RunSearch.h"
#include "SearchReads.h"
#include "Support.h"
#include "Table.h"
#include "TableChain.h"

namespace strovix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ThreadsScope {
  public:
    explicit ThreadsScope(unsigned threads) { SetReadAheadThreads(threads); }
    ~ThreadsScope() { SetReadAheadThreads(0); }
};

// Every entry below root as a run may leave it: kind, permission bits, link count, bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " ";
        if (S_ISLNK(st.st_mode)) {
            what += "-> " + fs::read_symlink(e.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            what += GetFile(e.path());
        }
        tree[e.path().lexically_relative(root).string()] = what;
    }
    return tree;
}

// The bytes of a file as Tree shows it.
std::string BytesIn(const std::string& entry) {
    return entry.substr(entry.find(' ', entry.find(' ') + 1) + 1);
}

// Another process, as a user's editor or script would be, run to its end.
void OtherProcess(const std::string& script) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script;
}

// A window at whose progress steps another process changes files: the run has reached the
// entry, the workers are past it.
// Where it counts what it shows, it shows something just before each change, as a window that
// paints now and then would, and the other process acts on what it saw.
struct RacedWindow : FakeWindow {
    std::map<int, std::string> at; // progress position, shell command
    bool counted = false;
    std::uint64_t shown = 0;
    std::optional<std::uint64_t> TimesShown() const override {
        if (!counted) return FakeWindow::TimesShown();
        return shown;
    }
    void SetPBPosition(int v) override {
        FakeWindow::SetPBPosition(v);
        const auto it = at.find(v);
        if (it == at.end()) return;
        ++shown;
        // Time for the workers to have read the files ahead, and for the clock to move on.
        std::this_thread::sleep_for(30ms);
        OtherProcess(it->second);
    }
};

enum class RunKind { Content, Table, Search };

struct Case {
    const char* name;
    std::vector<RunKind> runs;
    // Makes the set in dir (empty, with start beside it) and sets the window's entries.
    std::function<void(const std::string& dir, RacedWindow& w)> make;
    // A file whose bytes after the content run on one thread show that the set tells stale
    // reads apart, and those bytes.
    std::string file;
    Text bytes;
};

// Text of digits and blanks, with the pattern "ab" at some places.
Text Filler(std::mt19937_64& random, std::size_t size, int hits) {
    Text t(size, ' ');
    for (char& c : t)
        c = static_cast<char>('0' + random() % 10);
    for (int h = 0; h < hits && size >= 2; ++h) {
        const std::size_t at = random() % (size - 1);
        t[at] = 'a';
        t[at + 1] = 'B';
    }
    return t;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"many files, a large one and an empty one among them",
         {RunKind::Content, RunKind::Table, RunKind::Search},
         [](const std::string& dir, RacedWindow& w) {
             std::mt19937_64 random(7);
             for (int i = 0; i < 300; ++i) {
                 const std::string name = std::to_string(1000 + i).insert(0, 1, 'f');
                 PutFile(dir + "/" + name, Filler(random, random() % 12000, i % 10 == 0 ? 3 : 0));
                 w.files.push_back(name);
             }
             PutFile(dir + "/large", Filler(random, std::size_t(9) << 20, 5));
             PutFile(dir + "/empty", "");
             w.files.insert(w.files.begin() + 150, "large");
             w.files.insert(w.files.begin() + 10, "empty");
         },
         "",
         ""},
        {"one file named three times",
         {RunKind::Content, RunKind::Table, RunKind::Search},
         [](const std::string& dir, RacedWindow& w) {
             PutFile(dir + "/d", "ab");
             PutFile(dir + "/e", "no");
             w.files = {"d", "e", "d", "e", "d"};
         },
         "d",
         "ab+++"},
        {"a link and its target",
         {RunKind::Content, RunKind::Search},
         [](const std::string& dir, RacedWindow& w) {
             PutFile(dir + "/t", "xab");
             ASSERT_EQ(::symlink("t", (dir + "/l").c_str()), 0);
             w.files = {"l", "t", "l"};
         },
         "t",
         "xab+++"},
        {"hard links",
         {RunKind::Content, RunKind::Search},
         [](const std::string& dir, RacedWindow& w) {
             PutFile(dir + "/h1", "ab");
             ASSERT_EQ(::link((dir + "/h1").c_str(), (dir + "/h2").c_str()), 0);
             w.files = {"h1", "h2", "h1", "h2"};
         },
         "h2",
         "ab++"},
        {"the table inside the set",
         {RunKind::Table},
         [](const std::string& dir, RacedWindow& w) {
             PutFile(dir + "/table.txt", "ab=ab+\r\n");
             PutFile(dir + "/a", "ab ab");
             w.replType = true;
             w.tablePath = dir + "/table.txt";
             w.files = {"table.txt", "a", "table.txt", "a"};
         },
         "table.txt",
         "ab++=ab+++\r\n"},
        {"a table large enough for the automaton, its changes touching and overlapping",
         {RunKind::Table},
         [](const std::string& dir, RacedWindow& w) {
             // Each entry's change makes or breaks occurrences of the entries after it, at
             // the edges of what it replaced; most of the entries occur.
             std::mt19937_64 random(12);
             static const char* const pieces[] = {"a", "b", "ab", "ba", "x", " ", "\r\n"};
             // A table's sides hold no line break.
             auto piece = [&](bool inTable = false) {
                 return Text(pieces[random() % (std::size(pieces) - (inTable ? 1 : 0))]);
             };
             Text table;
             for (std::size_t j = 0; j < AutomatonFrom + 44; ++j) {
                 Text from, to;
                 for (std::size_t k = 1 + random() % 3; k > 0; --k)
                     from += piece(true);
                 for (std::size_t k = random() % 3; k > 0; --k)
                     to += piece(true);
                 if (Trim(from).empty()) from = "x";
                 table += from + "=" + to + "\r\n";
             }
             PutFile(dir + "/table.txt", table);
             w.replType = true;
             w.tablePath = dir + "/table.txt";
             for (int i = 0; i < 30; ++i) {
                 Text text;
                 for (std::size_t k = random() % 3000; k > 0; --k)
                     text += piece();
                 const std::string name = "t" + std::to_string(10 + i);
                 PutFile(dir + "/" + name, text);
                 w.files.push_back(name);
             }
         },
         "",
         ""},
        {"\"Result.txt\" inside the set",
         {RunKind::Content},
         [](const std::string& dir, RacedWindow& w) {
             PutFile(dir + "/Result.txt", "earlier ab");
             PutFile(dir + "/a", "ab");
             w.startDir = dir;
             w.files = {"a", "Result.txt", "a", "Result.txt"};
         },
         "",
         ""},
        {"failures in the middle",
         {RunKind::Content, RunKind::Search},
         [](const std::string& dir, RacedWindow& w) {
             PutFile(dir + "/a", "ab");
             PutFile(dir + "/ro", "ab");
             ::chmod((dir + "/ro").c_str(), 0444);
             ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
             ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
             ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
             PutFile(dir + "/z", "zab");
             w.files = {"a", "ro", "fifo", "missing", "folder", "dangling", "z", "fifo", "a"};
         },
         "a",
         "ab++"},
        {"another process changes files after the workers read them",
         {RunKind::Content, RunKind::Search},
         [](const std::string& dir, RacedWindow& w) {
             std::mt19937_64 random(11);
             for (int i = 0; i < 40; ++i) {
                 const std::string name = std::to_string(10 + i).insert(0, 1, 'f');
                 PutFile(dir + "/" + name, Filler(random, 4000, i % 4 == 0 ? 1 : 0));
                 w.files.push_back(name);
             }
             // Appended to; overwritten in place at the same size; replaced by a new file;
             // removed.
             w.at[5] = "cd '" + dir + "' && printf ' ab' >> f31 && " +
                       "printf 'ab' | dd of=f33 bs=1 seek=100 conv=notrunc status=none && " +
                       "printf 'new ab' > new && mv new f35 && rm f37";
             // Changed again after its own entry changed it.
             w.at[26] = "cd '" + dir + "' && printf ' ab' >> f10";
             // At its own turn, once the run showed that it reached it.
             w.at[20] = "cd '" + dir + "' && printf ' ab' >> f29";
             // As the run begins: after files read early, before the workers read them.
             w.at[0] = "cd '" + dir + "' && printf ' ab' >> f13";
             w.files.push_back("f10");
         },
         "f35",
         "new ab+"},
    };
    return cases;
}

struct Outcome {
    std::map<std::string, std::string> tree;
    std::vector<Text> log, found;
    std::vector<std::string> events;
    bool operator==(const Outcome&) const = default;
};

// How a search gets the files: read ahead in the run, or also read before it while the list
// was made (in another order than the list's).
enum class Reads { Ahead, Early };

Outcome RunCase(const Case& c, RunKind run, unsigned threads, const std::string& root,
                bool counted = false, Reads reads = Reads::Ahead) {
    const std::string dir = root + "/set", start = root + "/start";
    fs::remove_all(dir);
    fs::remove_all(start);
    fs::create_directory(dir);
    fs::create_directory(start);
    RacedWindow w;
    w.counted = counted;
    w.directory = dir;
    w.startDir = start;
    w.saveLog = true;
    w.from = "ab";
    w.to = "ab+";
    c.make(dir, w);
    if (run == RunKind::Table && !w.replType) {
        PutFile(start + "/table.txt", "ab=ab+\r\nzz=yy\r\n");
        w.replType = true;
        w.tablePath = start + "/table.txt";
    }
    ThreadsScope scope(threads);
    if (run == RunKind::Search && reads == Reads::Early) {
        EarlyReads early(dir, w.from, threads);
        std::vector<std::size_t> places(w.files.size());
        for (std::size_t n = 0; n < w.files.size(); ++n) {
            const std::size_t entry = w.files.size() - 1 - n;
            early.Add(w.files[entry]);
            places[entry] = n;
        }
        early.Listed();
        early.SetPlaces(std::move(places));
        // Time for the early reads to be done before the run, and before the other process
        // changes files.
        std::this_thread::sleep_for(30ms);
        RunSearch(w, &early);
    } else if (run == RunKind::Search) {
        RunSearch(w);
    } else {
        RunReplace(w);
    }
    return {Tree(root), w.log, w.found, w.events};
}

TEST(ReadAhead, RunsLeaveWhatTheRunOnOneThreadLeaves) {
    TempDir root;
    for (const Case& c : Cases()) {
        for (const RunKind run : c.runs) {
            SCOPED_TRACE(std::string(c.name) + (run == RunKind::Search  ? ", search"
                                                : run == RunKind::Table ? ", table"
                                                                        : ", content"));
            const Outcome alone = RunCase(c, run, 1, root.Path());
            if (!c.file.empty() && run != RunKind::Search) {
                EXPECT_EQ(BytesIn(alone.tree.at("set/" + c.file)), c.bytes)
                    << "the set does not tell a stale read apart";
            }
            for (const unsigned threads : {2u, 8u}) {
                // A search's workers check what they read for a window that counts what it
                // shows; elsewhere each file is checked at its turn.
                for (const bool counted : {false, true}) {
                    for (const Reads reads : {Reads::Ahead, Reads::Early}) {
                        if ((counted || reads == Reads::Early) && run != RunKind::Search) continue;
                        SCOPED_TRACE(std::to_string(threads) + " workers" +
                                     (counted ? ", a window that counts what it shows" : "") +
                                     (reads == Reads::Early ? ", files read early" : ""));
                        const Outcome pooled =
                            RunCase(c, run, threads, root.Path(), counted, reads);
                        EXPECT_EQ(pooled.tree, alone.tree);
                        EXPECT_EQ(pooled.log, alone.log);
                        EXPECT_EQ(pooled.found, alone.found);
                        EXPECT_EQ(pooled.events, alone.events);
                    }
                }
            }
        }
    }
}

// In any order, beside early reads that go on through the run as strovix-cli's do: the report
// of the search on one thread, in the list's order. The set mixes what the early reads leave
// to the run: files past their size bound (one first in the list, with more entries waiting
// behind it than the run holds back) and entries not of the listing (a full path, a FIFO named
// as one).
TEST(ReadAhead, InAnyOrderTheSearchReportsWhatOneThreadReports) {
    TempDir root;
    const std::string dir = root / "set";
    fs::create_directory(dir);
    std::mt19937_64 random(5);
    const auto big = [&](int hits) { return Filler(random, (std::size_t(3) << 19) + 77, hits); };
    PutFile(dir + "/a-big.txt", big(1));
    for (int i = 0; i < 5000; ++i)
        PutFile(dir + "/f" + std::to_string(10000 + i) + ".txt",
                Filler(random, 200 + std::size_t(i % 13) * 300, i % 5 == 0 ? 1 : 0));
    for (const char* name : {"g1.txt", "g2.txt", "g3.txt"})
        PutFile(dir + "/" + name, big(name[1] == '2' ? 0 : 1));
    PutFile(root / "outside.txt", "xx aB");
    ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0644), 0);

    const auto run = [&](unsigned threads) {
        ThreadsScope scope(threads);
        FakeWindow w;
        w.anyOrder = true;
        w.directory = dir;
        w.from = "ab";
        EarlyReads early(dir, w.from, threads);
        std::vector<Text> names =
            ReadFileNames(dir, "*.txt", [&early](const Text& name) { early.Add(name); });
        early.Listed();
        std::vector<std::size_t> places;
        SortAsList(names, places);
        for (const std::string& extra : {root / "outside.txt", root / "pipe.txt"}) {
            const std::size_t at = SortedPlace(names, extra);
            names.insert(names.begin() + std::ptrdiff_t(at), extra);
            places.insert(places.begin() + std::ptrdiff_t(at), EarlyReads::NotListed);
        }
        for (const std::size_t place : places)
            w.listed.push_back(place != EarlyReads::NotListed);
        early.SetPlaces(std::move(places));
        w.files = names;
        RunSearch(w, &early);
        return Outcome{{}, w.log, w.found, w.events};
    };
    const Outcome alone = run(1);
    ASSERT_EQ(alone.found.size(), 1004u) << "a-big, every fifth f, g1, g3, outside";
    ASSERT_EQ(alone.log.size(), 1u) << "the FIFO";
    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        const Outcome pooled = run(threads);
        EXPECT_EQ(pooled.found, alone.found);
        EXPECT_EQ(pooled.log, alone.log);
        EXPECT_EQ(pooled.events, alone.events);
    }
}

// Few descriptors to spare: the workers hold fewer files, and the run still gets them all.
TEST(ReadAhead, FewOpenFilesAllowed) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 48;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_LE(RunReadAheadLimits().files, 12u);
    TempDir root;
    const Outcome alone = RunCase(Cases()[0], RunKind::Content, 1, root.Path());
    const Outcome pooled = RunCase(Cases()[0], RunKind::Content, 8, root.Path());
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(pooled.tree, alone.tree);
    EXPECT_EQ(pooled.log, alone.log);
}

// The reorder buffer alone: results in the order handed in whatever order the workers finish,
// within the bytes bound but for the oldest job, without waiting on a job behind the oldest.
TEST(ReadAhead, TakesResultsInOrderWithinItsBounds) {
    struct Row {
        const char* name;
        ReadAheadLimits limits;
        std::size_t jobBytes;
    } rows[] = {
        {"bound of many jobs", {1000, 64}, 100},
        {"every job above the bound", {10, 64}, 100},
        {"one file at a time", {1000, 1}, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<std::size_t> held{0}, most{0};
        ReadAhead<int, int> ahead(6, row.limits, [&](const int& job, ReadAheadBudget& budget) {
            std::this_thread::sleep_for(std::chrono::microseconds((job * 7919) % 300));
            budget.Hold(row.jobBytes);
            // Past the bound only as the oldest job not taken, which shows in the most held at
            // once. (Which job a count past the bound belongs to cannot be told here: a job let
            // in under the bound may add to this count after the oldest went past it.)
            const std::size_t now = held += row.jobBytes;
            for (std::size_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
            }
            if (job % 5 == 0) throw std::runtime_error("cannot prepare");
            return job * 2 + 1;
        });
        ASSERT_EQ(ahead.Workers(), 6u);
        int added = 0;
        for (int i = 0; i < 500; ++i) {
            while (added < 500 && ahead.HasRoom())
                ahead.Add(added++);
            EXPECT_LE(added - i, static_cast<int>(row.limits.files));
            // Counted down before the bytes come free, so that no worker sees them as held.
            held -= row.jobBytes;
            const int result = ahead.Take();
            EXPECT_EQ(result, i % 5 == 0 ? 0 : i * 2 + 1) << "job " << i;
        }
        EXPECT_LE(most.load(), std::max(row.limits.bytes, row.jobBytes) + row.jobBytes);
    }
}

// A run that stops early leaves jobs behind: the workers stop without their results taken.
TEST(ReadAhead, StopsWithJobsLeft) {
    std::atomic<int> done{0};
    {
        ReadAhead<int, int> ahead(4, {100, 64}, [&](const int& job, ReadAheadBudget& budget) {
            budget.Hold(60);
            ++done;
            return job;
        });
        for (int i = 0; i < 64; ++i)
            ahead.Add(i);
        EXPECT_EQ(ahead.Take(), 0);
    }
    EXPECT_LT(done.load(), 64);
}

// With a check: each result is checked once, on the thread that prepared it, after every job
// before it was prepared, before it is taken; and where the run stops early, every result
// prepared is still checked (what the work kept is let go of by its check).
TEST(ReadAhead, ChecksEachResultOnItsOwnWorkerAfterThoseBefore) {
    struct Made {
        std::thread::id by;
        int number = -1;
        bool checked = false;
    };
    for (const int take : {300, 40}) {
        SCOPED_TRACE(std::to_string(take) + " of 300 taken");
        std::atomic<int> made{0}, checked{0}, wrongThread{0}, early{0};
        std::vector<std::atomic<bool>> prepared(300);
        {
            ReadAhead<int, Made> ahead(
                6, {1000, 64, 8},
                [&](const int& job, ReadAheadBudget&) {
                    ++made;
                    prepared[std::size_t(job)] = true;
                    return Made{std::this_thread::get_id(), job};
                },
                [&](Made& m) {
                    ++checked;
                    if (m.by != std::this_thread::get_id()) ++wrongThread;
                    for (int j = 0; j < m.number; ++j)
                        if (!prepared[std::size_t(j)]) ++early;
                    m.checked = true;
                });
            int added = 0;
            for (int i = 0; i < take; ++i) {
                while (added < 300 && ahead.HasRoom())
                    ahead.Add(added++);
                const Made m = ahead.Take();
                EXPECT_EQ(m.number, i);
                EXPECT_TRUE(m.checked) << "job " << i << " taken unchecked";
            }
        }
        EXPECT_EQ(checked.load(), made.load()) << "a result prepared was never checked";
        EXPECT_EQ(wrongThread.load(), 0);
        EXPECT_EQ(early.load(), 0) << "a check began before a job before it was prepared";
    }
}

} // namespace
} // namespace strovix::test
