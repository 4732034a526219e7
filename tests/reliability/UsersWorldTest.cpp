// The runs in the world users have: a program started with closed standard descriptors, a
// memory limit (`ulimit -v`), a folder shared by a group, USB sticks (FAT32, exFAT and NTFS
// through FUSE on a loop image), FIFOs and devices named for a rename. Each test skips, saying
// why, only where the machine lacks the feature.
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#ifdef STROVIX_HAVE_SECCOMP
#include <seccomp.h>
#endif

#include "FileRoutines.h"
#include "Reliability.h"
#include "RunRename.h"
#include "StandardDescriptors.h"

namespace strovix::test {
namespace {

// How strovix-cli is started: what the child does before exec, how long it may take.
struct Start {
    std::vector<std::string> args;
    std::function<void()> before; // in the child, before exec
    std::vector<std::string> env; // NAME=value added to the environment
    int seconds = 120;
};

struct Finished {
    bool hung = false;
    int status = 0;
    std::string out, err;
    int Code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    std::string How() const {
        if (hung) return "hung: killed after its time";
        if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
};

// Starts strovix-cli with its output in files of folder (standard output on out where given).
pid_t SpawnCli(const Start& start, const std::string& folder, int out = -1) {
    const std::string outFile = folder + "/.cli-out", errFile = folder + "/.cli-err";
    std::vector<char*> argv{const_cast<char*>(STROVIX_CLI)};
    for (const auto& a : start.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = out >= 0 ? out : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::close(o);
        ::close(e);
        for (const auto& v : start.env)
            ::putenv(const_cast<char*>(v.c_str()));
        if (start.before) start.before();
        ::execv(STROVIX_CLI, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the child that SpawnCli started, killed where it outlives its time.
Finished ReapCli(pid_t pid, const Start& start, const std::string& folder) {
    const std::string out = folder + "/.cli-out", err = folder + "/.cli-err";
    Finished done;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(start.seconds);
    while (::waitpid(pid, &done.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &done.status, 0);
            done.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done.out = GetFile(out);
    done.err = GetFile(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return done;
}

// Runs strovix-cli with its output in files of folder, killed where it outlives its time.
Finished RunCli(const Start& start, const std::string& folder) {
    return ReapCli(SpawnCli(start, folder), start, folder);
}

std::string Name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.txt", i);
    return name;
}

// Files of 1 to 40 KB whose every "red" the runs below make "blue-blue": each name with what
// it holds.
std::map<std::string, Text> PutRedFiles(const std::string& folder, int count) {
    std::map<std::string, Text> files;
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        const std::size_t size = 1000 + random() % 39000;
        Text body;
        while (body.size() < size)
            body += "red green ";
        PutFile(folder + "/" + Name(i), body);
        files.emplace(Name(i), std::move(body));
    }
    return files;
}

Text Replaced(const Text& text) {
    Text out;
    for (std::size_t at = 0;;) {
        const std::size_t hit = text.find("red", at);
        if (hit == Text::npos) return out + text.substr(at);
        out += text.substr(at, hit - at) + "blue-blue";
        at = hit + 3;
    }
}

const std::vector<std::string> ReplaceRed = {"replace", ".",         "--from",      "red",
                                             "--to",    "blue-blue", "--match-case"};

std::vector<std::string> ReplaceRedIn(const std::string& folder) {
    std::vector<std::string> args = ReplaceRed;
    args[1] = folder;
    args.push_back("--mask");
    args.push_back("f*");
    return args;
}

// ---- Closed standard descriptors

// Fault: started with descriptors 0 and 1 closed, a new file written ahead took descriptor 1
// and the report went into it: files ended with their new text and then report lines.
TEST(ClosedDescriptors, TheReportNeverGoesIntoAFile) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string set = dir / "set";
        ::mkdir(set.c_str(), 0755);
        const auto before = PutRedFiles(set, 3000);
        const Start start{ReplaceRedIn(set),
                          [] {
                              ::close(0);
                              ::close(1);
                          },
                          {"STROVIX_THREADS=8"},
                          120};
        const Finished done = RunCli(start, dir.Path());
        int wrong = 0;
        for (const auto& [name, old] : before) {
            const Text now = GetFile(set + "/" + name), want = Replaced(old);
            if (now != want && ++wrong <= 3)
                ADD_FAILURE() << name << " is not its new text; after it: "
                              << now.substr(std::min(now.size(), want.size()), 200);
        }
        ASSERT_EQ(wrong, 0);
        EXPECT_EQ(TempDir::NamesIn(set).size(), before.size()) << "a stray file";
        ASSERT_EQ(done.Code(), 0) << done.How() << "\n" << done.err;
    }
}

// The window's entry point calls the same guard: a process with 0, 1 and 2 closed gets
// /dev/null on each, and the next file it opens is no standard descriptor.
TEST(ClosedDescriptors, TheGuardOpensDevNullOnEachClosedOne) {
    const int rc = InChild([] {
        ::close(0);
        ::close(1);
        ::close(2);
        OpenStandardDescriptors();
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st, null;
            if (::fstat(fd, &st) != 0 || ::stat("/dev/null", &null) != 0 ||
                st.st_rdev != null.st_rdev)
                return 10 + fd;
        }
        const int next = ::open("/proc/self/status", O_RDONLY);
        return next > 2 ? 0 : 20;
    });
    EXPECT_EQ(rc, 0);
}

// ---- A memory limit

// Fault: under `ulimit -v` a worker's failed allocation, with its lock held, left every thread
// waiting on that lock for good. The run must end, each file old or new, each old one reported.
TEST(MemoryLimit, TheRunEndsWithEveryFileOldOrNewAndReported) {
    for (const rlim_t megabytes : {40, 60, 80, 120}) {
        SCOPED_TRACE("ulimit -v " + std::to_string(megabytes * 1000));
        TempDir dir;
        const std::string set = dir / "set";
        ::mkdir(set.c_str(), 0755);
        const auto before = PutRedFiles(set, 3000);
        const Start start{ReplaceRedIn(set),
                          [megabytes] {
                              const struct rlimit limit {
                                  megabytes * 1000 * 1024, megabytes * 1000 * 1024
                              };
                              ::setrlimit(RLIMIT_AS, &limit);
                          },
                          {"STROVIX_THREADS=8"},
                          180};
        const Finished done = RunCli(start, dir.Path());
        ASSERT_FALSE(done.hung) << done.How();
        ASSERT_TRUE(done.Code() == 0 || done.Code() == 1) << done.How() << "\n" << done.err;
        int wrong = 0;
        for (const auto& [name, old] : before) {
            const Text now = GetFile(set + "/" + name);
            const bool reported = done.err.find("/" + name + "\"") != std::string::npos;
            if (now == Replaced(old)) continue;
            if (now == old && (reported || done.Code() == 1)) continue;
            if (++wrong <= 3) ADD_FAILURE() << name << " is neither old nor new, or unreported";
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(TempDir::NamesIn(set).size(), before.size()) << "a stray file";
        if (done.Code() == 1) {
            EXPECT_NE(done.err, "") << "a failure with no message";
        }
    }
}

// ---- A folder shared by a group

// A user and a group made for one test, with names of their own, removed afterwards.
class MadeAccount {
  public:
    MadeAccount() {
        const std::string tag = std::to_string(::getpid());
        group_ = "strovix-team" + tag;
        user_ = "strovix-m" + tag;
        // Another program may hold the account files' lock for a moment: a few tries.
        auto tries = [](const std::string& command) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (std::system((command + " 2>/dev/null").c_str()) == 0) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            return false;
        };
        ok_ = madeGroup_ = tries("groupadd " + group_);
        ok_ = madeUser_ =
            ok_ && tries("useradd -M -N -g users -G " + group_ + " -s /usr/sbin/nologin " + user_);
        const struct passwd* pw = ok_ ? ::getpwnam(user_.c_str()) : nullptr;
        const struct group* gr = ok_ ? ::getgrnam(group_.c_str()) : nullptr;
        ok_ = pw && gr;
        if (ok_) {
            uid_ = pw->pw_uid;
            primary_ = pw->pw_gid;
            gid_ = gr->gr_gid;
        }
    }
    ~MadeAccount() {
        if (madeUser_) [[maybe_unused]]
            const int removed = std::system(("userdel " + user_ + " 2>/dev/null").c_str());
        if (madeGroup_) [[maybe_unused]]
            const int removed = std::system(("groupdel " + group_ + " 2>/dev/null").c_str());
    }
    MadeAccount(const MadeAccount&) = delete;
    MadeAccount& operator=(const MadeAccount&) = delete;
    bool Ok() const { return ok_; }
    uid_t Uid() const { return uid_; }
    gid_t Primary() const { return primary_; }
    gid_t Team() const { return gid_; }
    // In a child: becomes the user, a member of the team.
    void Become() const {
        const gid_t groups[] = {gid_};
        if (::setgroups(1, groups) != 0 || ::setresgid(primary_, primary_, primary_) != 0 ||
            ::setresuid(uid_, uid_, uid_) != 0)
            ::_exit(126);
    }

  private:
    std::string user_, group_;
    bool ok_ = false, madeUser_ = false, madeGroup_ = false;
    uid_t uid_ = 0;
    gid_t primary_ = 0, gid_ = 0;
};

bool CommandExists(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Fault: a member of the file's group who is not its owner left the file in the member's own
// group, so the rest of the team lost write access; `sed -i` keeps the group.
TEST(SharedGroupFolder, AMemberKeepsTheFilesGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a user and a group";
    if (!CommandExists("useradd") || !CommandExists("groupadd"))
        GTEST_SKIP() << "useradd or groupadd missing";
    if (!::getgrnam("users")) GTEST_SKIP() << "no group \"users\" for the user's own group";
    const MadeAccount m;
    ASSERT_TRUE(m.Ok()) << "cannot make the test's user and group";
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string shared = dir / "shared";
    ::mkdir(shared.c_str(), 0775);
    ASSERT_EQ(::chown(shared.c_str(), 0, m.Team()), 0);
    ::chmod(shared.c_str(), 0775);
    // Enough files that the workers write new files ahead; the owner is another user.
    const auto files = PutRedFiles(shared, 200);
    PutFile(shared + "/sed.txt", "red");
    for (const auto& file : files) {
        const std::string name = shared + "/" + file.first;
        ASSERT_EQ(::chown(name.c_str(), 65534, m.Team()), 0);
        ::chmod(name.c_str(), 0664);
    }
    ASSERT_EQ(::chown((shared + "/sed.txt").c_str(), 65534, m.Team()), 0);
    ::chmod((shared + "/sed.txt").c_str(), 0664);
    for (const char* threads : {"STROVIX_THREADS=1", "STROVIX_THREADS=8"}) {
        SCOPED_TRACE(threads);
        const Start start{ReplaceRedIn(shared), [&m] { m.Become(); }, {threads}, 120};
        const Finished done = RunCli(start, dir.Path());
        ASSERT_EQ(done.Code(), 0) << done.How() << "\n" << done.err;
        int wrong = 0;
        for (const auto& file : files) {
            const std::string& name = file.first;
            struct stat st {};
            ::stat((shared + "/" + name).c_str(), &st);
            if ((st.st_gid != m.Team() || st.st_uid != m.Uid() || (st.st_mode & 07777) != 0664) &&
                ++wrong <= 3)
                ADD_FAILURE() << name << ": owner " << st.st_uid << ", group " << st.st_gid
                              << ", mode " << std::oct << (st.st_mode & 07777);
        }
        EXPECT_EQ(wrong, 0);
        // Back to red for the next round, as the owner left them.
        for (const auto& file : files) {
            const std::string path = shared + "/" + file.first;
            PutFile(path, "red");
            ASSERT_EQ(::chown(path.c_str(), 65534, m.Team()), 0);
            ::chmod(path.c_str(), 0664);
        }
    }
    // The peer as the reference: sed -i run by the member leaves the same group.
    if (CommandExists("sed")) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            m.Become();
            ::execlp("sed", "sed", "-i", "s/red/blue/", (shared + "/sed.txt").c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        struct stat st {};
        ::stat((shared + "/sed.txt").c_str(), &st);
        EXPECT_EQ(st.st_gid, m.Team()) << "sed -i keeps the group";
    }
}

// ---- USB sticks: FAT32, exFAT and NTFS through FUSE

// A file system image mounted through FUSE for one test, unmounted and removed afterwards.
// Where the machine cannot, Why() says why.
class FuseStick {
  public:
    enum class Kind { Fat32, ExFat, Ntfs };
    FuseStick(Kind kind, const std::string& folder)
        : image_(folder + "/stick.img"), mount_(folder + "/stick") {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "no /dev/fuse";
            return;
        }
        const char* mkfs = kind == Kind::Fat32   ? "mkfs.vfat"
                           : kind == Kind::ExFat ? "mkfs.exfat"
                                                 : "mkntfs";
        const char* fuse = kind == Kind::Fat32   ? "fusefat"
                           : kind == Kind::ExFat ? "mount.exfat-fuse"
                                                 : "ntfs-3g";
        for (const char* tool : {mkfs, fuse})
            if (!CommandExists(tool)) {
                why_ = std::string(tool) + " missing (Debian: dosfstools, fusefat, exfatprogs, "
                                           "exfat-fuse, ntfs-3g)";
                return;
            }
        ::mkdir(mount_.c_str(), 0755);
        const std::string size = kind == Kind::Ntfs ? "64M" : "48M";
        const std::string make = "truncate -s " + size + " " + image_ + " && " +
                                 (kind == Kind::Fat32   ? "mkfs.vfat -F 32 " + image_
                                  : kind == Kind::ExFat ? "mkfs.exfat " + image_
                                                        : "mkntfs -F -Q " + image_) +
                                 " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why_ = std::string("cannot make the image with ") + mkfs;
            return;
        }
        std::string device = image_;
        if (kind == Kind::ExFat) {
            // exfat-fuse mounts a block device: a loop device over the image.
            FILE* loop = ::popen(("losetup -f --show " + image_ + " 2>/dev/null").c_str(), "r");
            char line[256] = {};
            if (loop && std::fgets(line, sizeof line, loop)) loop_ = line;
            if (loop) ::pclose(loop);
            while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' '))
                loop_.pop_back();
            if (loop_.empty()) {
                why_ = "no loop device";
                return;
            }
            device = loop_;
        }
        // In the foreground, as our child: a FUSE daemon that stops answering can be killed.
        ::fflush(nullptr);
        daemon_ = ::fork();
        if (daemon_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (kind == Kind::Fat32)
                ::execlp("fusefat", "fusefat", "-f", "-o", "rw+", device.c_str(), mount_.c_str(),
                         static_cast<char*>(nullptr));
            else if (kind == Kind::ExFat)
                ::execlp("mount.exfat-fuse", "mount.exfat-fuse", "-d", device.c_str(),
                         mount_.c_str(), static_cast<char*>(nullptr));
            else
                ::execlp("ntfs-3g", "ntfs-3g", "-o", "no_detach", device.c_str(), mount_.c_str(),
                         static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct stat folderSt {
        }, mountSt{};
        ::stat(folder.c_str(), &folderSt);
        for (int i = 0; i < 250; ++i) {
            if (::stat(mount_.c_str(), &mountSt) == 0 && mountSt.st_dev != folderSt.st_dev) {
                mounted_ = true;
                return;
            }
            int status;
            if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = std::string("cannot mount through ") + fuse;
    }
    ~FuseStick() {
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
        if (daemon_ > 0) {
            // A daemon that exits by itself once unmounted is given a moment first.
            int status;
            for (int i = 0; i < 100 && ::waitpid(daemon_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::kill(daemon_, SIGKILL) == 0) ::waitpid(daemon_, &status, 0);
        }
        if (!loop_.empty()) [[maybe_unused]]
            const int detached = std::system(("losetup -d " + loop_ + " 2>/dev/null").c_str());
        ::unlink(image_.c_str());
        ::rmdir(mount_.c_str());
    }
    FuseStick(const FuseStick&) = delete;
    FuseStick& operator=(const FuseStick&) = delete;
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return mount_; }

  private:
    std::string image_, mount_, loop_, why_;
    pid_t daemon_ = -1;
    bool mounted_ = false;
};

// Fault: on FAT32 through fusefat, fchmod gives ENOSYS and no file could be replaced ("I/O
// error 38"); on exFAT through exfat-fuse (and fusefat) renameat2 and link both fail, so every
// rename was "File access denied" and a case-only rename "File exists"; on FAT32 a rename to a
// name FAT refuses (a:b.txt) lost the file. What holds: files are replaced whole, a rename
// never takes a name that is taken nor loses its file, a case-only rename goes through.
TEST(UsbSticks, ReplaceAndRenameOnFat32ExFatAndNtfs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    const struct {
        const char* name;
        FuseStick::Kind kind;
        bool ignoresCase;
    } rows[] = {
        {"FAT32 through fusefat", FuseStick::Kind::Fat32, true},
        {"exFAT through exfat-fuse", FuseStick::Kind::ExFat, true},
        {"NTFS through ntfs-3g", FuseStick::Kind::Ntfs, false},
    };
    std::string skipped;
    int ran = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const FuseStick stick(row.kind, dir.Path());
        if (!stick.Why().empty()) {
            skipped += std::string(row.name) + ": " + stick.Why() + "\n";
            std::printf("[  SKIPPED ] %s: %s\n", row.name, stick.Why().c_str());
            continue;
        }
        ++ran;
        const std::string& usb = stick.Path();
        // Only new names and files replaced by rename: fusefat hangs on a later unlink.
        PutFile(usb + "/f1.txt", "red one\r\n");
        PutFile(usb + "/f2.txt", Text(300000, 'x') + "red");
        PutFile(usb + "/e.txt", "red e");
        PutFile(usb + "/taken.txt", "keep me");
        struct stat was {};
        ::stat((usb + "/f1.txt").c_str(), &was);
        Finished done = RunCli(
            {{"replace", usb, "--from", "red", "--to", "blue-blue", "--mask", "*"}, {}, {}, 60},
            dir.Path());
        EXPECT_EQ(done.Code(), 0) << done.How() << "\n" << done.err;
        EXPECT_EQ(GetFile(usb + "/f1.txt"), "blue-blue one\r\n");
        EXPECT_TRUE(GetFile(usb + "/f2.txt") == Text(300000, 'x') + "blue-blue");
        EXPECT_EQ(GetFile(usb + "/e.txt"), "blue-blue e");
        struct stat now {};
        ::stat((usb + "/f1.txt").c_str(), &now);
        EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777);

        // A rename onto a taken name is refused; one onto a free name and one that changes only
        // the letter case go through.
        done = RunCli(
            {{"rename", usb, "--from", "f1", "--to", "taken", "--match-case", "--mask", "f1.txt"},
             {},
             {},
             60},
            dir.Path());
        EXPECT_EQ(done.Code(), 1) << done.How();
        EXPECT_EQ(done.err, "strovix-cli: Cannot rename \"" + usb + "/f1.txt\" to \"" + usb +
                                "/taken.txt\": File exists\n");
        EXPECT_EQ(GetFile(usb + "/taken.txt"), "keep me");
        if (row.kind != FuseStick::Kind::Ntfs) {
            // A name FAT refuses (":"): refused before the file is touched, the file kept
            // where it was (before: renamed into nothing, gone from the stick).
            done = RunCli({{"rename", usb, "--from", "taken", "--to", "a:b", "--match-case",
                            "--mask", "taken.txt"},
                           {},
                           {},
                           60},
                          dir.Path());
            EXPECT_EQ(done.Code(), 1) << done.How();
            EXPECT_EQ(done.err.rfind("strovix-cli: Cannot rename \"" + usb + "/taken.txt\" to \"" +
                                         usb + "/a:b.txt\": ",
                                     0),
                      0u)
                << done.err;
            EXPECT_EQ(GetFile(usb + "/taken.txt"), "keep me");
        }
        done = RunCli(
            {{"rename", usb, "--from", "f1", "--to", "g1", "--match-case", "--mask", "f1.txt"},
             {},
             {},
             60},
            dir.Path());
        EXPECT_EQ(done.Code(), 0) << done.How() << "\n" << done.err;
        EXPECT_EQ(GetFile(usb + "/g1.txt"), "blue-blue one\r\n");
        for (const bool dry : {true, false}) {
            std::vector<std::string> args = {"rename", usb,      "--from", "e.",          "--to",
                                             "E.",     "--mask", "e.txt",  "--match-case"};
            if (dry) args.push_back("--dry-run");
            done = RunCli({args, {}, {}, 60}, dir.Path());
            EXPECT_EQ(done.Code(), 0) << (dry ? "dry run: " : "") << done.How() << "\n" << done.err;
        }
        const auto names = TempDir::NamesIn(usb);
        std::vector<std::string> expected = {"E.txt", "f2.txt", "g1.txt", "taken.txt"};
        std::vector<std::string> shown;
        for (const auto& name : names)
            if (name != "System Volume Information" && name != "$RECYCLE.BIN")
                shown.push_back(name);
        EXPECT_EQ(shown, expected) << (row.ignoresCase ? "case-insensitive" : "case-sensitive");
        EXPECT_EQ(GetFile(usb + "/E.txt"), "blue-blue e");
    }
    if (ran == 0) GTEST_SKIP() << skipped;
}

// ---- FIFOs, devices and sockets named for a rename

// Fault: the rename run renamed a FIFO, a device or a socket named with --file (or added to
// the window's list): `--file /dev/zero` renamed the machine's /dev/zero. They are refused as
// the content and search runs refuse them.
TEST(NotOrdinaryFiles, TheRenameRunRefusesThem) {
    TempDir dir;
    const std::string set = dir / "set";
    ::mkdir(set.c_str(), 0755);
    ASSERT_EQ(::mkfifo((set + "/fifo-x").c_str(), 0644), 0);
    std::vector<std::string> made = {"fifo-x"};
    if (::mknod((set + "/zero-x").c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0)
        made.push_back("zero-x");
    else
        std::printf("no character device made (%s): FIFO, socket and link only\n",
                    std::strerror(errno));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = set + "/sock-x";
    if (socketPath.size() < sizeof address.sun_path) {
        std::strcpy(address.sun_path, socketPath.c_str());
        if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            made.push_back("sock-x");
    }
    ::close(sock);
    ASSERT_EQ(::symlink("fifo-x", (set + "/link-x").c_str()), 0);
    made.push_back("link-x");
    PutFile(set + "/plain-x", "text");
    const auto before = TempDir::NamesIn(set);

    // strovix-cli, each named with --file, as a dry run and for real.
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "strovix-cli, dry run" : "strovix-cli");
        std::vector<std::string> args = {"rename", dir / "empty", "--from", "-x", "--to", "-y"};
        ::mkdir((dir / "empty").c_str(), 0755);
        for (const auto& name : made) {
            args.push_back("--file");
            args.push_back(set + "/" + name);
        }
        if (dry) args.push_back("--dry-run");
        const Finished done = RunCli({args, {}, {}, 60}, dir.Path());
        EXPECT_EQ(done.Code(), 1) << done.How() << "\n" << done.err;
        for (const auto& name : made)
            EXPECT_NE(done.err.find("\"" + set + "/" + name + "\" to \"" + set + "/" +
                                    name.substr(0, name.size() - 2) + "-y\": Not an ordinary file"),
                      std::string::npos)
                << name << ": " << done.err;
        EXPECT_EQ(TempDir::NamesIn(set), before);
    }

    // The window's run, its list holding them by name as "Add" puts full paths there.
    FakeWindow w;
    w.directory = set;
    w.from = "-x";
    w.to = "-y";
    for (const auto& name : made)
        w.files.push_back(name);
    w.files.push_back("plain-x");
    RunRename(w);
    std::vector<Text> expected;
    for (const auto& name : made)
        expected.push_back("Cannot rename \"" + set + "/" + name + "\" to \"" + set + "/" +
                           name.substr(0, name.size() - 2) + "-y\": Not an ordinary file");
    EXPECT_EQ(w.log, expected);
    EXPECT_EQ(GetFile(set + "/plain-y"), "text");
}

// Writes text to a file of /proc or of a cgroup, in one write, as the kernel wants it.
bool PutProc(const char* name, const std::string& text) {
    const int fd = ::open(name, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// ---- A memory cgroup

// A memory cgroup of the test's own with a limit, which a child enters before exec: cgroup v2
// under the root of its hierarchy, else v1 under the process's own memory cgroup.
class MemoryCgroup {
  public:
    explicit MemoryCgroup(const std::string& limit) {
        const std::string name = "strovix-test-" + std::to_string(::getpid());
        std::string v1;
        std::istringstream groups(GetFile("/proc/self/cgroup"));
        for (std::string line; std::getline(groups, line);) {
            const std::size_t a = line.find(':'), b = line.find(':', a + 1);
            if (b != std::string::npos &&
                ("," + line.substr(a + 1, b - a - 1) + ",").find(",memory,") != std::string::npos)
                v1 = line.substr(b + 1);
        }
        struct statfs fs {};
        if (v1.empty() && ::statfs("/sys/fs/cgroup", &fs) == 0 &&
            fs.f_type == CGROUP2_SUPER_MAGIC) {
            // Writing "+memory" fails where it is on already, or not to be had: the files tell.
            PutProc("/sys/fs/cgroup/cgroup.subtree_control", "+memory");
            folder_ = "/sys/fs/cgroup/" + name;
            if (::mkdir(folder_.c_str(), 0755) != 0 ||
                !PutProc((folder_ + "/memory.max").c_str(), limit)) {
                why_ = "cannot make a cgroup v2 with memory.max under /sys/fs/cgroup";
                return;
            }
            PutProc((folder_ + "/memory.swap.max").c_str(), "0");
            return;
        }
        if (v1.empty()) {
            why_ = "no memory cgroup, v2 or v1, under /sys/fs/cgroup";
            return;
        }
        folder_ = "/sys/fs/cgroup/memory" + (v1 == "/" ? "" : v1) + "/" + name;
        if (::mkdir(folder_.c_str(), 0755) != 0 ||
            !PutProc((folder_ + "/memory.limit_in_bytes").c_str(), limit)) {
            why_ = "cannot make a cgroup v1 with memory.limit_in_bytes under " + folder_;
            return;
        }
        // No swap either, where swap is accounted: the limit is then the whole room.
        PutProc((folder_ + "/memory.memsw.limit_in_bytes").c_str(), limit);
    }
    ~MemoryCgroup() {
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;
    const std::string& Why() const { return why_; }
    // In the child: moves it into the cgroup.
    void Enter() const {
        if (!PutProc((folder_ + "/cgroup.procs").c_str(), std::to_string(::getpid()))) ::_exit(126);
    }

  private:
    std::string folder_, why_;
};

// Fault: a table replace of a 300 MB file in a 64 MiB memory cgroup was killed by the kernel
// (exit 137, nothing said) where `ulimit -v` makes the same allocation fail. What holds: the
// run reads the cgroup's limit and keeps within it: a table goes entry after entry in pieces
// and one pair in pieces, as sed -i does; a file it can do neither way (a zero byte in it, for
// a table) is refused as "Not enough memory" and the run goes on. Never killed.
TEST(MemoryCgroupLimit, ALargeFileIsReplacedInPiecesOrRefusedNeverKilled) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a cgroup";
    const MemoryCgroup cgroup("64M");
    if (!cgroup.Why().empty()) GTEST_SKIP() << cgroup.Why();
    TempDir dir;
    const std::string set = dir / "set", big = set + "/big.txt", small = set + "/small.txt";
    ::mkdir(set.c_str(), 0755);
    const Text line = "red green blue line of text here\n";
    const std::size_t lines = (std::size_t(300) << 20) / line.size();
    const auto repeat = [lines](const Text& one) {
        Text all;
        all.reserve(one.size() * lines);
        for (std::size_t k = 0; k < lines; ++k)
            all += one;
        return all;
    };
    const Text body = repeat(line);
    Text zero = body;
    zero[zero.size() - 2] = '\0';
    // The second entry finds only what the first made: the entries go in their order.
    PutFile(dir / "table.txt", "red=RED\r\nRED green=X\r\n");
    const std::vector<std::string> table = {"replace",         set,      "-t",
                                            dir / "table.txt", "--mask", "big.txt;small.txt"};
    // Ignoring case, "red GREEN" finds what the first entry made as well.
    PutFile(dir / "table-i.txt", "red=RED\r\nred GREEN=X\r\n");
    std::vector<std::string> ignoringCase = table;
    ignoringCase[3] = dir / "table-i.txt";
    ignoringCase.push_back("-i");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const Text& before;
        Text after;
        int code;
        std::string err;
    } rows[] = {
        {"a table, entry after entry", table, body, repeat("X blue line of text here\n"), 0, ""},
        {"a table ignoring case", ignoringCase, body, repeat("X blue line of text here\n"), 0, ""},
        {"a table over a zero byte", table, zero, zero, 1,
         "strovix-cli: Cannot process \"" + big + "\": Not enough memory\n"},
        {"one pair",
         {"replace", set, "--from", "red", "--to", "RED", "--mask", "big.txt;small.txt"},
         body,
         repeat("RED green blue line of text here\n"),
         0,
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PutFile(big, row.before);
        PutFile(small, "red\n");
        const Finished done =
            RunCli({row.args, [&cgroup] { cgroup.Enter(); }, {}, 300}, dir.Path());
        EXPECT_FALSE(WIFSIGNALED(done.status)) << done.How();
        EXPECT_EQ(done.Code(), row.code) << done.How() << "\n" << done.err;
        EXPECT_EQ(done.err, row.err);
        EXPECT_EQ(GetFile(small), "RED\n");
        EXPECT_TRUE(GetFile(big) == row.after) << "the large file is not what it should be";
        EXPECT_EQ(TempDir::NamesIn(set).size(), 2u) << "a stray file";
    }
}

// A table applied entry after entry in pieces (inside the cgroup) against the same table on
// the whole text (outside it): random tables of Latin and Cyrillic letters of both cases over
// 18 MB of them, respecting and ignoring case, must leave the same bytes.
TEST(MemoryCgroupLimit, ATableInPiecesLeavesWhatTheWholeTextGets) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a cgroup";
    const MemoryCgroup cgroup("64M");
    if (!cgroup.Why().empty()) GTEST_SKIP() << cgroup.Why();
    TempDir dir;
    const std::string set = dir / "set";
    ::mkdir(set.c_str(), 0755);
    const std::vector<Text> letters = {"a", "b", "A", "B", "é", "É", "ж", "Ж", " ", "\n", "ab"};
    std::mt19937 random(29);
    const auto word = [&](int shortest, int longest) {
        Text w;
        for (int n = shortest + int(random() % unsigned(longest - shortest + 1)); n > 0; --n)
            w += letters[random() % 8];
        return w;
    };
    int same = 0, rounds = 0, changed = 0;
    for (int round = 0; round < 4; ++round) {
        Text chunk;
        while (chunk.size() < 300000)
            chunk += letters[random() % letters.size()];
        Text body;
        for (int k = 0; k < 60; ++k)
            body += chunk;
        Text table;
        for (int n = 2 + int(random() % 5); n > 0; --n)
            table += word(1, 3) + "=" + word(0, 4) + "\r\n";
        PutFile(dir / "table.txt", table);
        for (const bool ignore : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) + (ignore ? ", ignoring case" : ""));
            PutFile(set + "/whole.txt", body);
            PutFile(set + "/pieces.txt", body);
            std::vector<std::string> args = {"replace", set, "-t", dir / "table.txt", "--mask", ""};
            if (ignore) args.push_back("-i");
            args[5] = "whole.txt";
            const Finished whole = RunCli({args, {}, {}, 120}, dir.Path());
            args[5] = "pieces.txt";
            const Finished pieces =
                RunCli({args, [&cgroup] { cgroup.Enter(); }, {}, 120}, dir.Path());
            ASSERT_EQ(whole.Code(), 0) << whole.How() << "\n" << whole.err;
            ASSERT_EQ(pieces.Code(), 0) << pieces.How() << "\n" << pieces.err;
            const Text result = GetFile(set + "/whole.txt");
            const bool equal = GetFile(set + "/pieces.txt") == result;
            changed += result != body;
            EXPECT_TRUE(equal) << "table:\n" << table;
            same += equal;
            ++rounds;
        }
    }
    std::printf("[reliability] tables in pieces under 64 MiB: %d of %d the same as on the whole "
                "text (%d of them changed the text)\n",
                same, rounds, changed);
}

// ---- A reader of the report that goes away

// A pipe of one page, so that the report fills it long before the run ends.
bool SmallPipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    return true;
}

// Fault: `strovix-cli replace … | head -1` died of SIGPIPE after some of the files, the rest
// left as they were. What holds: a replace or rename finishes every file, says once that the
// report could not be written and exits 1; a search dies quietly of SIGPIPE, as grep does.
TEST(ClosedPipe, AnEditFinishesEveryFileAndASearchStops) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"replace", {"replace", ".", "--from", "red", "--to", "blue-blue", "--match-case"}},
        {"rename", {"rename", ".", "--from", "f0", "--to", "g0", "--match-case", "--json"}},
        {"search", {"search", "-e", "red", "."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string set = dir / "set";
        ::mkdir(set.c_str(), 0755);
        const auto before = PutRedFiles(set, 3000);
        Start start{row.args, {}, {"STROVIX_THREADS=4"}, 120};
        start.args[start.args[0] == "search" ? 3 : 1] = set;
        int fds[2];
        ASSERT_TRUE(SmallPipe(fds));
        const pid_t pid = SpawnCli(start, dir.Path(), fds[1]);
        ::close(fds[1]);
        // The reader takes the first byte and goes, as `head -c 1` does.
        char byte;
        ASSERT_EQ(::read(fds[0], &byte, 1), 1);
        ::close(fds[0]);
        const Finished done = ReapCli(pid, start, dir.Path());
        if (start.args[0] == "search") {
            ASSERT_TRUE(WIFSIGNALED(done.status)) << done.How();
            EXPECT_EQ(WTERMSIG(done.status), SIGPIPE);
            EXPECT_EQ(done.err, "");
            continue;
        }
        EXPECT_EQ(done.Code(), 1) << done.How();
        EXPECT_EQ(done.err, "strovix-cli: Cannot write the report: Broken pipe\n");
        int wrong = 0;
        for (const auto& [name, old] : before) {
            const bool renamed = start.args[0] == "rename";
            const std::string now = renamed ? "g" + name.substr(1) : name;
            if (GetFile(set + "/" + now) != (renamed ? old : Replaced(old))) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "files not done of " << before.size();
        EXPECT_EQ(TempDir::NamesIn(set).size(), before.size()) << "a stray file";
    }
}

// ---- Files removed during the run

// Whether the process's main thread waits in a write to its standard output (its system call
// and first argument, as /proc shows them).
bool WritesItsOutput(pid_t pid) {
    const Text call = GetFile("/proc/" + std::to_string(pid) + "/syscall");
    return call.rfind(std::to_string(SYS_write) + " 0x1 ", 0) == 0;
}

// Fault: a replace running beside a rename of the same folder changed none of the files, said
// nothing and exited 0: a file removed after the listing read as the empty text. What holds:
// each such file is reported, `Cannot read "…": No such file or directory`, and the run exits 1.
TEST(RemovedDuringTheRun, EachFileIsReportedNotFound) {
    for (const char* threads : {"STROVIX_THREADS=1", "STROVIX_THREADS=4"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string set = dir / "set";
        ::mkdir(set.c_str(), 0755);
        if (::access("/proc/self/syscall", R_OK) != 0)
            GTEST_SKIP() << "no /proc/<pid>/syscall to see the run wait at its header";
        const auto before = PutRedFiles(set, 200);
        const Start start{ReplaceRedIn(set), {}, {threads}, 120};
        // The run's header goes out before it touches any file: with the pipe full, the run
        // waits there, its list made, while the files are removed.
        int fds[2];
        ASSERT_TRUE(SmallPipe(fds));
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string fill(4096, '.');
        while (::write(fds[1], fill.data(), fill.size()) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, 0);
        const pid_t pid = SpawnCli(start, dir.Path(), fds[1]);
        ::close(fds[1]);
        while (!WritesItsOutput(pid) && ::waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Text expected;
        int k = 0;
        for (const auto& [name, old] : before) {
            if (k++ % 2) continue;
            ASSERT_EQ(::unlink((set + "/" + name).c_str()), 0);
            expected += "strovix-cli: Cannot read \"" + set + "/" + name +
                        "\": No such file or directory\n";
        }
        std::thread drain([out = fds[0]] {
            char buf[4096];
            while (::read(out, buf, sizeof buf) > 0) {
            }
            ::close(out);
        });
        const Finished done = ReapCli(pid, start, dir.Path());
        drain.join();
        EXPECT_EQ(done.Code(), 1) << done.How();
        EXPECT_EQ(done.err, expected);
        k = 0;
        for (const auto& [name, old] : before) {
            if (k++ % 2 == 0) continue;
            EXPECT_EQ(GetFile(set + "/" + name), Replaced(old)) << name;
        }
    }
}

// ---- The kernel's own files

// Fault: files of /proc and /sys report a size of 0 or 4096 whatever they hold, and a search
// of them said "File changed while it was read". They are read to their end, as grep does.
TEST(KernelFiles, ASearchReadsThemToTheirEnd) {
    TempDir dir;
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out;
    } rows[] = {
        {"a field of /proc/self/status",
         {"search", "-e", "Name", "/proc/self/status"},
         0,
         "/proc/self/status\n"},
        {"past the first page of /proc/self/smaps",
         {"search", "-e", "VmFlags", "/proc/self/smaps"},
         0,
         "/proc/self/smaps\n"},
        {"text in none", {"search", "-e", "no such text here", "/proc/self/status"}, 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Finished done = RunCli({row.args, {}, {}, 60}, dir.Path());
        EXPECT_EQ(done.Code(), row.code) << done.How();
        EXPECT_EQ(done.out, row.out);
        EXPECT_EQ(done.err, "");
    }
    // sysfs: a page whatever it holds.
    const char* sys = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (::access(sys, R_OK) == 0) {
        const Finished done = RunCli({{"search", "-e", "never", sys}, {}, {}, 60}, dir.Path());
        EXPECT_EQ(done.Code(), 0) << done.How() << "\n" << done.err;
        EXPECT_EQ(done.out, std::string(sys) + "\n");
    } else {
        std::printf("[  SKIPPED ] sysfs row: %s is not readable here\n", sys);
    }
}

// ---- A user namespace

// Enters a user namespace of its own, mapped as `unshare -U -r` maps it: the user as root.
bool EnterUserNamespace() {
    const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    return ::unshare(CLONE_NEWUSER) == 0 && PutProc("/proc/self/uid_map", "0 " + uid + " 1") &&
           PutProc("/proc/self/setgroups", "deny") &&
           PutProc("/proc/self/gid_map", "0 " + gid + " 1");
}

// Fault: under `unshare -U -r` a file whose owner has no mapping there failed as "Invalid
// filename": fchown gives EINVAL for an unmapped owner, which was not tolerated as EPERM is.
// What holds: the file is replaced, as sed -i replaces it, its owner the user's own.
TEST(UserNamespace, AFileOfAnUnmappedOwnerIsReplacedAsSedDoes) {
    if (InChild([] { return EnterUserNamespace() ? 0 : 1; }, false) != 0)
        GTEST_SKIP() << "no user namespace can be made here (unshare(CLONE_NEWUSER) refused)";
    TempDir dir;
    const std::string set = dir / "set";
    ::mkdir(set.c_str(), 0777);
    const uid_t other = 54321;
    for (const char* name : {"ours.txt", "sed.txt"}) {
        const std::string path = set + "/" + name;
        PutFile(path, "red line\n");
        ASSERT_EQ(::chown(path.c_str(), other, other), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    }
    const Finished done =
        RunCli({{"replace", set, "--from", "red", "--to", "blue-blue", "--mask", "ours.txt"},
                [] {
                    if (!EnterUserNamespace()) ::_exit(126);
                },
                {},
                60},
               dir.Path());
    EXPECT_EQ(done.Code(), 0) << done.How() << "\n" << done.err;
    EXPECT_EQ(GetFile(set + "/ours.txt"), "blue-blue line\n");
    const std::string sed = "unshare -U -r sed -i s/red/blue-blue/ " + set + "/sed.txt";
    if (std::system(sed.c_str()) == 0) {
        struct stat ours {
        }, theirs{};
        ::stat((set + "/ours.txt").c_str(), &ours);
        ::stat((set + "/sed.txt").c_str(), &theirs);
        EXPECT_EQ(GetFile(set + "/sed.txt"), "blue-blue line\n");
        EXPECT_EQ(ours.st_uid, theirs.st_uid);
        EXPECT_EQ(ours.st_gid, theirs.st_gid);
        EXPECT_EQ(ours.st_mode & 07777, theirs.st_mode & 07777);
    }
}

// ---- A terminal as the list of files

// Fault: with a terminal as `--files-from -`, one Ctrl-D was not enough: the list was read
// again after its end. What holds: the run starts at the first Ctrl-D.
TEST(Terminal, OneCtrlDEndsTheListOfFiles) {
    TempDir dir;
    const std::string file = dir / "a.txt";
    PutFile(file, "red\n");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    const std::string slave = ::ptsname(master);
    Start start{{"replace", "--from", "red", "--to", "blue-blue", "--files-from", "-"},
                [&slave, master] {
                    ::close(master);
                    ::setsid();
                    const int tty = ::open(slave.c_str(), O_RDWR);
                    ::dup2(tty, 0);
                    if (tty > 0) ::close(tty);
                },
                {},
                60};
    const pid_t pid = SpawnCli(start, dir.Path());
    // Typed: the name, Enter, then Ctrl-D at the start of the next line.
    const std::string typed = file + "\n\x04";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    std::thread echo([master] {
        char buf[256];
        while (::read(master, buf, sizeof buf) > 0) {
        }
    });
    const Finished done = ReapCli(pid, start, dir.Path());
    ::close(master);
    echo.join();
    EXPECT_FALSE(done.hung) << "waited for a second Ctrl-D";
    EXPECT_EQ(done.Code(), 0) << done.How() << "\n" << done.err;
    EXPECT_EQ(GetFile(file), "blue-blue\n");
}

// ---- A seccomp sandbox

#ifdef STROVIX_HAVE_SECCOMP
// In the child before exec: the calls behind the search's own descriptor tables refused, by
// death (systemd's SystemCallFilter= default) or by EPERM (Docker's default profile).
void Sandbox(bool kills) {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) ::_exit(124);
    const std::uint32_t action = kills ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_ERRNO(EPERM);
    for (const char* call : {"unshare", "pidfd_open", "pidfd_getfd", "close_range", "setns"}) {
        const int number = ::seccomp_syscall_resolve_name(call);
        if (number != __NR_SCMP_ERROR && ::seccomp_rule_add(filter, action, number, 0) != 0)
            ::_exit(125);
    }
    if (::seccomp_load(filter) != 0) ::_exit(124);
}
#endif

// Fault: under a seccomp filter that kills (SCMP_ACT_KILL_PROCESS on unshare or pidfd_getfd),
// the search's workers killed the whole search (status 159). What holds: in both modes the
// search finishes with the files found, its workers sharing the process's table.
TEST(Seccomp, ASearchInASandboxFinishesWithItsHits) {
#ifndef STROVIX_HAVE_SECCOMP
    GTEST_SKIP() << "built without libseccomp (libseccomp-dev)";
#else
    TempDir dir;
    const std::string set = dir / "set";
    ::mkdir(set.c_str(), 0755);
    std::vector<std::string> hits;
    for (int i = 0; i < 300; ++i) {
        const bool hit = i % 10 == 3;
        PutFile(set + "/" + Name(i), std::string(2000, 'x') + (hit ? " needle " : " hay "));
        if (hit) hits.push_back(set + "/" + Name(i));
    }
    const auto lines = [](const std::string& out) {
        std::vector<std::string> all;
        for (std::size_t at = 0, next; at < out.size(); at = next + 1) {
            next = out.find('\n', at);
            if (next == std::string::npos) next = out.size();
            all.push_back(out.substr(at, next - at));
        }
        std::sort(all.begin(), all.end());
        return all;
    };
    for (const bool kills : {true, false}) {
        for (const bool walk : {false, true}) {
            SCOPED_TRACE(std::string(kills ? "killing filter" : "EPERM filter") +
                         (walk ? ", -R" : ", one folder"));
            std::vector<std::string> args = {"search", "-e", "needle", set};
            if (walk) args.push_back("-R");
            const Finished done =
                RunCli({args, [kills] { Sandbox(kills); }, {"STROVIX_THREADS=4"}, 60}, dir.Path());
            ASSERT_EQ(done.Code(), 0) << done.How() << "\n" << done.err;
            EXPECT_EQ(done.err, "");
            // Every hit by the path it was reached by, one folder or -R alike.
            EXPECT_EQ(lines(done.out), hits);
        }
    }
#endif
}

} // namespace
} // namespace strovix::test
