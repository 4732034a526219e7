// The window's search proves a file it read ahead unchanged on the descriptor its worker kept,
// with the folder's name watch for the name: the watch alone (each change of a name, writes
// left to the descriptor, a read of the queue begun after the look, the queue overflowing, a
// mount over a name, file systems it cannot vouch for), and runs held at a worker's check of a
// file that another writer changes between the read and the look.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NameWatch.h"
#include "ReadAhead.h"
#include "RunSearch.h"
#include "Support.h"

namespace strovix {
namespace {

using test::FakeWindow;
using test::PutFile;
using test::TempDir;

// An open folder for the watch, closed at the end.
class OpenFolder {
  public:
    explicit OpenFolder(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    ProcessFd Fd() const { return {fd_}; }

  private:
    int fd_;
};

// A fresh folder holding "a" and "b", watched from the start.
struct Folder {
    Folder() {
        PutFile(dir / "a", "a");
        PutFile(dir / "b", "b");
    }
    TempDir dir;
};
struct Watched : Folder {
    OpenFolder folder{dir.Path()};
    NameWatch watch{folder.Fd()};
};
#define STROVIX_REQUIRE_WATCH(w)                                                                   \
    if (!(w).watch.Ok()) GTEST_SKIP() << "the temporary folder's file system is not one watched"

void Append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// The events the kernel queues for one watch before it overflows.
int MostQueued() {
    int most = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> most;
    return most;
}

// Makes and removes a name in folder until the queue of a watch on it must have overflowed.
void Overflow(const std::string& folder) {
    const std::string scratch = folder + "/scratch";
    for (int made = 0; made <= MostQueued() / 2; ++made) {
        const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ::close(fd);
        ::unlink(scratch.c_str());
    }
}

TEST(NameWatch, TellsEachChangeOfANameAndLeavesWritesToTheDescriptor) {
    struct Row {
        const char* name;
        std::function<void(const std::string& dir)> change;
        std::vector<const char*> touched, untouched;
    } rows[] = {
        {"another file renamed over it",
         [](const std::string& dir) {
             PutFile(dir + "/new", "other");
             ::rename((dir + "/new").c_str(), (dir + "/a").c_str());
         },
         {"a"},
         {"b"}},
        {"renamed away",
         [](const std::string& dir) { ::rename((dir + "/a").c_str(), (dir + "/c").c_str()); },
         {"a", "c"},
         {"b"}},
        {"removed", [](const std::string& dir) { ::unlink((dir + "/a").c_str()); }, {"a"}, {"b"}},
        {"made", [](const std::string& dir) { PutFile(dir + "/d", "d"); }, {"d"}, {"a", "b"}},
        // The descriptor's stamp proves the content: a write is no name's change.
        {"written to", [](const std::string& dir) { Append(dir + "/a", "more"); }, {}, {"a", "b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Watched w;
        STROVIX_REQUIRE_WATCH(w);
        NameWatch& watch = w.watch;
        const std::uint64_t seen = watch.Drains();
        row.change(w.dir.Path());
        for (const char* name : row.touched)
            EXPECT_FALSE(watch.Untouched(name, seen)) << name;
        for (const char* name : row.untouched)
            EXPECT_TRUE(watch.Untouched(name, seen)) << name;
        EXPECT_TRUE(watch.Ok());
    }
}

// A look taken before a read of the queue is proved by it; one taken after it needs a read of
// its own, which then sees what came in between.
TEST(NameWatch, ProvesALookOnlyByAReadOfTheQueueBegunAfterIt) {
    Watched w;
    STROVIX_REQUIRE_WATCH(w);
    NameWatch& watch = w.watch;
    const std::uint64_t early = watch.Drains();
    EXPECT_TRUE(watch.Untouched("a", early));
    PutFile(w.dir / "new", "other");
    ASSERT_EQ(::rename((w.dir / "new").c_str(), (w.dir / "a").c_str()), 0);
    // The early look was proved by the read before the rename.
    EXPECT_TRUE(watch.Untouched("a", early));
    EXPECT_FALSE(watch.Untouched("a", watch.Drains()));
}

TEST(NameWatch, ProvesNothingOnceItsQueueOverflowed) {
    Watched w;
    STROVIX_REQUIRE_WATCH(w);
    Overflow(w.dir.Path());
    EXPECT_FALSE(w.watch.Untouched("a", w.watch.Drains()));
    EXPECT_FALSE(w.watch.Ok());
}

// /proc's names change without any call of ours; a folder not open proves nothing either.
TEST(NameWatch, IsNotMadeWhereItCannotVouchForTheNames) {
    OpenFolder proc("/proc");
    EXPECT_FALSE(NameWatch(proc.Fd()).Ok());
    EXPECT_FALSE(NameWatch(ProcessFd{-1}).Ok());
}

// A real bind mount over a name, in a mount namespace of a child's own: the name then names
// another file with no event for it, which the mount table's change gives away.
TEST(NameWatch, ProvesNothingOnceSomethingIsMounted) {
    if (!test::RunningAsRoot()) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    PutFile(dir / "a", "a");
    PutFile(dir / "other", "other");
    const int rc = test::InChild(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return 50;
            OpenFolder folder(dir.Path());
            NameWatch watch(folder.Fd());
            if (!watch.Ok()) return 51;
            if (!watch.Untouched("a", watch.Drains())) return 1;
            if (::mount((dir / "other").c_str(), (dir / "a").c_str(), nullptr, MS_BIND, nullptr) !=
                0)
                return 50;
            const bool proved = watch.Untouched("a", watch.Drains());
            ::umount2((dir / "a").c_str(), MNT_DETACH);
            return proved ? 2 : 0;
        },
        false);
    if (rc == 50) GTEST_SKIP() << "no private mount namespace or bind mount here";
    if (rc == 51) GTEST_SKIP() << "the temporary folder's file system is not one watched";
    EXPECT_EQ(rc, 0);
}

// A window that counts what it shows, and shows nothing during the run: every file read ahead
// is proved by the workers' check alone, the one on its descriptor where the folder is watched.
struct CountedWindow : FakeWindow {
    std::optional<std::uint64_t> TimesShown() const override { return 0; }
};

class ThreadsScope {
  public:
    explicit ThreadsScope(unsigned threads) { SetReadAheadThreads(threads); }
    ~ThreadsScope() {
        SetReadAheadThreads(0);
        SetBeforeSearchCheck({});
    }
};

constexpr int Files = 60;
const char* const Changed = "f30";

// A set of files, every fifth holding the needle (f30 among them), dated an hour back so that
// any write gives it another stamp.
void MakeSet(const std::string& dir, CountedWindow& w) {
    w.directory = dir;
    w.from = "needle";
    for (int i = 0; i < Files; ++i) {
        const std::string name = "f" + std::to_string(i);
        PutFile(dir + "/" + name, (i % 5 == 0 ? "one needle " : "one thread ") + name);
        const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), old, 0);
        w.files.push_back(name);
    }
}

// The search on one thread of the set's files as they are now.
std::vector<Text> FoundAlone(const std::string& dir) {
    ThreadsScope alone(1);
    CountedWindow w;
    w.directory = dir;
    w.from = "needle";
    for (int i = 0; i < Files; ++i)
        w.files.push_back("f" + std::to_string(i));
    RunSearch(w);
    return w.found;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
    }
    return count;
}

// Each change lands on f30 after a worker read it and before that worker's check, by a hook
// that holds the worker there: a run on one thread would read f30 after the change, so the
// search must report what the one-thread search of the files as they end gives.
TEST(SearchProofs, AChangeBetweenTheReadAndTheCheckIsSeen) {
    struct Row {
        const char* name;
        std::function<void(const std::string& dir)> change;
    } rows[] = {
        {"the needle's word overwritten in place",
         [](const std::string& dir) {
             const int fd = ::open((dir + "/f30").c_str(), O_WRONLY | O_CLOEXEC);
             [[maybe_unused]] const ssize_t n = ::pwrite(fd, "thread", 6, 4);
             ::close(fd);
         }},
        // No event comes for a write through another folder's name: only the stamp tells.
        {"written through a hard link in another folder",
         [](const std::string& dir) {
             const int fd = ::open((dir + "/../linked/f30").c_str(), O_WRONLY | O_CLOEXEC);
             [[maybe_unused]] const ssize_t n = ::pwrite(fd, "thread", 6, 4);
             ::close(fd);
         }},
        {"another file renamed over it",
         [](const std::string& dir) {
             PutFile(dir + "/new", "no such word");
             ::rename((dir + "/new").c_str(), (dir + "/f30").c_str());
         }},
        {"renamed away, another put in its place",
         [](const std::string& dir) {
             ::rename((dir + "/f30").c_str(), (dir + "/../linked/gone").c_str());
             PutFile(dir + "/new", "no such word");
             ::rename((dir + "/new").c_str(), (dir + "/f30").c_str());
         }},
        {"removed", [](const std::string& dir) { ::unlink((dir + "/f30").c_str()); }},
        {"the watch's queue overflowed, then overwritten",
         [](const std::string& dir) {
             Overflow(dir);
             const int fd = ::open((dir + "/f30").c_str(), O_WRONLY | O_CLOEXEC);
             [[maybe_unused]] const ssize_t n = ::pwrite(fd, "thread", 6, 4);
             ::close(fd);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir root;
        const std::string dir = root / "set";
        ::mkdir(dir.c_str(), 0755);
        ::mkdir((root / "linked").c_str(), 0755);
        CountedWindow w;
        MakeSet(dir, w);
        ASSERT_EQ(::link((dir + "/" + Changed).c_str(), (root / "linked/f30").c_str()), 0);
        OpenFolder folder(dir);
        const bool watched = NameWatch(folder.Fd()).Ok();
        const std::size_t open = OpenDescriptors();
        bool changed = false;
        {
            ThreadsScope workers(8);
            SetBeforeSearchCheck([&](const Text& name) {
                if (name != Changed || changed) return;
                changed = true;
                row.change(dir);
            });
            RunSearch(w);
        }
        ASSERT_TRUE(changed) << "no worker checked the file";
        EXPECT_EQ(w.found, FoundAlone(dir));
        EXPECT_EQ(std::count(w.found.begin(), w.found.end(), Text(Changed)), 0);
        EXPECT_EQ(OpenDescriptors(), open) << "a file kept for its check was left open";
        std::printf("[ PROOF    ] %s: %s\n", row.name,
                    watched ? "on the kept descriptor, the names watched"
                            : "by name (the folder's file system is not watched)");
    }
}

// Under a low limit of open descriptors the workers keep fewer files open for their checks and
// look at the rest by name; the run still reports what one thread reports and leaves none open.
TEST(SearchProofs, FewOpenFilesAllowed) {
    TempDir root;
    const std::string dir = root / "set";
    ::mkdir(dir.c_str(), 0755);
    CountedWindow w;
    MakeSet(dir, w);
    for (int i = 0; i < 400; ++i) {
        const std::string name = "g" + std::to_string(i);
        PutFile(dir + "/" + name, i % 7 == 0 ? "needle" : "none");
        w.files.push_back(name);
    }
    const std::vector<Text> alone = [&] {
        ThreadsScope one(1);
        CountedWindow again = w;
        RunSearch(again);
        return again.found;
    }();
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    for (const rlim_t limit : {rlim_t(40), rlim_t(80), rlim_t(400)}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        const std::size_t open = OpenDescriptors();
        struct rlimit low = old;
        low.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        CountedWindow pooled = w;
        {
            ThreadsScope workers(8);
            RunSearch(pooled);
        }
        ::setrlimit(RLIMIT_NOFILE, &old);
        EXPECT_EQ(pooled.found, alone);
        EXPECT_TRUE(pooled.log.empty()) << pooled.LogText();
        EXPECT_EQ(OpenDescriptors(), open);
    }
}

} // namespace
} // namespace strovix
