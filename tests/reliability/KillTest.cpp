// Crash safety: a content run of strovix-cli over 2,000 files killed with SIGKILL at random
// moments, and while its report's pipe holds it among its files. After each kill every file
// holds its old or its new content, never a mix or a truncation, and nothing but the temporary
// file of the write under way is left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "Reliability.h"
#include "ReplaceAll.h"

namespace strovix::test {
namespace {

constexpr int FileCount = 2000;
constexpr int Kills = 24;

struct Child {
    pid_t pid = -1;
    int out = -1;                            // the report's pipe
    std::shared_ptr<std::atomic<long>> left; // report bytes still to drain; -1 all
    std::thread drain;
};

// Replaces "alpha" by "OMEGA-LONGER" (case respected) in the files of dir, "Result.txt" in
// start. Returns once the run has begun: its first report reaches standard output before the
// run has gone far. The report is drained up to `drain` bytes (all of it with -1); past them
// its pipe fills and holds the run at its next report, in the middle of its files.
Child StartRun(const std::string& dir, const std::string& start, long drain = -1) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    ::fcntl(fds[0], F_SETPIPE_SZ, 4096); // the smallest pipe: the hold comes early
    const std::string result = start + "/Result.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // With workers reading ahead whatever the machine's cores: writes must still come one
        // at a time from the run's thread.
        ::setenv("STROVIX_THREADS", "4", 1);
        // As at a terminal: a test started in the background of a shell inherits SIGINT
        // ignored, which the run would keep ignored.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, SIG_DFL);
        ::execl(STROVIX_CLI, STROVIX_CLI, "replace", dir.c_str(), "--from", "alpha", "--to",
                "OMEGA-LONGER", "--match-case", "--result-file", result.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char byte;
    if (::read(fds[0], &byte, 1) != 1) ADD_FAILURE() << "strovix-cli did not start";
    const int out = fds[0];
    auto left = std::make_shared<std::atomic<long>>(drain);
    return {pid, out, left, std::thread([out, left] {
                char buf[4096];
                for (;;) {
                    const long allowed = left->load();
                    if (allowed == 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    const std::size_t want =
                        allowed < 0 ? sizeof buf
                                    : std::min<std::size_t>(sizeof buf, std::size_t(allowed));
                    const ssize_t got = ::read(out, buf, want);
                    if (got <= 0) break;
                    if (allowed > 0) left->fetch_sub(got);
                }
                ::close(out);
            })};
}

// Whether the child's run waits at a report: a thread of it sleeps in a write to its standard
// output once the test has stopped draining the pipe, which only a full pipe does.
bool WaitsAtReport(const Child& c) {
    if (c.left->load() != 0) return false;
    const std::string call = std::to_string(SYS_write) + " 0x1 ";
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(c.pid) + "/task", error)) {
        if (GetFile(task.path().string() + "/syscall").rfind(call, 0) != 0) continue;
        // "tid (name) S ...": the state follows the name's closing parenthesis.
        const std::string stat = GetFile(task.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && stat.compare(close, 3, ") S") == 0) return true;
    }
    return false;
}

// Starts a run to be killed: odd kills come at a random moment within a clean run's duration;
// even ones while the run is held mid-way by its report's full pipe, so that half the kills
// surely land among the files on any machine.
Child StartRunToKill(const std::string& dir, const std::string& start, int k, std::mt19937& random,
                     long long micros, std::size_t reportSize) {
    if (k % 2 == 1) {
        Child c = StartRun(dir, start);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (micros + 1)));
        return c;
    }
    Child c = StartRun(dir, start, long(random() % (reportSize / 2)));
    bool held = false;
    for (int i = 0; i < 60000 && !(held = WaitsAtReport(c)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(held) << "the run was never held";
    return c;
}

int Wait(Child& c) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    c.left->store(-1);
    c.drain.join();
    return status;
}

std::string Name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    return name;
}

// 2,000 files of 1 KiB to 48 KiB, "alpha" in every file so that every file is rewritten and
// grows: a mix or a truncation cannot pass for either content; and what a run leaves of them.
struct KillSet {
    TempDir root;
    const std::string dir = root / "set", start = root / "start";
    const Text oldResult = "earlier\r\n";
    std::vector<Text> before = std::vector<Text>(FileCount), after = std::vector<Text>(FileCount);
    Text block = "\r\n\r\n-------------\r\nFrom \"alpha\" to \"OMEGA-LONGER\":\r\n";

    explicit KillSet(std::mt19937& random) {
        ::mkdir(dir.c_str(), 0755);
        ::mkdir(start.c_str(), 0755);
        for (int i = 0; i < FileCount; ++i) {
            std::size_t size = 1024 + random() % (47 * 1024);
            Text text;
            while (text.size() < size)
                text += "line " + std::to_string(random() % 100000) +
                        (random() % 7 ? " " : " alpha ") + "\r\n";
            before[i] = text;
            after[i] = ReplaceAll(text, "alpha", "OMEGA-LONGER", MatchCase::Respect);
            block += "\r\n" + dir + "/" + Name(i);
        }
    }
    void Restore() {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.path().filename().string()[0] == '.') std::filesystem::remove(e.path());
        }
        for (int i = 0; i < FileCount; ++i) {
            const std::string path = dir + "/" + Name(i);
            if (GetFile(path) != before[i]) PutFile(path, before[i]);
        }
        PutFile(start + "/Result.txt", oldResult);
    }
    // A clean run: how long one takes, and that it does what the kills interrupt.
    std::chrono::microseconds CleanRun() {
        Restore();
        const auto t0 = std::chrono::steady_clock::now();
        Child clean = StartRun(dir, start);
        EXPECT_EQ(Wait(clean), 0);
        const auto duration = std::chrono::steady_clock::now() - t0;
        for (int i = 0; i < FileCount; ++i)
            EXPECT_EQ(GetFile(dir + "/" + Name(i)), after[i]);
        EXPECT_EQ(GetFile(start + "/Result.txt"), oldResult + block);
        return std::chrono::duration_cast<std::chrono::microseconds>(duration);
    }
    // Checks that every file holds its old or its new content and Result.txt its old content
    // or the whole block; gives the files done, and the names of the files left beside them.
    int Check(std::vector<std::string>& left) {
        int done = 0;
        for (int i = 0; i < FileCount; ++i) {
            const Text now = GetFile(dir + "/" + Name(i));
            if (now == after[i]) {
                ++done;
            } else {
                EXPECT_EQ(now, before[i])
                    << Name(i) << " holds neither its old nor its new content";
            }
        }
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name[0] == '.') left.push_back(name);
        }
        const Text result = GetFile(start + "/Result.txt");
        EXPECT_TRUE(result == oldResult || result == oldResult + block) << "Result.txt cut";
        return done;
    }
};

TEST(Kills, ContentRunKilledAtRandomMomentsLosesNothing) {
    std::mt19937 random(20261222);
    KillSet set(random);
    const std::string &dir = set.dir, &start = set.start;
    const auto micros = set.CleanRun().count();
    const std::regex temp(R"(\.(f\d{4}\.txt)\.strovix-[A-Za-z0-9]{6})");
    int midRun = 0, tempsLeft = 0, survived = 0;
    for (int k = 0; k < Kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        const int failuresBefore = FailuresSoFar();
        set.Restore();
        Child c = StartRunToKill(dir, start, k, random, micros, set.block.size());
        ::kill(c.pid, SIGKILL);
        int status = Wait(c);
        std::vector<std::string> left;
        const int done = set.Check(left);
        const int strays = static_cast<int>(left.size());
        for (const auto& name : left)
            EXPECT_TRUE(std::regex_match(name, temp)) << "unexpected file left: " << name;
        EXPECT_LE(strays, 1) << "more than the one write under way left a file";
        tempsLeft += strays;
        if (done > 0 && done < FileCount) ++midRun;
        if (k % 2 == 0) {
            EXPECT_LT(done, FileCount) << "a run held mid-way had done every file";
        }
        if (FailuresSoFar() == failuresBefore) ++survived;
        std::printf("  kill %2d after %s: %4d of %d files new, %d temporary file left\n", k,
                    WIFSIGNALED(status) ? "SIGKILL" : "exit", done, FileCount, strays);
    }
    std::printf("[reliability] kills: %d of %d SIGKILLs survived, %d of them mid-run, %d left a "
                "temporary file; clean run %lld ms\n",
                survived, Kills, midRun, tempsLeft, static_cast<long long>(micros / 1000));

    // Running again after the last kill finishes the work; a temporary file left by the kill
    // stays as it was, in nobody's way.
    std::vector<std::string> leftBehind;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') leftBehind.push_back(e.path().string());
    Child again = StartRun(dir, start);
    ASSERT_EQ(Wait(again), 0);
    for (int i = 0; i < FileCount; ++i)
        EXPECT_EQ(GetFile(dir + "/" + Name(i)), set.after[i]) << Name(i);
    for (const auto& path : leftBehind)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// Fault: SIGINT, SIGTERM and SIGHUP, which can be caught, left the temporary file of the write
// under way in about half of the kills. What holds: the run removes what it made and dies of
// the same signal (exit 130, 143, 129 in a shell), each file holding its old or new content.
TEST(Kills, CatchableSignalsLeaveNoTemporaryFile) {
    std::mt19937 random(20270103);
    KillSet set(random);
    const auto micros = set.CleanRun().count();
    constexpr int KillsEach = 10;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        int midRun = 0, diedOfIt = 0;
        for (int k = 0; k < KillsEach; ++k) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", kill " + std::to_string(k));
            set.Restore();
            Child c = StartRunToKill(set.dir, set.start, k, random, micros, set.block.size());
            const bool held = k % 2 == 0;
            ::kill(c.pid, signal);
            const int status = Wait(c);
            std::vector<std::string> left;
            const int done = set.Check(left);
            EXPECT_EQ(left, std::vector<std::string>()) << "files left beside the set";
            // A kill after the run's end finds it exited, every file done.
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signal);
                ++diedOfIt;
            } else {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(done, FileCount);
            }
            if (done > 0 && done < FileCount) ++midRun;
            if (held) {
                EXPECT_LT(done, FileCount) << "a run held mid-way had done every file";
            }
        }
        std::printf("[reliability] %s: %d of %d kills mid-run, %d died of the signal, 0 "
                    "temporary files expected\n",
                    strsignal(signal), midRun, KillsEach, diedOfIt);
    }
}

} // namespace
} // namespace strovix::test
