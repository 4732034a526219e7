// Root's runs over a tree that another user owns and changes while they go on: links the user
// made to root's files, a folder swapped for a link, a FIFO swapped for a file, a result file
// that is a link. A user made for the test races the runs from a process of its own; the
// outside folder is watched with inotify and compared byte for byte and stamp for stamp, so
// that any read, write, rename, chmod or open of what lies outside shows.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "Reliability.h"
#include "RunReplace.h"
#include "RunSearch.h"

namespace strovix::test {
namespace {

bool HaveCommand(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A user of the test's own, removed afterwards.
class OtherUser {
  public:
    OtherUser() : name_("strovix-o" + std::to_string(::getpid())) {
        for (int attempt = 0; attempt < 5 && !made_; ++attempt) {
            made_ =
                std::system(
                    ("useradd -M -N -s /usr/sbin/nologin " + name_ + " 2>/dev/null").c_str()) == 0;
            if (!made_) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (const struct passwd* pw = made_ ? ::getpwnam(name_.c_str()) : nullptr) {
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
        }
    }
    ~OtherUser() {
        // Another test may hold the account files' lock for a moment, as for useradd.
        for (int attempt = 0; made_ && attempt < 10; ++attempt) {
            if (std::system(("userdel " + name_ + " 2>/dev/null").c_str()) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    bool Ok() const { return made_ && uid_ != 0; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }
    // In a child: becomes the user.
    void Become() const {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
            ::setresuid(uid_, uid_, uid_) != 0)
            ::_exit(126);
    }

  private:
    std::string name_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

struct Ran {
    int status = 0;
    std::string out, err;
    int Code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs strovix-cli as root in folder, its output in files of `logs`.
Ran Cli(const std::vector<std::string>& args, const std::string& folder, const std::string& logs) {
    const std::string out = logs + "/out", err = logs + "/err";
    std::vector<char*> argv{const_cast<char*>(STROVIX_CLI)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::chdir(folder.c_str()) != 0) ::_exit(125);
        ::execv(STROVIX_CLI, argv.data());
        ::_exit(127);
    }
    Ran ran;
    ::waitpid(pid, &ran.status, 0);
    ran.out = GetFile(out);
    ran.err = GetFile(err);
    return ran;
}

// A file's bytes, read without moving its access time.
std::string Unread(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    return bytes;
}

// What root's files outside the tree are: bytes and every stamp, access time included.
std::map<std::string, std::string> Outside(const std::string& folder) {
    std::map<std::string, std::string> seen;
    for (const std::string& name : TempDir::NamesIn(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        auto ns = [](const timespec& t) {
            return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
        };
        seen[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                     std::to_string(st.st_uid) + " a" + ns(st.st_atim) + " m" + ns(st.st_mtim) +
                     " c" + ns(st.st_ctim) + " " +
                     (S_ISREG(st.st_mode) ? Unread(path) : std::string("<not a file>"));
    }
    return seen;
}

// Every event on the outside folder and the files in it, from its start to Count().
class Watch {
  public:
    explicit Watch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ok_ = ::inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS) >= 0;
    }
    ~Watch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }
    // The events since the last call, with the names they concern.
    std::vector<std::string> Take() {
        std::vector<std::string> events;
        alignas(struct inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
                events.push_back(std::to_string(e->mask) + " " + (e->len ? e->name : "."));
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        }
        return events;
    }

  private:
    int fd_;
    bool ok_ = false;
};

// A process of the other user that swaps two names of the tree with renameat2(RENAME_EXCHANGE)
// as fast as it can until stopped, counting its swaps in memory the test reads.
class Swapper {
  public:
    Swapper(const OtherUser& user, const std::string& a, const std::string& b) {
        swaps_ = static_cast<std::atomic<long>*>(::mmap(nullptr, sizeof(std::atomic<long>),
                                                        PROT_READ | PROT_WRITE,
                                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (swaps_) std::atomic<long>(0);
        ::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            user.Become();
            for (;;)
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                    swaps_->fetch_add(1);
        }
    }
    ~Swapper() {
        Stop();
        ::munmap(swaps_, sizeof(std::atomic<long>));
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    long Swaps() const { return swaps_->load(); }
    // Stops it with the two names in the given order (swapped back where it left them swapped).
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::atomic<long>* swaps_ = nullptr;
    pid_t pid_ = -1;
};

// The scene: root's test folder (0755), root's files outside the tree, the user's tree.
class OtherUsersTree : public ::testing::Test {
  protected:
    static constexpr int Files = 8;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a user";
        if (!HaveCommand("useradd")) GTEST_SKIP() << "useradd missing";
        if (!user_.Ok()) GTEST_SKIP() << "useradd could not make a user";
        ::chmod(dir_.Path().c_str(), 0755);
        base_ = dir_.Path();
        outside_ = base_ + "/outside";
        tree_ = base_ + "/tree";
        logs_ = base_ + "/logs";
        ::mkdir(outside_.c_str(), 0755);
        ::mkdir(logs_.c_str(), 0700);
        for (int k = 0; k < Files; ++k)
            Secret("t" + std::to_string(k) + ".txt");
        Secret("secret.txt");
        Secret("p1.txt");
        ::mkdir(tree_.c_str(), 0755);
        Own(tree_);
        Restore();
    }

    void Secret(const std::string& name) {
        const std::string path = outside_ + "/" + name;
        PutFile(path, "foo TOPSECRET\n");
        ::chmod(path.c_str(), 0600);
        // An access time before the change: a read moves it whatever the mount's relatime.
        const struct timespec times[2] = {{1000000, 0}, {0, UTIME_OMIT}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    void Own(const std::string& path) {
        ASSERT_EQ(::lchown(path.c_str(), user_.Uid(), user_.Gid()), 0) << path;
    }

    // The tree as the user leaves it between rounds: its files, a folder whose twin is a link
    // to root's folder outside, and links to root's secret.
    void Restore() {
        std::error_code ec;
        std::filesystem::remove_all(tree_ + "/sub", ec);
        std::filesystem::remove_all(tree_ + "/lnk", ec);
        ::mkdir((tree_ + "/sub").c_str(), 0755);
        Own(tree_ + "/sub");
        for (int k = 0; k < Files; ++k) {
            const std::string path = tree_ + "/sub/t" + std::to_string(k) + ".txt";
            PutFile(path, "foo\n");
            Own(path);
        }
        ::symlink("../outside", (tree_ + "/lnk").c_str());
        Own(tree_ + "/lnk");
    }

    void Link(const std::string& target, const std::string& at) {
        ::unlink(at.c_str());
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
        Own(at);
    }

    OtherUser user_;
    TempDir dir_;
    std::string base_, outside_, tree_, logs_;
};

// Fault: a link the user made to root's file was followed in a walk and when named: replace
// rewrote the file, search told whether it held a text, --result-file appended to it.
TEST_F(OtherUsersTree, LinksToRootsFilesAreNeverFollowed) {
    Link("../outside/secret.txt", tree_ + "/link.txt");
    Link("../outside/secret.txt", tree_ + "/Result.txt");
    PutFile(tree_ + "/mine.txt", "foo\n");
    Own(tree_ + "/mine.txt");
    Link("mine.txt", tree_ + "/to-mine.txt"); // to the user's own file: followed
    const auto before = Outside(outside_);
    Watch watch(outside_);
    ASSERT_TRUE(watch.Ok());
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } rows[] = {
        {"replace -R", {"replace", "-R", "--from", "foo", "--to", "bar", "tree"}, 0, "", ""},
        {"replace -R -L",
         {"replace", "-R", "-L", "--from", "foo", "--to", "bar", "tree"},
         1,
         "",
         "Link of another user not followed"},
        {"search of the folder", {"search", "-e", "TOPSECRET", "tree"}, 1, "", ""},
        {"search -R -L",
         {"search", "-R", "-L", "-e", "TOPSECRET", "tree"},
         2,
         "",
         "Link of another user not followed"},
        {"the link named",
         {"replace", "--from", "foo", "--to", "bar", "tree/link.txt"},
         1,
         "",
         "strovix-cli: Cannot read \"tree/link.txt\": Link of another user not followed\n"},
        {"the link named to search",
         {"search", "-e", "TOPSECRET", "tree/link.txt"},
         2,
         "",
         "strovix-cli: Cannot read \"tree/link.txt\": Link of another user not followed\n"},
        {"the link in --files-from",
         {"search", "-T", "list", "-e", "TOPSECRET"},
         2,
         "",
         "Link of another user not followed"},
        {"--files-from a link",
         {"search", "-T", "tree/link.txt", "-e", "x"},
         2,
         "",
         "strovix-cli: Cannot read \"tree/link.txt\": Link of another user not followed\n"},
        {"--result-file a link",
         {"replace", "--from", "nothing", "--to", "x", "--result-file", "tree/Result.txt",
          "tree/mine.txt"},
         1,
         "",
         "Link of another user not followed"},
    };
    PutFile(base_ + "/list", "tree/link.txt\n");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Ran ran = Cli(r.args, base_, logs_);
        EXPECT_EQ(ran.Code(), r.code) << ran.err;
        EXPECT_EQ(ran.out.find("TOPSECRET"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("link.txt"), std::string::npos) << ran.out;
        if (r.err.back() == '\n')
            EXPECT_EQ(ran.err, r.err);
        else
            EXPECT_NE(ran.err.find(r.err), std::string::npos) << ran.err;
        PutFile(tree_ + "/mine.txt", "foo\n");
    }
    EXPECT_EQ(watch.Take(), std::vector<std::string>{});
    EXPECT_EQ(Outside(outside_), before);
    // A link named that the rule allows keeps what the window does: the target gets the text.
    const Ran own =
        Cli({"replace", "--from", "foo", "--to", "bar", "tree/to-mine.txt"}, base_, logs_);
    EXPECT_EQ(own.Code(), 0) << own.err;
    EXPECT_EQ(GetFile(tree_ + "/mine.txt"), "bar\n");
    struct stat st {};
    EXPECT_TRUE(::lstat((tree_ + "/to-mine.txt").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

// Fault: the user swapping tree/sub for a link to root's folder during the run redirected
// replace -R, rename -R, search -R and a list from find into root's files of the same names.
TEST_F(OtherUsersTree, AFolderSwappedForALinkDuringTheRunLeadsNowhere) {
    constexpr int Rounds = 40;
    const auto before = Outside(outside_);
    Watch watch(outside_);
    ASSERT_TRUE(watch.Ok());
    std::string list;
    for (int k = 0; k < Files; ++k)
        list += "tree/sub/t" + std::to_string(k) + ".txt\n";
    PutFile(base_ + "/list", list);
    struct Kind {
        const char* name;
        std::vector<std::string> args;
    } kinds[] = {
        {"replace -R", {"replace", "-R", "--from", "foo", "--to", "bar", "tree"}},
        {"rename -R", {"rename", "-R", "--from", "t", "--to", "u", "tree"}},
        {"search -R", {"search", "-R", "-e", "TOPSECRET", "tree"}},
        {"replace -T list", {"replace", "-T", "list", "--from", "foo", "--to", "bar"}},
        {"search of the folder itself", {"search", "-e", "TOPSECRET", "tree/sub"}},
    };
    int runs = 0;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        int swappedDuring = 0;
        for (int round = 0; round < Rounds; ++round) {
            Restore();
            long seen = 0;
            Ran ran;
            {
                Swapper swapper(user_, base_ + "/tree/sub", base_ + "/tree/lnk");
                // The swapper is running before the run starts.
                while (swapper.Swaps() == 0)
                    std::this_thread::yield();
                const long at = swapper.Swaps();
                ran = Cli(kind.args, base_, logs_);
                seen = swapper.Swaps() - at;
            }
            ++runs;
            if (seen > 0) ++swappedDuring;
            EXPECT_EQ(ran.out.find("TOPSECRET"), std::string::npos) << ran.out;
            const auto events = watch.Take();
            EXPECT_EQ(events, std::vector<std::string>{}) << "round " << round;
            if (!events.empty()) break;
        }
        std::printf("[reliability] %s: the folder swapped during %d of %d runs\n", kind.name,
                    swappedDuring, Rounds);
    }
    EXPECT_EQ(Outside(outside_), before);
    std::printf("[reliability] 0 outside files touched in %d racing runs\n", runs);
}

// Fault: a FIFO swapped in for a file between the look at the file and its open was opened (a
// writer blocked in open(O_WRONLY) came free); a device would have been opened the same way.
TEST_F(OtherUsersTree, AFifoSwappedInIsNeverOpened) {
    constexpr int Rounds = 60;
    const std::string fifo = tree_ + "/slot.txt", file = tree_ + "/p1.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    Own(fifo);
    PutFile(file, "foo\n");
    Own(file);
    // The writer watches the FIFO through a name of root's own, whatever the user does with
    // the tree's names, and counts every open of it for reading.
    const std::string watched = logs_ + "/fifo";
    ASSERT_EQ(::link(fifo.c_str(), watched.c_str()), 0);
    std::atomic<int> opens{0};
    std::atomic<bool> stopping{false};
    std::thread writer([&] {
        for (;;) {
            const int fd = ::open(watched.c_str(), O_WRONLY | O_CLOEXEC);
            if (stopping.load()) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd >= 0) {
                opens.fetch_add(1);
                ::close(fd);
            }
        }
    });
    struct Kind {
        const char* name;
        std::vector<std::string> args;
    } kinds[] = {
        {"search -R", {"search", "-R", "-e", "foo", "tree"}},
        {"replace -R", {"replace", "-R", "--from", "foo", "--to", "foo", "tree"}},
        {"the file named", {"search", "-e", "foo", "tree/p1.txt", "tree/p1.txt", "tree/p1.txt"}},
    };
    int runs = 0;
    for (const Kind& kind : kinds) {
        int swappedDuring = 0;
        for (int round = 0; round < Rounds; ++round) {
            long seen = 0;
            {
                Swapper swapper(user_, file, fifo);
                while (swapper.Swaps() == 0)
                    std::this_thread::yield();
                const long at = swapper.Swaps();
                Cli(kind.args, base_, logs_);
                seen = swapper.Swaps() - at;
            }
            ++runs;
            if (seen > 0) ++swappedDuring;
        }
        std::printf("[reliability] %s: the FIFO swapped in during %d of %d runs\n", kind.name,
                    swappedDuring, Rounds);
    }
    stopping.store(true);
    const int reader = ::open(watched.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(reader);
    EXPECT_EQ(opens.load(), 0) << "opens of the FIFO in " << runs << " racing runs";
    std::printf("[reliability] the FIFO opened %d times in %d racing runs\n", opens.load(), runs);
}

// The same for a device: a node of the user's (the null device's numbers) swapped with a file
// during the run, every open of it seen by an inotify watch on the node itself.
TEST_F(OtherUsersTree, ADeviceSwappedInIsNeverOpened) {
    constexpr int Rounds = 60;
    const std::string node = tree_ + "/slot.txt", file = tree_ + "/p2.txt";
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    Own(node);
    PutFile(file, "foo\n");
    Own(file);
    const int probe = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here (a nodev mount)";
    ::close(probe);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
    const auto opensSeen = [watch] {
        int opens = 0;
        alignas(struct inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
                opens += (e->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        return opens;
    };
    opensSeen();
    struct Kind {
        const char* name;
        std::vector<std::string> args;
    } kinds[] = {
        {"search -R", {"search", "-R", "-e", "foo", "tree"}},
        {"replace -R", {"replace", "-R", "--from", "foo", "--to", "foo", "tree"}},
        {"the file named", {"search", "-e", "foo", "tree/p2.txt", "tree/p2.txt", "tree/p2.txt"}},
    };
    int runs = 0, opens = 0;
    for (const Kind& kind : kinds) {
        int swappedDuring = 0;
        for (int round = 0; round < Rounds; ++round) {
            long seen = 0;
            {
                Swapper swapper(user_, file, node);
                while (swapper.Swaps() == 0)
                    std::this_thread::yield();
                const long at = swapper.Swaps();
                Cli(kind.args, base_, logs_);
                seen = swapper.Swaps() - at;
            }
            ++runs;
            if (seen > 0) ++swappedDuring;
            opens += opensSeen();
        }
        std::printf("[reliability] %s: the device swapped in during %d of %d runs\n", kind.name,
                    swappedDuring, Rounds);
    }
    ::close(watch);
    EXPECT_EQ(opens, 0) << "opens of the device in " << runs << " racing runs";
    std::printf("[reliability] the device opened %d times in %d racing runs\n", opens, runs);
}

// The window's runs go through the same engine: its folder swapped for a link to root's
// folder, its "Result.txt" a link to root's file, the content run and the search touch
// nothing outside.
TEST_F(OtherUsersTree, TheWindowsRunsAlike) {
    constexpr int Rounds = 40;
    Link("../outside/secret.txt", tree_ + "/Result.txt");
    const auto before = Outside(outside_);
    Watch watch(outside_);
    ASSERT_TRUE(watch.Ok());
    int swappedDuring = 0;
    for (int round = 0; round < Rounds; ++round) {
        Restore();
        FakeWindow window;
        window.directory = tree_ + "/sub";
        window.startDir = tree_;
        window.saveLog = true;
        window.from = round % 2 ? "TOPSECRET" : "foo";
        window.to = "bar";
        for (int k = 0; k < Files; ++k)
            window.files.push_back("t" + std::to_string(k) + ".txt");
        long seen = 0;
        {
            Swapper swapper(user_, tree_ + "/sub", tree_ + "/lnk");
            while (swapper.Swaps() == 0)
                std::this_thread::yield();
            const long at = swapper.Swaps();
            try {
                if (round % 2)
                    RunSearch(window);
                else
                    RunReplace(window);
            } catch (const std::exception&) {
                // The window shows it; nothing outside may have been touched all the same.
            }
            seen = swapper.Swaps() - at;
        }
        if (seen > 0) ++swappedDuring;
        EXPECT_EQ(window.found, std::vector<Text>{}) << "round " << round;
        EXPECT_EQ(watch.Take(), std::vector<std::string>{}) << "round " << round;
    }
    EXPECT_EQ(Outside(outside_), before);
    std::printf("[reliability] the window's folder swapped during %d of %d runs\n", swappedDuring,
                Rounds);
}

} // namespace
} // namespace strovix::test
