// The link rule, case by case: whose links ReachAt follows, in the folders of a path and in its
// last place, with openat2 and where the system refuses it (a real seccomp filter in a child
// that answers openat2 with ENOSYS, as a kernel before 5.6 does).
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "LinkRule.h"
#include "Support.h"

namespace strovix {
namespace {

// Builds a small tree of files and symbolic links, some owned by root and some by uid 65534, and
// calls ReachAt on each path of a table, once with openat2 available and once with it refused. A
// child process turns each outcome into a small number. The parent works out the number expected
// from the row's error and type by the same mapping and compares the two.
constexpr uid_t Nobody = 65534;

// In this process from now on: openat2 fails with ENOSYS.
bool RefuseOpenat2() {
    // Loads the system call's number and compares it: on a match the jump skips 0 statements and
    // lands on the ENOSYS return, otherwise it skips 1 and lands on the allow.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length counts instructions, not bytes: 4 here.
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without CAP_SYS_ADMIN the kernel takes a filter only once no_new_privs is set, so that call
    // comes first.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(LinkRule, LinksAreFollowedOnlyWhereTheirOwnerMayLeadThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
    test::TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    namespace fs = std::filesystem;
    // lchown gives away the link itself; chown would follow it, changing the target's owner and
    // failing on the dangling link.
    const auto link = [&](const std::string& target, const std::string& at, uid_t owner) {
        fs::create_symlink(target, dir / at);
        ASSERT_EQ(::lchown((dir / at).c_str(), owner, owner), 0);
    };
    fs::create_directory(dir / "root");
    test::PutFile(dir / "root/secret.txt", "root's");
    fs::create_directory(dir / "theirs");
    test::PutFile(dir / "theirs/file.txt", "nobody's");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(::chown((dir / "theirs/file.txt").c_str(), Nobody, Nobody), 0);
    link("root/secret.txt", "mine.txt", 0);
    // A relative target is resolved from the link's own folder, hence the "../" here and none for
    // mine.txt.
    link("../root/secret.txt", "theirs/to-root.txt", Nobody);
    link("file.txt", "theirs/to-own.txt", Nobody);
    link("../root", "theirs/to-root-folder", Nobody);
    link(".", "theirs/to-itself", Nobody);
    link("missing.txt", "theirs/dangling.txt", Nobody);
    // A chain: the first link is root's, the second Nobody's, so following the first must not
    // excuse the second.
    link("theirs/to-root.txt", "mine-to-theirs.txt", 0);
    struct Row {
        const char* name;
        std::string path;
        LastLink last;
        int error; // 0: reached
        mode_t type;
    } rows[] = {
        {"a plain path", "root/secret.txt", LastLink::Follow, 0, S_IFREG},
        {"root's own link", "mine.txt", LastLink::Follow, 0, S_IFREG},
        {"another's link to root's file", "theirs/to-root.txt", LastLink::Follow, ForeignLink, 0},
        {"the same link kept", "theirs/to-root.txt", LastLink::Keep, 0, S_IFLNK},
        {"another's link to that user's file", "theirs/to-own.txt", LastLink::Follow, 0, S_IFREG},
        {"another's link to root's folder, on the way", "theirs/to-root-folder/secret.txt",
         LastLink::Follow, ForeignLink, 0},
        {"another's link to that user's folder", "theirs/to-itself/file.txt", LastLink::Follow, 0,
         S_IFREG},
        {"another's link to nothing", "theirs/dangling.txt", LastLink::Follow, ForeignLink, 0},
        {"root's link to another's link to root's file", "mine-to-theirs.txt", LastLink::Follow,
         ForeignLink, 0},
        {"nothing", "root/none.txt", LastLink::Follow, ENOENT, 0},
        {"a file on the way", "root/secret.txt/x", LastLink::Follow, ENOTDIR, 0},
    };
    for (const bool withOpenat2 : {true, false}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (withOpenat2 ? "" : ", no openat2"));
            // Each case in a child of its own: the filter cannot be taken off again.
            const int got = test::InChild(
                [&] {
                    if (!withOpenat2 && !RefuseOpenat2()) return 99;
                    struct stat st {};
                    const int fd = ReachAt(ThreadFd{}, dir / r.path, r.last, st);
                    // ENOTDIR has no number of its own: root/secret.txt/x gives 3, like any other
                    // error.
                    if (fd < 0) return errno == ForeignLink ? 1 : errno == ENOENT ? 2 : 3;
                    ::close(fd);
                    // No row expects 12, so reaching anything but a regular file or a link fails
                    // the comparison.
                    return (st.st_mode & S_IFMT) == S_IFREG ? 10 : S_ISLNK(st.st_mode) ? 11 : 12;
                },
                false);
            // The skip ends the whole test, but the pass with openat2 runs first, so its rows are
            // already checked.
            if (got == 99) GTEST_SKIP() << "no seccomp filter can be set here";
            const int want = r.error == ForeignLink ? 1
                             : r.error == ENOENT    ? 2
                             : r.error              ? 3
                             : r.type == S_IFREG    ? 10
                                                    : 11;
            EXPECT_EQ(got, want);
        }
    }
}

} // namespace
} // namespace strovix
