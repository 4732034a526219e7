// -R under the real conditions it reports: a folder that loops back into the tree (a bind
// mount, as links are never followed) and a folder its user cannot read (the run as another
// user). Each is reported and the walk goes on.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "CliSupport.h"

namespace strovix::test {
namespace {

TEST(CliTree, LoopIsReportedAndTheWalkGoesOn) {
    TempDir root;
    MakeTree(root.Path(), {{"w/a.txt", "x"}, {"w/sub/b.txt", "x"}, {"w/sub/loop", "<dir>"}});
    if (::mount((root / "w").c_str(), (root / "w/sub/loop").c_str(), nullptr, MS_BIND, nullptr) !=
        0)
        GTEST_SKIP() << "cannot bind-mount here (" << std::strerror(errno)
                     << "): the loop is not tried";
    const CliResult r = RunCli({"search", "-R", "-e", "x", "w"}, root.Path());
    const CliResult replace =
        RunCli({"replace", "-Rn", "--from", "x", "--to", "y", "w"}, root.Path());
    ::umount2((root / "w/sub/loop").c_str(), MNT_DETACH);
    EXPECT_EQ(r.out, "w/a.txt\nw/sub/b.txt\n");
    EXPECT_EQ(r.err, "strovix-cli: Cannot read folder \"w/sub/loop\": File system loop\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(replace.out, "w/a.txt: 1 replacement\nw/sub/b.txt: 1 replacement\n"
                           "Total: 2 replacements in 2 files\n");
    EXPECT_EQ(replace.status, 1);
}

TEST(CliTree, UnreadableFolderIsReportedAndTheWalkGoesOn) {
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    TempDir root;
    ::chmod(root.Path().c_str(), 0755);
    MakeTree(root.Path(), {{"w/a.txt", "x"}, {"w/locked/b.txt", "x"}, {"w/z/c.txt", "x"}});
    ::chmod((root / "w/locked").c_str(), 0700);
    const std::string command = "cd '" + root.Path() +
                                "' && setpriv --reuid=nobody --regid=nogroup --clear-groups '" +
                                STROVIX_CLI + "' search -R -e x w >out 2>err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(GetFile(root / "out"), "w/a.txt\nw/z/c.txt\n");
    EXPECT_EQ(GetFile(root / "err"),
              "strovix-cli: Cannot read folder \"w/locked\": Permission denied\n");
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// Fault the order guards: the walk lists folders on every core; the report, -0 and --json must
// be byte for byte what the walk on one thread gives (STROVIX_THREADS=1 keeps it there).
TEST(CliTree, TheWalkOnEveryCoreReportsAsTheOneThreadWalk) {
    TempDir root;
    Tree tree{{"w/.git", "<dir>"}, {"w/.gitignore", "skip*\n"}};
    const char* const names[] = {"b", "A", "c", "skip", "Ä", "a"};
    for (int i = 0; i < 40; ++i) {
        const std::string folder = "w/" + std::string(names[i % 6]) + std::to_string(i % 7) +
                                   (i % 3 ? "/" + std::string(names[(i + 1) % 6]) : "");
        for (int j = 0; j < 1 + i % 9; ++j)
            tree[folder + "/" + names[j % 6] + std::to_string(j) + ".txt"] = j % 2 ? "x" : "y";
    }
    // Too large for the walk's reads: the run reads it at its turn.
    tree["w/A1/large.txt"] = std::string(3 << 20, 'y') + "x";
    MakeTree(root.Path(), tree);
    const std::vector<std::vector<std::string>> commands = {
        {"search", "-R", "-e", "x", "w"},
        {"search", "-R", "-0", "-e", "X", "-i", "w", "w/A1"},
        {"search", "-R", "--json", "-e", "x", "w"},
        {"replace", "-Rn", "--from", "x", "--to", "z", "w"},
        {"replace", "-R", "--json", "-n", "--from", "y", "--to", "z", "w"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[2]);
        const CliResult one = RunCli(args, root.Path(), {"STROVIX_THREADS=1"});
        EXPECT_GT(one.out.size(), 200u);
        for (const char* threads : {"STROVIX_THREADS=4", "STROVIX_THREADS=15"}) {
            const CliResult many = RunCli(args, root.Path(), {threads});
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
            EXPECT_EQ(many.status, one.status);
        }
    }
}

// The walk reads a large file piece by piece and a small one whole, each only to its first zero
// byte where that comes early: the files it finds are those a list of the same paths finds,
// which the run reads whole in the careful way, whatever the piece edges cut (here the needle's
// two-byte letter) and wherever a zero byte stands.
TEST(CliTree, TheWalksQuickReadsFindWhatTheCarefulReadsFind) {
    using namespace std::string_literals;
    TempDir root;
    const std::string piece(256 << 10, 'a'), mib(1 << 20, 'b');
    const Tree tree{
        {"w/small.txt", "a fixmeж"},
        {"w/small-zero.txt", "\0fixmeж"s},
        {"w/gz.txt", "\x1f\x8b\x08\0"s + std::string(20000, 'n') + "fixmeж"},
        {"w/at-the-end.txt", mib + piece + "FIXMEЖ"},
        {"w/across-the-piece-edge.txt", piece.substr(6) + "FIXMEЖ" + mib},
        {"w/zero-first.txt", "x\0"s + mib + "fixmeж"},
        {"w/zero-in-a-later-piece.txt", mib + piece + "\0"s + piece + "fixmeж"},
        {"w/zero-after-it.txt", mib + "fixmeж" + "\0"s + piece},
        {"w/none.txt", mib + mib + mib},
        {"w/sub/over-16-mib.txt", std::string(17 << 20, 'c') + "Fixmeж"},
    };
    MakeTree(root.Path(), tree);
    std::string list;
    for (const auto& [path, bytes] : tree)
        list += path + "\n";
    PutFile(root / "list", list);
    const auto found = [](const CliResult& r) {
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const CliResult careful = RunCli({"search", "-i", "-e", "fixmeж", "-T", "list"}, root.Path());
    const std::vector<std::string> expected = {"w/across-the-piece-edge.txt", "w/at-the-end.txt",
                                               "w/small.txt", "w/sub/over-16-mib.txt",
                                               "w/zero-after-it.txt"};
    EXPECT_EQ(found(careful), expected);
    for (const char* threads : {"STROVIX_THREADS=1", "STROVIX_THREADS=4"}) {
        SCOPED_TRACE(threads);
        const CliResult walked =
            RunCli({"search", "-R", "-i", "-g", "*", "-e", "fixmeж", "w"}, root.Path(), {threads});
        EXPECT_EQ(found(walked), expected);
        EXPECT_EQ(walked.status, 0);
        EXPECT_EQ(walked.err, "");
    }
}

// Fault: the walk's threads each held folders and files open, so under a real low limit of
// open descriptors folders failed with "Too many open files" that a walk on one thread reads.
TEST(CliTree, TheWalkKeepsWithinALowLimitOfOpenDescriptors) {
    TempDir root;
    Tree tree;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 4; ++j)
            tree["w/f" + std::to_string(i) + "/g" + std::to_string(j) + "/h/a.txt"] = "x";
    MakeTree(root.Path(), tree);
    const std::vector<std::string> args{"search", "-R", "-e", "x", "w"};
    const CliResult free = RunCli(args, root.Path());
    ASSERT_EQ(free.status, 0) << free.err;
    const long inherited = DescriptorsInherited();
    for (const long room : {9L, 13L, 21L}) {
        const long limit = inherited + room;
        SCOPED_TRACE(limit);
        const CliResult limited = RunCli(args, root.Path(), {}, 0, limit);
        EXPECT_EQ(limited.err, "");
        EXPECT_EQ(limited.out, free.out);
        EXPECT_EQ(limited.status, 0);
    }
}

// Fault: a worker knew the folder it holds for the files one after another in it by the number
// the process had for it, which the next folder opened takes once the last is closed: files
// named alike in folders after one another were read, changed or renamed in the wrong folder.
// Each file's outcome is checked against what its own folder held, on one thread and many.
TEST(CliTree, EachFileIsReachedInItsOwnFolder) {
    Tree tree, replaced, renamed;
    for (int i = 0; i < 80; ++i)
        for (int j = 0; j < 1 + i % 4; ++j) {
            const std::string folder = "d" + std::to_string(i) + (i % 5 ? "" : "/e");
            const std::string name = folder + "/n" + std::to_string(j) + ".txt";
            const bool holds = (i * 7 + j) % 3 == 0;
            const std::string text = (holds ? "x " : "keep ") + std::to_string(i);
            tree["w/" + name] = text;
            replaced[name] = holds ? "y " + std::to_string(i) : text;
            renamed[folder + "/m" + std::to_string(j) + ".txt"] = text;
        }
    const struct {
        const char* name;
        std::vector<std::string> args;
        const Tree& after;
    } rows[] = {
        {"replace", {"replace", "-R", "--from", "x", "--to", "y", "w"}, replaced},
        {"rename", {"rename", "-R", "--from", "n", "--to", "m", "w"}, renamed},
    };
    for (const auto& row : rows) {
        std::string report;
        for (const char* threads :
             {"STROVIX_THREADS=1", "STROVIX_THREADS=4", "STROVIX_THREADS=15"}) {
            SCOPED_TRACE(std::string(row.name) + " " + threads);
            TempDir root;
            MakeTree(root.Path(), tree);
            const CliResult r = RunCli(row.args, root.Path(), {threads});
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            Tree after = ReadTree(root / "w");
            for (auto it = after.begin(); it != after.end();)
                it = it->second == "<dir>" ? after.erase(it) : std::next(it);
            EXPECT_EQ(after, row.after);
            if (report.empty()) report = r.out;
            EXPECT_EQ(r.out, report);
        }
    }
}

// Fault guarded: the content run and the rename run hold folders open for the files in them;
// under a real low limit of open descriptors, with each file in a folder of its own, none may
// fail with "Too many open files" that the run alone would do.
TEST(CliTree, TheRunsKeepWithinALowLimitOfOpenDescriptors) {
    Tree tree;
    for (int i = 0; i < 60; ++i)
        tree["w/f" + std::to_string(i) + "/g/a" + std::to_string(i % 3) + ".txt"] =
            i % 2 ? "x" : "keep";
    const long inherited = DescriptorsInherited();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"replace", "-R", "--from", "x", "--to", "y", "w"},
          std::vector<std::string>{"rename", "-R", "--from", "a", "--to", "b", "w"}}) {
        TempDir freeRoot;
        MakeTree(freeRoot.Path(), tree);
        const CliResult free = RunCli(args, freeRoot.Path());
        ASSERT_EQ(free.status, 0) << free.err;
        for (const long room : {9L, 13L, 21L}) {
            const long limit = inherited + room;
            SCOPED_TRACE(args[0] + " " + std::to_string(limit));
            TempDir root;
            MakeTree(root.Path(), tree);
            const CliResult limited = RunCli(args, root.Path(), {}, 0, limit);
            EXPECT_EQ(limited.err, "");
            EXPECT_EQ(limited.out, free.out);
            EXPECT_EQ(limited.status, 0);
            EXPECT_EQ(ReadTree(root.Path()), ReadTree(freeRoot.Path()));
        }
    }
}

} // namespace
} // namespace strovix::test
