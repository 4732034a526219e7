// The content run's early reads: each file read as the walk or the folder's listing gives it,
// and one with nothing to replace left as it was read. The matching they make is held against
// the replacement itself, and the whole run against the run without them, byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"
#include "Pattern.h"
#include "Replacement.h"
#include "TableChain.h"

namespace strovix::test {
namespace {

// The differential of the test below, in the current locale.
void Differential() {
    // Letters of both cases, a two-byte character in UTF-8 (two letters in CP1251), Cyrillic
    // in CP1251, zero bytes, line breaks, blanks.
    const std::vector<std::string> atoms = {
        "a", "b", "A", "B", "é", "É", "\xe0", "\xc0", std::string(1, '\0'), "\r\n", " ", "ab"};
    std::mt19937 random(33);
    auto make = [&](std::size_t most) {
        std::string s;
        for (std::size_t n = random() % (most + 1); n > 0; --n)
            s += atoms[random() % atoms.size()];
        return s;
    };
    std::size_t seen[2] = {0, 0}; // texts with nothing to replace, with something
    for (int round = 0; round < 3000; ++round) {
        const std::string text = make(12);
        std::vector<Pair> pairs;
        for (std::size_t n = 1 + random() % 3; n > 0; --n)
            pairs.push_back(Pair{make(3), make(2)});
        const MatchCase mc = random() % 2 ? MatchCase::Respect : MatchCase::Ignore;
        SCOPED_TRACE("round " + std::to_string(round));

        // The pairs as a chain, and as a table with and without its automaton.
        Replacement chain;
        chain.pairs = pairs;
        chain.matchCase = mc;
        Text out;
        const bool occurs = ReplacementOccurs(text, chain);
        EXPECT_EQ(occurs, ApplyReplacementInto(text, chain, out).occurred);
        ++seen[occurs];
        for (const bool automaton : {false, true}) {
            Replacement table = chain;
            table.onlyWhereContained = true;
            PrepareContainment(table, automaton);
            const bool found = ReplacementOccurs(text, table);
            if (!found) {
                EXPECT_EQ(ApplyReplacement(text, table), text);
            }
            if (table.containment) {
                PatternSet::Scratch scratch;
                std::vector<std::size_t> applied;
                ApplyWhereContained(text, table, *table.containment, scratch, nullptr, &applied);
                EXPECT_EQ(found, !applied.empty());
            }
        }
        // The same texts as patterns' literal words and as whole words.
        for (const bool words : {false, true}) {
            PatternRules rules;
            rules.words = words;
            rules.matchCase = mc;
            Replacement matched;
            try {
                matched.matcher = MakePatternMatcher(pairs, rules);
            } catch (const PatternProblem&) {
                continue; // bytes that are no text of the locale: refused before any file
            }
            EXPECT_EQ(ReplacementOccurs(text, matched),
                      matched.matcher->ApplyInto(text, out).occurred);
        }
    }
    // Both answers came up often enough to mean something.
    EXPECT_GT(seen[0], 300u);
    EXPECT_GT(seen[1], 300u);
}

// Fault guarded: a file the early read calls free of the replacement that the replacement
// would change (a pair sought under another case rule, a table's later entry, a pattern's
// later entry, the zero-byte rule, an empty from-text) would be left unchanged. Over generated
// texts, the early test answers exactly what applying the replacement meets.
TEST(EarlyReads, ReplacementOccursWhereApplyingItMeetsSomething) {
    for (const char* name : {"C.UTF-8", "ru_RU.CP1251"}) {
        LocaleScope locale(name);
        if (!locale.Ok()) {
            std::printf("locale %s missing: its round left out\n", name);
            continue;
        }
        SCOPED_TRACE(name);
        Differential();
    }
}

// A run's outcome as a user sees it: the report, the failures, the exit code, the files left,
// and what the journal would put back.
struct Outcome {
    CliResult run;
    Tree after;
    CliResult undo;
};

Outcome RunIn(const Tree& tree, const std::vector<std::string>& args, bool early,
              const std::string& threads) {
    TempDir root;
    MakeTree(root.Path(), tree);
    for (const char* name : {"w/ro-hit.txt", "w/ro-none.txt"})
        ::chmod((root / name).c_str(), 0444);
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + (root / "state"), threads,
                                          early ? "STROVIX_EARLY_READS=1"
                                                : "STROVIX_EARLY_READS=0"};
    Outcome o;
    o.run = RunCli(args, root.Path(), env);
    // A diff's file times are the runs' own.
    std::string& out = o.run.out;
    for (std::size_t line = 0; line < out.size();) {
        const std::size_t end = std::min(out.find('\n', line), out.size());
        const std::size_t tab = out.find('\t', line);
        const bool named = out.compare(line, 4, "--- ") == 0 || out.compare(line, 4, "+++ ") == 0;
        if (named && tab < end) {
            out.erase(tab, end - tab);
            line = tab + 1;
        } else {
            line = end + 1;
        }
    }
    o.undo = RunCli({"undo", "-n"}, root.Path(), env);
    o.after = ReadTree(root / "w");
    return o;
}

// Fault guarded: the run with early reads must report, exit and leave every file exactly as
// the run without them, over every matching rule and output form, in a tree and in one
// folder, on one thread and on many. A file read early that holds something goes to the run,
// which decides (a read-only file's failure, a file too large for the early reads).
TEST(EarlyReads, TheRunIsTheRunWithoutThem) {
    Tree tree = {
        {"w/plain.txt", "nothing here\n"},
        {"w/hit.txt", "a cat sat\n"},
        {"w/case.txt", "a CAT\n"},
        {"w/zero.txt", std::string("dog\0cat\n", 8)},
        {"w/zero-hit.txt", std::string("cat\0dog", 7)},
        {"w/word.txt", "concatenate\n"},
        {"w/chain.txt", "dog only\n"},
        {"w/pattern.txt", "cut\n"},
        {"w/empty.txt", ""},
        {"w/ro-hit.txt", "cat\n"},
        {"w/ro-none.txt", "none\n"},
        {"w/large.txt", std::string(std::size_t(3) << 20, 'x') + "cat"},
        {"w/large-none.txt", std::string(std::size_t(3) << 20, 'x')},
        {"table.txt", "cat=dog\ndog=bird\n"},
    };
    for (int i = 0; i < 30; ++i) {
        tree["w/sub" + std::to_string(i % 4) + "/n" + std::to_string(i) + ".txt"] =
            i % 7 ? "no match " + std::to_string(i) : "cat " + std::to_string(i);
        tree["w/m" + std::to_string(i) + ".txt"] = i % 5 ? "dull" : "Cat";
    }
    const std::vector<std::vector<std::string>> commands = {
        {"replace", "--from", "cat", "--to", "dog"},
        {"replace", "-i", "--from", "cat", "--to", "dog"},
        {"replace", "-w", "--from", "cat", "--to", "dog"},
        {"replace", "-P", "--from", "c[au]t", "--to", "X"},
        {"replace", "-P", "-t", "table.txt"},
        {"replace", "-t", "table.txt"},
        {"replace", "-i", "-t", "table.txt"},
        {"replace", "--reverse", "--from", "cat", "--to", "dog"},
        {"replace", "-0", "--from", "cat", "--to", "dog"},
        {"replace", "--json", "--from", "cat", "--to", "dog"},
        {"replace", "-n", "--diff", "--from", "cat", "--to", "dog"},
        {"replace", "--from", "zzz", "--to", "y"},
    };
    std::size_t compared = 0;
    for (const auto& command : commands)
        for (const bool treeWalk : {true, false})
            for (const char* threads : {"STROVIX_THREADS=1", "STROVIX_THREADS=6"}) {
                std::vector<std::string> args = command;
                if (treeWalk) args.push_back("-R");
                args.push_back("w");
                std::string name;
                for (const auto& a : args)
                    name += a + " ";
                SCOPED_TRACE(name + threads);
                const Outcome off = RunIn(tree, args, false, threads);
                const Outcome on = RunIn(tree, args, true, threads);
                EXPECT_EQ(on.run.out, off.run.out);
                EXPECT_EQ(on.run.err, off.run.err);
                EXPECT_EQ(on.run.status, off.run.status);
                EXPECT_EQ(on.after, off.after);
                EXPECT_EQ(on.undo.out, off.undo.out);
                EXPECT_EQ(on.undo.status, off.undo.status);
                // The fixture means something: the run changes files and fails one.
                if (command.size() == 5 && command[2] == "cat") {
                    EXPECT_EQ(off.after.at("hit.txt"), "a dog sat\n");
                    EXPECT_EQ(off.run.status, 1) << off.run.err;
                }
                ++compared;
            }
    std::printf("runs compared with and without early reads: %zu\n", compared);
}

// Runs strovix-cli replace in root with its standard output a pipe that is full before it
// starts, so that the run blocks on its first report (the header, written before any file is
// touched) until `meanwhile` has run, given its process id; gives the run's standard error and exit
// status.
CliResult RunHeldAtTheHeader(const std::vector<std::string>& args, const std::string& root,
                             const std::vector<std::string>& env,
                             const std::function<void(pid_t)>& meanwhile) {
    int pipes[2];
    if (::pipe(pipes) != 0) return {};
    ::fcntl(pipes[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    while (::write(pipes[1], block.data(), block.size()) > 0) {
    }
    while (::write(pipes[1], ".", 1) > 0) {
    }
    ::fcntl(pipes[1], F_SETFL, 0);
    TempDir io;
    const std::string errPath = io / "err";
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::chdir(root.c_str()) != 0) ::_exit(126);
        ::dup2(pipes[1], 1);
        ::dup2(err, 2);
        ::close(pipes[0]);
        ExecCli(args, env);
    }
    ::close(pipes[1]);
    // Blocked in write(1, ...) on its main thread: the walk and the listing's reads are over.
    const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < until) {
        std::ifstream in(syscall);
        std::string number, fd;
        in >> number >> fd;
        held = number == "1" && fd == "0x1";
        if (!held) std::this_thread::yield();
    }
    EXPECT_TRUE(held) << "the run never reached its header";
    meanwhile(pid);
    char buffer[65536];
    while (::read(pipes[0], buffer, sizeof buffer) > 0) {
    }
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    CliResult r;
    r.err = GetFile(errPath);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Fault guarded: a file the early reads found nothing in was opened and read again at its
// turn. Another program writes the from-text into it after the reads and before the run's
// first file: with early reads it stays as written (found unchanged as it was read, as
// `rg -l | xargs sd` leaves it); without them the run reads it at its turn and replaces it,
// which shows that the write came in time. In a tree and in one folder.
TEST(EarlyReads, AFileFoundWithNothingIsNeverOpenedAgain) {
    for (const bool treeWalk : {true, false})
        for (const bool early : {true, false}) {
            SCOPED_TRACE(std::string(treeWalk ? "-R" : "one folder") +
                         (early ? ", early reads" : ", none"));
            TempDir root;
            MakeTree(root.Path(), {{"w/a.txt", "cat\n"}, {"w/late.txt", "dull\n"}});
            std::vector<std::string> args = {"replace", "--journal", "--from", "cat",
                                             "--to",    "dog",       "w"};
            if (treeWalk) args.push_back("-R");
            const CliResult r =
                RunHeldAtTheHeader(args, root.Path(),
                                   {"XDG_STATE_HOME=" + (root / "state"),
                                    early ? "STROVIX_EARLY_READS=1" : "STROVIX_EARLY_READS=0",
                                    // One folder's early reads need two threads or more, which a
                                    // machine of one core would not give.
                                    "STROVIX_THREADS=4"},
                                   [&](pid_t) { PutFile(root / "w/late.txt", "a cat, late\n"); });
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(GetFile(root / "w/a.txt"), "dog\n");
            EXPECT_EQ(GetFile(root / "w/late.txt"), early ? "a cat, late\n" : "a dog, late\n");
        }
}

// Fault guarded: the early reads of one folder held that folder open through the run, a
// descriptor more than the run without them, so that under a real `ulimit -n` where the run
// alone has just enough, commits failed with "Too many open files". At the run's header (held
// there by a full pipe) it holds no more descriptors than without early reads, and under real
// low limits it does what the run without a limit does.
TEST(EarlyReads, TheyHoldNoDescriptorThroughTheRun) {
    Tree tree;
    for (int i = 0; i < 70; ++i)
        tree["w/a" + std::to_string(i) + ".txt"] = i % 3 ? "x " + std::to_string(i) : "keep";
    std::size_t held[2] = {0, 0};
    for (const bool early : {false, true}) {
        TempDir root;
        MakeTree(root.Path(), tree);
        const CliResult r =
            RunHeldAtTheHeader({"replace", "--from", "x", "--to", "y", "w"}, root.Path(),
                               {"XDG_STATE_HOME=" + (root / "state"),
                                early ? "STROVIX_EARLY_READS=1" : "STROVIX_EARLY_READS=0"},
                               [&](pid_t pid) {
                                   for (const auto& entry : std::filesystem::directory_iterator(
                                            "/proc/" + std::to_string(pid) + "/fd")) {
                                       (void)entry;
                                       ++held[early];
                                   }
                               });
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_GT(held[0], 3u);
    EXPECT_LE(held[1], held[0]);
    std::printf("descriptors at the header: %zu without early reads, %zu with\n", held[0], held[1]);

    TempDir freeRoot;
    MakeTree(freeRoot.Path(), tree);
    const std::vector<std::string> args{"replace", "--from", "x", "--to", "y", "w"};
    const CliResult free =
        RunCli(args, freeRoot.Path(), {"XDG_STATE_HOME=" + (freeRoot / "state")});
    ASSERT_EQ(free.status, 0) << free.err;
    const long inherited = DescriptorsInherited();
    for (const long room : {7L, 9L, 13L}) {
        SCOPED_TRACE(room);
        TempDir root;
        MakeTree(root.Path(), tree);
        const CliResult limited =
            RunCli(args, root.Path(), {"XDG_STATE_HOME=" + (root / "state")}, 0, inherited + room);
        EXPECT_EQ(limited.err, "");
        EXPECT_EQ(limited.out, free.out);
        EXPECT_EQ(limited.status, 0);
        EXPECT_EQ(ReadTree(root / "w"), ReadTree(freeRoot / "w"));
    }
}

// Fault guarded: a killed run leaves its kept old files as second names of files still in the
// tree (it linked them before its rename); a later run forgets it and removed those names
// beside its own work, and removing a name changes the file's status, so that the run, which
// had read the file, failed it as "changed during the run". Now only kept files without another
// name go beside the run (the run held at its header, they are seen to go while those with one
// stay), the rest after it, and the run changes the file.
TEST(Journal, AKeptFileThatIsAlsoATreeFileIsRemovedOnlyAfterTheRun) {
    TempDir root;
    MakeTree(root.Path(), {{"w/a.txt", "cat\n"}, {"w/b.txt", "cat\n"}});
    const std::string runs = root / "state/strovix/runs";
    std::filesystem::create_directories(runs);
    // The journal's folders are the user's own, closed to others.
    for (const std::string& folder : {root / "state", root / "state/strovix", runs})
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    // Forgotten runs: each with an old file that is a second name of a tree file, and one alone.
    std::vector<std::string> shared, alone;
    for (int n = 1; n <= 4; ++n) {
        const std::string entry = runs + "/.forgotten-" + std::to_string(n);
        std::filesystem::create_directory(entry);
        shared.push_back(entry + "/1");
        ASSERT_EQ(::link((root / (n % 2 ? "w/a.txt" : "w/b.txt")).c_str(), shared.back().c_str()),
                  0);
        alone.push_back(entry + "/2");
        PutFile(alone.back(), "an old text\n");
    }
    alone.push_back(runs + "/.forgotten-5/1");
    std::filesystem::create_directory(runs + "/.forgotten-5");
    PutFile(alone.back(), "an old text\n");
    bool sharedStayed = true;
    const CliResult r = RunHeldAtTheHeader(
        {"replace", "--journal", "-R", "--from", "cat", "--to", "dog", "w"}, root.Path(),
        {"XDG_STATE_HOME=" + (root / "state")}, [&](pid_t) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const auto gone = [&] {
                return std::none_of(alone.begin(), alone.end(), [](const std::string& path) {
                    return std::filesystem::exists(path);
                });
            };
            while (!gone() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            EXPECT_TRUE(gone()) << "the forgotten runs' files were not removed beside the run";
            for (const std::string& path : shared)
                sharedStayed = sharedStayed && std::filesystem::exists(path);
        });
    EXPECT_TRUE(sharedStayed) << "a second name of a tree file was removed during the run";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(GetFile(root / "w/a.txt"), "dog\n");
    EXPECT_EQ(GetFile(root / "w/b.txt"), "dog\n");
    for (int n = 1; n <= 5; ++n)
        EXPECT_FALSE(std::filesystem::exists(runs + "/.forgotten-" + std::to_string(n))) << n;
}

} // namespace
} // namespace strovix::test
