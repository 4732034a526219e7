// -R under the real conditions it reports: a folder that loops back into the tree (a bind
// mount, as links are never followed) and a folder its user cannot read (the run as another
// user). Each is reported and the walk goes on.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

} // namespace
} // namespace strovix::test
