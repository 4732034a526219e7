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
#include <cstdio>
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
// start. Returns once the run has begun: its header reaches standard output before the first
// file is touched. The report is drained up to `drain` bytes (all of it with -1); past them its
// pipe fills and holds the run at its next report, in the middle of its files.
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

// Whether a thread of the child is in a write to its standard output, which the undrained pipe
// holds: the run then waits at that report.
bool WaitsAtReport(const Child& c) {
    const std::string call = std::to_string(SYS_write) + " 0x1 ";
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(c.pid) + "/task", error))
        if (GetFile(task.path().string() + "/syscall").rfind(call, 0) == 0) return true;
    return false;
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

TEST(Kills, ContentRunKilledAtRandomMomentsLosesNothing) {
    TempDir root;
    const std::string dir = root / "set", start = root / "start";
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(start.c_str(), 0755);
    const Text oldResult = "earlier\r\n";
    std::mt19937 random(20261222);
    // Sizes from 1 KiB to 48 KiB, "alpha" in every file so that every file is rewritten and
    // grows: a mix or a truncation cannot pass for either content.
    std::vector<Text> before(FileCount), after(FileCount);
    Text block = "\r\n\r\n-------------\r\nFrom \"alpha\" to \"OMEGA-LONGER\":\r\n";
    for (int i = 0; i < FileCount; ++i) {
        std::size_t size = 1024 + random() % (47 * 1024);
        Text text;
        while (text.size() < size)
            text += "line " + std::to_string(random() % 100000) + (random() % 7 ? " " : " alpha ") +
                    "\r\n";
        before[i] = text;
        after[i] = ReplaceAll(text, "alpha", "OMEGA-LONGER", MatchCase::Respect);
        ASSERT_NE(before[i], after[i]);
        block += "\r\n" + dir + "/" + Name(i);
    }
    auto restore = [&] {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.path().filename().string()[0] == '.') std::filesystem::remove(e.path());
        }
        for (int i = 0; i < FileCount; ++i) {
            const std::string path = dir + "/" + Name(i);
            if (GetFile(path) != before[i]) PutFile(path, before[i]);
        }
        PutFile(start + "/Result.txt", oldResult);
    };

    // A clean run, to learn how long one takes and that it does what the kills interrupt.
    restore();
    auto t0 = std::chrono::steady_clock::now();
    Child clean = StartRun(dir, start);
    ASSERT_EQ(Wait(clean), 0);
    const auto duration = std::chrono::steady_clock::now() - t0;
    for (int i = 0; i < FileCount; ++i)
        ASSERT_EQ(GetFile(dir + "/" + Name(i)), after[i]);
    ASSERT_EQ(GetFile(start + "/Result.txt"), oldResult + block);

    const std::regex temp(R"(\.(f\d{4}\.txt)\.strovix-[A-Za-z0-9]{6})");
    int midRun = 0, tempsLeft = 0, survived = 0;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    for (int k = 0; k < Kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        const int failuresBefore = FailuresSoFar();
        restore();
        // Odd kills come at a random moment; even ones while the run is held mid-way by its
        // report's full pipe, so that half the kills surely land among the files.
        const bool held = k % 2 == 0;
        Child c = StartRun(dir, start, held ? long(random() % (block.size() / 2)) : -1);
        if (held) {
            // Held only once the drain has taken its last byte: before, a read may still wake it.
            for (int i = 0; i < 60000 && !(c.left->load() == 0 && WaitsAtReport(c)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(WaitsAtReport(c)) << "the run was never held";
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (micros + 1)));
        }
        ::kill(c.pid, SIGKILL);
        int status = Wait(c);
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
        int strays = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name[0] != '.') continue;
            ++strays;
            EXPECT_TRUE(std::regex_match(name, temp)) << "unexpected file left: " << name;
        }
        EXPECT_LE(strays, 1) << "more than the one write under way left a file";
        tempsLeft += strays;
        const Text result = GetFile(start + "/Result.txt");
        EXPECT_TRUE(result == oldResult || result == oldResult + block) << "Result.txt cut";
        if (done > 0 && done < FileCount) ++midRun;
        if (held) {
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
        EXPECT_EQ(GetFile(dir + "/" + Name(i)), after[i]) << Name(i);
    for (const auto& path : leftBehind)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

} // namespace
} // namespace strovix::test
