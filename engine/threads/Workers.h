// Worker threads as every pool of the engine sets them up (the read-ahead, the early reads of a
// search, the files freed behind the content run, the threaded sort): starting them, the idle
// wait, stopping, a bounded queue of jobs, and the open descriptors that workers may hold.
//
// Every pool has the same shape: its threads serve one owner's shared state under one mutex,
// taking a step whenever the owner has work for them. The owner says when (`ready`) and what
// (`step`); the threads, their wait and their end are WorkerThreads'. The threads themselves are
// the process's: lent from one pool for as long as the owner keeps them and back in it after
// Stop, so that a search's sort, early reads and read-ahead start a few threads once, not each
// their own (starting a thread costs about what reading a small file does).
//
// Nothing that can raise runs under the mutex where its unwinding would take the mutex again;
// a job that cannot be handed over (no thread, no memory, no room) stays with the caller, who
// does it itself.
#pragma once

#include <cstdint>

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Descriptors.h"

namespace strovix {

// The descriptors that one run's workers may hold open together: a quarter of what the process's
// limit of open descriptors leaves beside those open now, the rest left to the run's own thread;
// at least 1, and no bound (SIZE_MAX) where the limit is infinite.
std::size_t DescriptorsForWorkers();

// The table of open descriptors a lent thread opens and closes its files in. Every open and
// close of a process takes one lock of the table it shares: a dozen threads that do little but
// open, read and close small files spend most of their time waiting for it. A thread with a
// table of its own does not, but nothing it opens can be handed to another thread, so only
// work whose descriptors never leave its thread asks for one (the search's reads).
enum class DescriptorTable { Shared, Own };

// Runs `serve` on a thread of the process's pool: an idle one, or one started for it (which
// joins the pool once serve returns), and then `leave`, once the thread is back in the pool, as
// the last it does for the caller. False where no thread could be had; neither may raise.
// A thread asked for with a table of its own gets one where the system allows it, and
// otherwise shares the process's: the work must do right in either.
bool ServeOnPoolThread(std::function<void()> serve, std::function<void()> leave,
                       DescriptorTable table = DescriptorTable::Shared);

// Whether a thread asked for with a table of its own gets one here: the calls it needs exist
// and no sandbox refuses them. Asked once per process, without risk under a seccomp filter
// that kills at the first forbidden call.
bool OwnDescriptorTables();

// The number by which this thread reaches the process's open descriptor `fd` (a folder the
// caller holds open while the thread works for it): `fd` itself, except on a thread with a table
// of its own, which takes a copy of it once per lending and closes it when it is back in the
// pool. -1 (so that the call made with it fails) where the copy cannot be had. AT_FDCWD and
// other values below 0 stand for themselves.
ThreadFd ThreadDescriptor(ProcessFd fd);
// The same for a folder known by `id` as well (0: none; else never 0 and never used twice):
// the folder this thread holds by HoldOwnFolder under that id, and -1 for any other.
ThreadFd ThreadDescriptor(ProcessFd fd, std::uint64_t id);
// Makes fd, a folder this thread opened in its table of its own, the one it holds under id, in
// place of (and closing) the one it held before; it is closed when the thread is back in the
// pool. A worker that reaches files folder by folder so opens each folder once. False, with fd
// closed, on a thread that shares the process's table: what it opens may be handed on.
bool HoldOwnFolder(std::uint64_t id, int fd);
// Whether this thread still holds the folder of that id.
bool HoldsOwnFolder(std::uint64_t id);
// Whether this thread works in a descriptor table of its own.
bool HasOwnDescriptorTable();

class WorkerThreads {
  public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    // The owner stops them first, while its state is still whole; this is the last resort.
    ~WorkerThreads() { Stop(); }

    // Starts up to `threads` threads, fewer where the system gives fewer (Count() tells). Each
    // waits while `ready()` is false, then calls `step(lock)`; both are called under Mutex()
    // and must not raise. A step may unlock while it works and must hold the lock again when it
    // returns; it returns false where its thread is to end.
    template <class Ready, class Step>
    void Start(unsigned threads, Ready ready, Step step,
               DescriptorTable table = DescriptorTable::Shared) {
        // The threads the system would give; with none, the owner works alone.
        for (unsigned t = 0; t < threads; ++t) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++serving_;
            }
            bool lent = false;
            try {
                lent = ServeOnPoolThread([this, ready, step] { Serve(ready, step); },
                                         [this] { Leave(); }, table);
            } catch (const std::bad_alloc&) {
            }
            if (!lent) {
                std::lock_guard<std::mutex> lock(mutex_);
                --serving_;
                break;
            }
            ++count_;
        }
    }

    std::size_t Count() const { return count_; }
    std::mutex& Mutex() { return mutex_; }

    // Under Mutex(): whether Stop has begun. A thread that waits on a condition of the owner's
    // own must end that wait once it is true.
    bool Stopping() const { return stop_; }
    // Under Mutex(): the owner has more work; wakes one idle thread, or all of them.
    void WakeOne() {
        if (idle_ > 0) wake_.notify_one();
    }
    void WakeAll() {
        if (idle_ > 0) wake_.notify_all();
    }

    // Without the lock: no step begins after it, the steps under way finish, and the threads
    // are waited for (back in the pool). `alsoWaiting` is a condition of the owner's that
    // threads may wait on.
    void Stop(std::condition_variable* alsoWaiting = nullptr) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (alsoWaiting) alsoWaiting->notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        left_.wait(lock, [this] { return serving_ == 0; });
        count_ = 0;
    }

  private:
    template <class Ready, class Step> void Serve(const Ready& ready, const Step& step) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!stop_ && !ready()) {
                ++idle_;
                wake_.wait(lock);
                --idle_;
            }
            if (stop_ || !step(lock)) return;
            assert(lock.owns_lock());
        }
    }

    // The last this thread does for its owner: Stop may let the owner go once it is counted.
    void Leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--serving_ == 0) left_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_, left_;
    std::size_t idle_ = 0;    // threads waiting in Serve
    std::size_t serving_ = 0; // threads lent and not yet left, under the mutex
    bool stop_ = false;
    std::size_t count_ = 0; // the owner's own
};

// Jobs handed to worker threads in the order they come, each done by `work` on one of them; at
// most `bound` wait at once. What Hand does not take, the caller does itself.
template <class Job> class WorkQueue {
  public:
    using WorkFunction = std::function<void(Job&)>;

    WorkQueue(std::size_t bound, unsigned threads, WorkFunction work)
        : bound_(bound), work_(std::move(work)) {
        threads_.Start(
            threads, [this] { return !queue_.empty(); },
            [this](std::unique_lock<std::mutex>& lock) {
                Job job = std::move(queue_.front());
                queue_.pop_front();
                ++busy_;
                lock.unlock();
                try {
                    work_(job);
                } catch (...) {
                    // Dropped: work must not raise.
                }
                {
                    // Let go of outside the lock: a job's end may cost as much as its work.
                    [[maybe_unused]] Job done = std::move(job);
                }
                lock.lock();
                --busy_;
                assert(queue_.size() <= bound_);
                if (queue_.empty() && busy_ == 0) done_.notify_all();
                return true;
            });
    }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;
    // Every job handed over is done first.
    ~WorkQueue() {
        Drain();
        threads_.Stop();
    }

    std::size_t Threads() const { return threads_.Count(); }

    // Hands the job over, moving from it, or leaves it with the caller (false): no thread, the
    // queue full, or no memory for it.
    bool Hand(Job&& job) {
        if (threads_.Count() == 0) return false;
        std::lock_guard<std::mutex> lock(threads_.Mutex());
        if (queue_.size() >= bound_) return false;
        try {
            // Left as it was where this raises (a move that cannot raise), for the caller.
            queue_.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            return false;
        }
        threads_.WakeOne();
        return true;
    }

    // Waits until every job handed over is done.
    void Drain() {
        std::unique_lock<std::mutex> lock(threads_.Mutex());
        done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    }

  private:
    const std::size_t bound_;
    const WorkFunction work_;
    std::condition_variable done_;
    std::deque<Job> queue_; // under the threads' mutex, as is busy_
    std::size_t busy_ = 0;
    WorkerThreads threads_;
};

} // namespace strovix
