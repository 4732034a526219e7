// Reading ahead on worker threads for the content and search runs: the workers take the files
// of the list in order and prepare each (read, and for a content run compute the new text); the
// run's thread takes the results back strictly in list order, so that everything a user or a
// file can observe still happens on it, in that order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Text.h"
#include "Workers.h"

namespace strovix {

// How many workers the runs start: 0 or 1 keeps a run on its own thread alone. By default as
// many as the cores this process may run on, capped where more stopped paying in the benchmark;
// the environment's STROVIX_THREADS, where set to a count, stands in for the default.
unsigned ReadAheadThreads();
unsigned DefaultReadAheadThreads();
// The same for the search, whose workers pay up to a higher count.
unsigned SearchThreads();
unsigned ReadAheadThreads(unsigned byDefault);
// Sets the count for the runs that start from now on (0: the default again).
void SetReadAheadThreads(unsigned threads);

struct ReadAheadLimits {
    // Bytes the prepared files may hold together. The oldest file not yet taken may always go
    // past it, so that the run never waits on files behind it.
    std::size_t bytes = std::size_t(64) << 20;
    // Files handed to the workers and not yet taken back.
    std::size_t files = 256;
    // Jobs, and checks, a worker may take at once, where many wait: fewer meetings of the
    // workers over many small jobs.
    std::size_t claim = 1;
};

// The limits the runs use: ReadAheadLimits, with the files held open kept well inside the
// process's limit of open descriptors.
ReadAheadLimits RunReadAheadLimits();

// A worker's share of the byte bound while it prepares one job.
class ReadAheadBudget {
  public:
    // Takes bytes of the bound for this job (in addition to what it holds), waiting while the
    // bound is full, unless this job is the oldest one not yet taken.
    virtual void Hold(std::size_t bytes) = 0;
    // Sets what this job holds from now on, without waiting: what it keeps once prepared.
    virtual void Settle(std::size_t bytes) = 0;

  protected:
    ~ReadAheadBudget() = default;
};

// Jobs handed in with Add are prepared by `Work` on the workers in the order they came; Take
// gives the results back in that order. Work must not raise: a job it cannot prepare gets a
// result that tells the run to do it itself. A Result is default-constructed for a job whose
// Work raised anyway.
//
// The run's thread and the workers meet as seldom as they can: jobs go over in batches (the
// queue is filled up when it has run down to half), the run's thread takes every result that is
// ready at once, and it is woken only for the one it waits for. Meeting once per file would cost
// more than reading a small file.
//
// Where a Check is given, the workers also run it on each result, in list order, once every
// job up to that one has been prepared, before the result is taken: a check so placed sees each
// file after every file before it in the list was read.
//
// What holds (each is asserted in debug builds; the code below only keeps it):
//  I1. Add, HasRoom, Take and the destructor are the run's thread's, and only it takes results:
//      batch_, ready_, handedIn_ and filling_ are its own, without the lock.
//  I2. Every job handed in and not taken is in one place, in list order: batch_ (not yet over
//      to the workers), then jobs_ (under the lock), then ready_ (gathered); handedIn_ counts
//      them, and Add is called only where HasRoom allows, so handedIn_ <= limits_.files.
//  I3. Under the lock, over jobs_ (oldest first; its front is job number front_):
//          checkedRun_ <= checkNext_ <= readyRun_ <= next_ <= jobs_.size()
//      next_: the first job no worker has claimed; readyRun_: the results published in a row
//      from the front; checkNext_: the first of those no check has begun on; checkedRun_: those
//      checked in a row. Without a check, checkNext_ == checkedRun_ == 0.
//  I4. A claimed job belongs to its worker until the worker publishes it (under the lock): only
//      that worker touches its job and result until then, and a result leaves jobs_ only from
//      the front, published, and checked where a check is given, but for one case: where
//      workers wait for bytes that only taking frees, the oldest result may leave unchecked if
//      no check of it has begun (Check then never runs on it).
//  I5. taken_ jobs were taken, front_ were gathered: front_ == taken_ + ready_.size().
//  I6. held_ counts the bytes of the jobs not taken. A worker adds to it only within
//      limits_.bytes, or for the oldest job not taken (number taken_), or where the pool stops.
template <class Job, class Result> class ReadAhead {
  public:
    using WorkFunction = std::function<Result(const Job&, ReadAheadBudget&)>;
    using CheckFunction = std::function<void(Result&)>;

    // `table` as for ServeOnPoolThread: Own only where neither work nor check hands a
    // descriptor over.
    ReadAhead(unsigned threads, ReadAheadLimits limits, WorkFunction work, CheckFunction check = {},
              DescriptorTable table = DescriptorTable::Shared)
        : limits_(limits), work_(std::move(work)), check_(std::move(check)) {
        workers_.Start(
            threads, [this] { return CheckWaits() || next_ < jobs_.size(); },
            [this](std::unique_lock<std::mutex>& lock) {
                Serve(lock);
                return true;
            },
            table);
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    ~ReadAhead() {
        assert(OnRunThread());
        workers_.Stop(&budgetCv_);
    }

    std::size_t Workers() const { return workers_.Count(); }

    // Whether another job may be handed in now: up to the files bound, and then again once half
    // of them have been taken.
    bool HasRoom() {
        assert(OnRunThread());
        if (handedIn_ >= limits_.files) filling_ = false;
        if (handedIn_ <= limits_.files / 2) filling_ = true;
        return filling_;
    }

    void Add(Job job) {
        assert(OnRunThread() && handedIn_ < limits_.files);
        batch_.push_back(std::move(job));
        ++handedIn_;
    }

    // The oldest job's result, once it is ready; there must be one handed in.
    Result Take() {
        assert(OnRunThread() && handedIn_ > 0);
        if (!batch_.empty()) HandOver();
        if (ready_.empty()) Gather();
        Ready oldest = std::move(ready_.front());
        ready_.pop_front();
        --handedIn_;
        // Counted as taken before its bytes come free: a worker that sees the bytes also sees
        // whether its own job is now the oldest.
        taken_.fetch_add(1);
        held_.fetch_sub(oldest.held);
        assert(front_ == taken_.load() + ready_.size());
        if (budgetWaiters_.load() > 0) {
            std::lock_guard<std::mutex> lock(workers_.Mutex());
            budgetCv_.notify_all();
        }
        return std::move(oldest.result);
    }

  private:
    struct Slot {
        Job job;
        std::optional<Result> result; // written by its worker before it is published
        std::size_t held = 0;
        bool published = false; // the result is there for the run's thread
        bool checking = false;  // a worker has begun its check
        bool checked = false;
    };
    struct Ready {
        Result result;
        std::size_t held;
    };
    static constexpr std::size_t MostClaimed = 16;
    // Jobs one worker took at once, published together, or before the worker waits for bytes.
    struct Claim {
        std::size_t first = 0; // the number of slots[0]
        std::size_t count = 0;
        std::size_t done = 0;      // prepared so far
        std::size_t published = 0; // of them, published
        Slot* slots[MostClaimed] = {};
    };

    class Budget final : public ReadAheadBudget {
      public:
        Budget(ReadAhead& owner, std::size_t number, Claim& claim)
            : owner_(owner), number_(number), claim_(claim) {}
        void Hold(std::size_t bytes) override {
            owner_.HoldBytes(number_, bytes, claim_);
            held_ += bytes;
        }
        void Settle(std::size_t bytes) override {
            const bool freed = bytes < held_;
            if (freed) {
                owner_.held_.fetch_sub(held_ - bytes);
            } else {
                owner_.held_.fetch_add(bytes - held_);
            }
            held_ = bytes;
            if (freed && owner_.budgetWaiters_.load() > 0) {
                std::lock_guard<std::mutex> lock(owner_.workers_.Mutex());
                owner_.budgetCv_.notify_all();
            }
        }
        std::size_t Held() const { return held_; }

      private:
        ReadAhead& owner_;
        std::size_t number_; // counted over the whole run, from 0
        Claim& claim_;
        std::size_t held_ = 0;
    };

    bool OnRunThread() const { return std::this_thread::get_id() == runThread_; }

    // Under the lock: I3, and what each slot's flags say of one another (I4).
    void CheckCounters() const {
        assert(checkedRun_ <= checkNext_ && checkNext_ <= readyRun_ && readyRun_ <= next_ &&
               next_ <= jobs_.size());
        assert(check_ || (checkNext_ == 0 && checkedRun_ == 0));
        assert(readyRun_ == 0 || jobs_[readyRun_ - 1].published);
        assert(checkedRun_ == 0 || jobs_[checkedRun_ - 1].checked);
    }

    bool MayHold(std::size_t number, std::size_t bytes, std::size_t now) const {
        return now + bytes <= limits_.bytes || number == taken_.load();
    }

    // Adds the bytes where the bound allows; the adding must be the same step as the test, as
    // other workers add without the lock.
    bool TryHold(std::size_t number, std::size_t bytes) {
        for (std::size_t now = held_.load(); MayHold(number, bytes, now);) {
            if (held_.compare_exchange_weak(now, now + bytes)) {
                // I6: a job behind the oldest is never taken before it, so number >= taken_.
                assert(now + bytes <= limits_.bytes || number <= taken_.load());
                return true;
            }
        }
        return false;
    }

    void HoldBytes(std::size_t number, std::size_t bytes, Claim& claim) {
        if (TryHold(number, bytes)) return;
        std::unique_lock<std::mutex> lock(workers_.Mutex());
        // What this worker has prepared may be what the run's thread needs to free bytes.
        Publish(claim);
        budgetWaiters_.fetch_add(1);
        // Only taking the results ready frees bytes: the run's thread must not wait for more.
        if (RunMayGo()) doneCv_.notify_one();
        bool held = false;
        budgetCv_.wait(lock,
                       [&] { return (held = TryHold(number, bytes)) || workers_.Stopping(); });
        budgetWaiters_.fetch_sub(1);
        // Stopping: the job's result is never taken, but its bytes are counted all the same.
        if (!held) held_.fetch_add(bytes);
    }

    void HandOver() {
        std::lock_guard<std::mutex> lock(workers_.Mutex());
        for (Job& job : batch_)
            jobs_.emplace_back().job = std::move(job);
        batch_.clear();
        assert(handedIn_ == jobs_.size() + ready_.size());
        workers_.WakeAll();
    }

    // Takes every result ready from the oldest on, waiting for the oldest.
    void Gather() {
        std::unique_lock<std::mutex> lock(workers_.Mutex());
        wanted_ = std::min(GatherAtOnce, jobs_.size());
        waiting_ = true;
        doneCv_.wait(lock, [&] { return RunMayGo(); });
        waiting_ = false;
        MoveReady();
    }

    // Under the lock: the results ready in a row from the oldest on, over to the run's thread;
    // with a check, only those checked, and where workers wait for bytes also those no worker
    // has begun to check.
    void MoveReady() {
        const bool unchecked = budgetWaiters_.load() > 0;
        while (readyRun_ > 0) {
            Slot& oldest = jobs_.front();
            if (check_ && !oldest.checked && (oldest.checking || !unchecked)) break;
            assert(oldest.published && oldest.result);
            ready_.push_back(Ready{std::move(*oldest.result), oldest.held});
            jobs_.pop_front();
            ++front_;
            --next_;
            --readyRun_;
            // Checks are begun in order: an oldest one begun is also one done here.
            if (checkedRun_ > 0) --checkedRun_;
            if (checkNext_ > 0) --checkNext_;
        }
        CheckCounters();
        assert(handedIn_ == batch_.size() + jobs_.size() + ready_.size());
        assert(front_ == taken_.load() + ready_.size());
    }

    // The results the run's thread may take now: those ready in a row, and with a check, those
    // checked in a row, or where workers wait for bytes, the oldest if no check is under way.
    std::size_t Takeable() const {
        if (!check_) return readyRun_;
        if (checkedRun_ > 0 || budgetWaiters_.load() == 0) return checkedRun_;
        return readyRun_ > 0 && !jobs_.front().checking ? readyRun_ : 0;
    }

    // The run's thread, waiting, may go on: the oldest results may be taken, as many as it asked
    // for, or no more will come until it takes them (nothing left to begin, or a worker waits
    // for bytes).
    bool RunMayGo() const {
        const std::size_t takeable = Takeable();
        return takeable > 0 && (takeable >= wanted_ || (next_ >= jobs_.size() && !CheckWaits()) ||
                                budgetWaiters_.load() > 0);
    }

    bool CheckWaits() const { return check_ && checkNext_ < readyRun_; }

    // How many of `waiting` jobs or checks one worker takes at once: a share of them, so that
    // the others find some too.
    std::size_t ClaimSize(std::size_t waiting) const {
        const std::size_t share = waiting / (2 * workers_.Count() + 1);
        return std::clamp<std::size_t>(share, 1, std::min(limits_.claim, MostClaimed));
    }

    // Under the lock: the claim's prepared jobs, over to the run's thread.
    void Publish(Claim& claim) {
        if (claim.published == claim.done) return;
        for (; claim.published < claim.done; ++claim.published)
            claim.slots[claim.published]->published = true;
        while (readyRun_ < jobs_.size() && jobs_[readyRun_].published)
            ++readyRun_;
        CheckCounters();
        if (CheckWaits()) workers_.WakeOne();
        if (waiting_ && RunMayGo()) doneCv_.notify_one();
    }

    // Under the lock, where CheckWaits: checks the next ready results in list order.
    void CheckSome(std::unique_lock<std::mutex>& lock) {
        Slot* slots[MostClaimed];
        // A check is short: the others are better off reading than waiting for a share.
        const std::size_t count = std::min({readyRun_ - checkNext_, limits_.claim, MostClaimed});
        for (std::size_t k = 0; k < count; ++k) {
            slots[k] = &jobs_[checkNext_++];
            slots[k]->checking = true;
        }
        lock.unlock();
        for (std::size_t k = 0; k < count; ++k) {
            try {
                check_(*slots[k]->result);
            } catch (...) {
                // Must not raise; the result then stands as the check left it.
            }
        }
        lock.lock();
        for (std::size_t k = 0; k < count; ++k)
            slots[k]->checked = true;
        while (checkedRun_ < readyRun_ && jobs_[checkedRun_].checked)
            ++checkedRun_;
        CheckCounters();
        if (waiting_ && RunMayGo()) doneCv_.notify_one();
    }

    // A worker's step, under the lock: checks first (the run's thread waits for the oldest
    // results, reads are ahead), else a claim of the next jobs.
    void Serve(std::unique_lock<std::mutex>& lock) {
        if (CheckWaits()) {
            CheckSome(lock);
            return;
        }
        Claim claim;
        claim.first = front_ + next_;
        claim.count = ClaimSize(jobs_.size() - next_);
        for (std::size_t k = 0; k < claim.count; ++k)
            claim.slots[k] = &jobs_[next_++];
        CheckCounters();
        lock.unlock();
        for (; claim.done < claim.count; ++claim.done) {
            Slot& slot = *claim.slots[claim.done];
            // Moved out: no one else touches a claimed slot's job.
            const Job job = std::move(slot.job);
            Budget budget(*this, claim.first + claim.done, claim);
            try {
                slot.result.emplace(work_(job, budget));
            } catch (...) {
                slot.result.emplace();
            }
            slot.held = budget.Held();
        }
        lock.lock();
        Publish(claim);
    }

    // Waking the run's thread for each result would cost more than a small file's reading.
    static constexpr std::size_t GatherAtOnce = 32;
    const ReadAheadLimits limits_;
    const WorkFunction work_;
    const CheckFunction check_;
    const std::thread::id runThread_ = std::this_thread::get_id();

    // The run's thread's own.
    std::vector<Job> batch_;   // handed in, not yet over to the workers
    std::deque<Ready> ready_;  // results gathered, not yet taken
    std::size_t handedIn_ = 0; // jobs handed in and not taken
    bool filling_ = true;

    // Shared, under the workers' mutex.
    std::condition_variable doneCv_, budgetCv_;
    std::deque<Slot> jobs_;      // over to the workers, oldest first, until gathered
    std::size_t front_ = 0;      // the number of jobs_.front()
    std::size_t next_ = 0;       // index in jobs_ of the first one no worker has begun
    std::size_t readyRun_ = 0;   // results ready in a row from jobs_.front() on
    std::size_t checkNext_ = 0;  // index in jobs_ of the first ready one no check has begun on
    std::size_t checkedRun_ = 0; // results checked in a row from jobs_.front() on
    std::size_t wanted_ = 1;     // how many of them the run's thread waits for
    bool waiting_ = false;       // the run's thread waits for results

    // Shared, lock-free: the byte bound's fast path.
    std::atomic<std::size_t> held_{0};  // bytes held by jobs not taken
    std::atomic<std::size_t> taken_{0}; // jobs taken; the next one is the oldest
    std::atomic<int> budgetWaiters_{0};

    // Last: its threads stop before anything they touch goes.
    WorkerThreads workers_;
};

} // namespace strovix
