// The worker threads every pool shares: a job the queue does not take stays whole with the
// caller, who does it itself; every job handed over is done once, in order, and Drain and the
// queue's end wait for them; a job whose work raises is dropped and the rest go on.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileReplacer.h"
#include "Support.h"
#include "Workers.h"

namespace strovix {
namespace {

using Job = std::unique_ptr<int>;

TEST(WorkQueue, WhatItDoesNotTakeStaysWithTheCaller) {
    // No thread: nothing is taken, and the job is left as it was.
    {
        WorkQueue<Job> none(4, 0, [](Job&) {});
        Job job = std::make_unique<int>(7);
        EXPECT_FALSE(none.Hand(std::move(job)));
        ASSERT_TRUE(job);
        EXPECT_EQ(*job, 7);
    }

    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int started = 0;
    std::vector<int> done;
    {
        // One thread, held at a gate, and room for two jobs waiting.
        WorkQueue<Job> queue(2, 1, [&](Job& job) {
            std::unique_lock<std::mutex> lock(m);
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
            if (*job == 3) throw std::runtime_error("cannot");
            done.push_back(*job);
        });
        ASSERT_EQ(queue.Threads(), 1u);
        ASSERT_TRUE(queue.Hand(std::make_unique<int>(1)));
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return started == 1; });
        }
        EXPECT_TRUE(queue.Hand(std::make_unique<int>(2)));
        EXPECT_TRUE(queue.Hand(std::make_unique<int>(3)));
        Job full = std::make_unique<int>(4);
        EXPECT_FALSE(queue.Hand(std::move(full))) << "past the bound";
        ASSERT_TRUE(full);
        EXPECT_EQ(*full, 4);
        {
            std::lock_guard<std::mutex> lock(m);
            open = true;
        }
        cv.notify_all();
        queue.Drain();
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(done, (std::vector<int>{1, 2})) << "job 3 raised and was dropped";
        }
        // Room again; the queue's end waits for this one.
        EXPECT_TRUE(queue.Hand(std::move(full)));
    }
    EXPECT_EQ(done, (std::vector<int>{1, 2, 4}));
}

// One pool for the process: the threads an owner gave back serve the next owner, rather than
// each owner starting threads of its own.
TEST(WorkerThreads, OwnersShareTheProcesssThreads) {
    const auto threadsOf = [](unsigned count) {
        std::mutex m;
        std::condition_variable cv;
        std::set<std::thread::id> ids;
        std::size_t left = count;
        {
            WorkQueue<Job> queue(count, count, [&](Job&) {
                std::unique_lock<std::mutex> lock(m);
                ids.insert(std::this_thread::get_id());
                // Each job holds its thread until all have one, so that every thread takes one.
                if (--left == 0) cv.notify_all();
                cv.wait(lock, [&] { return left == 0; });
            });
            EXPECT_EQ(queue.Threads(), count);
            for (unsigned k = 0; k < count; ++k)
                EXPECT_TRUE(queue.Hand(std::make_unique<int>(int(k))));
        }
        return ids;
    };
    const auto threadsNow = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& task :
             std::filesystem::directory_iterator("/proc/self/task"))
            ++count;
        return count;
    };
    ASSERT_EQ(threadsOf(4).size(), 4u);
    const std::size_t before = threadsNow();
    for (int round = 0; round < 20; ++round)
        ASSERT_EQ(threadsOf(4).size(), 4u);
    EXPECT_EQ(threadsNow(), before) << "each owner started threads of its own";
    // More than the pool holds: it grows by what is missing.
    EXPECT_EQ(threadsOf(6).size(), 6u);
    EXPECT_LE(threadsNow(), before + 2);
}

// The descriptors a thread's table holds, by number.
std::set<int> TableOf(const std::string& task) {
    std::set<int> numbers;
    for (const auto& e : std::filesystem::directory_iterator(task + "/fd"))
        numbers.insert(std::stoi(e.path().filename().string()));
    return numbers;
}

// A thread lent with a table of its own opens files in the folder its owner holds open, sees
// nothing else the process has open, and once back in the pool holds only 0, 1 and 2: no
// folder, file or pipe of the process stays open in it (a USB stick still unmounts).
TEST(WorkerThreads, AThreadOfItsOwnTableReachesTheOwnersFolderAndKeepsNothing) {
    test::TempDir dir;
    test::PutFile(dir / "a.txt", "own");
    // At numbers no table of a few descriptors reaches, so that a number tells them apart.
    const auto high = [](int fd, int at) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, at);
        ::close(fd);
        return moved;
    };
    const int folder = high(::open(dir.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), 700);
    const int other = high(::open((dir / "a.txt").c_str(), O_RDONLY | O_CLOEXEC), 800);
    ASSERT_GE(folder, 0);
    ASSERT_GE(other, 0);
    std::vector<std::string> tasks, read;
    std::vector<bool> own, sawOther;
    for (int round = 0; round < 3; ++round) {
        bool done = false;
        WorkerThreads workers;
        workers.Start(
            2, [&] { return !done; },
            [&](std::unique_lock<std::mutex>&) {
                done = true;
                const int here = ThreadDescriptor(ProcessFd{folder}).value;
                std::string text(8, '\0');
                const int fd = ::openat(here, "a.txt", O_RDONLY | O_CLOEXEC);
                text.resize(fd < 0 ? 0
                                   : std::size_t(std::max<ssize_t>(0, ::read(fd, text.data(), 8))));
                if (fd >= 0) ::close(fd);
                const std::string task = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid));
                tasks.push_back(task);
                read.push_back(text);
                own.push_back(here != folder);
                sawOther.push_back(TableOf(task).count(other) > 0 && here != folder);
                return true;
            },
            DescriptorTable::Own);
        ASSERT_GT(workers.Count(), 0u);
        // Stopped once a thread took its step.
        while (true) {
            std::lock_guard<std::mutex> lock(workers.Mutex());
            if (done) break;
        }
        workers.Stop();
    }
    ::close(other);
    ::close(folder);
    if (std::find(own.begin(), own.end(), true) == own.end())
        GTEST_SKIP() << "no thread got a table of its own here (pidfd_getfd, close_range or "
                        "unshare refused, or a ThreadSanitizer build)";
    for (std::size_t k = 0; k < tasks.size(); ++k) {
        SCOPED_TRACE(tasks[k]);
        EXPECT_EQ(read[k], "own") << "the file in the owner's folder";
        if (!own[k]) continue;
        EXPECT_FALSE(sawOther[k]) << "the process's other descriptor in the thread's table";
        std::set<int> left = TableOf(tasks[k]);
        EXPECT_EQ(left, (std::set<int>{0, 1, 2}));
    }
}

// Fault: the replacement followed a link from a folder of the thread's own table and handed
// that number back as the process's, which the thread then translated again: on a thread with
// its own table WriteWholeFile of A/link.txt (-> sub/t.txt) wrote B/sub/t.txt, B being what the
// process held under that number.
TEST(WorkerThreads, AReplacementOnAThreadOfItsOwnTableWritesTheFileNamed) {
    test::TempDir dir;
    for (const char* folder : {"A", "A/sub", "B", "B/sub"})
        std::filesystem::create_directory(dir / folder);
    test::PutFile(dir / "A/sub/t.txt", "a");
    test::PutFile(dir / "B/sub/t.txt", "b");
    std::filesystem::create_symlink("sub/t.txt", dir / "A/link.txt");
    // B under every low number the process has free, A far above them: whatever number the
    // thread's own table gives A's folder, the process's table holds B there.
    const int b = ::open((dir / "B").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(b, 0);
    std::vector<int> dups;
    for (int n = 3; n < 64; ++n)
        if (::fcntl(n, F_GETFD) < 0 && ::dup3(b, n, O_CLOEXEC) == n) dups.push_back(n);
    const int a = ::fcntl(::open((dir / "A").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
                          F_DUPFD_CLOEXEC, 700);
    ASSERT_GE(a, 0);
    bool done = false, own = false;
    std::string failure;
    {
        WorkerThreads workers;
        workers.Start(
            1, [&] { return !done; },
            [&](std::unique_lock<std::mutex>&) {
                done = true;
                own = ThreadDescriptor(ProcessFd{a}).value != a;
                try {
                    WriteWholeFile(FileAt{ProcessFd{a}, "link.txt", dir / "A/link.txt"}, "new");
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                return true;
            },
            DescriptorTable::Own);
        ASSERT_GT(workers.Count(), 0u);
        while (true) {
            std::lock_guard<std::mutex> lock(workers.Mutex());
            if (done) break;
        }
        workers.Stop();
    }
    for (const int n : dups)
        ::close(n);
    ::close(a);
    ::close(b);
    if (!own)
        GTEST_SKIP() << "no thread got a table of its own here (pidfd_getfd, close_range or "
                        "unshare refused, or a ThreadSanitizer build)";
    EXPECT_EQ(failure, "");
    EXPECT_EQ(test::GetFile(dir / "A/sub/t.txt"), "new");
    EXPECT_EQ(test::GetFile(dir / "B/sub/t.txt"), "b");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "A/link.txt"));
}

} // namespace
} // namespace strovix
