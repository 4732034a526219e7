// The worker threads every pool shares: a job the queue does not take stays whole with the
// caller, who does it itself; every job handed over is done once, in order, and Drain and the
// queue's end wait for them; a job whose work raises is dropped and the rest go on.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

} // namespace
} // namespace strovix
