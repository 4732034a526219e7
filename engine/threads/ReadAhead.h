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

// A queue of at most a fixed number of elements, made whole up front: nothing is allocated
// while it is used (under a lock, or once a file on the run's thread), and an element keeps its
// place in memory from its push to its pop.
template <class T> class FixedQueue {
  public:
    explicit FixedQueue(std::size_t room) : items_(std::max<std::size_t>(room, 1)) {}
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    T& front() { return items_[first_]; }
    const T& front() const { return items_[first_]; }
    T& back() { return (*this)[count_ - 1]; }
    T& operator[](std::size_t k) { return items_[(first_ + k) % items_.size()]; }
    const T& operator[](std::size_t k) const { return items_[(first_ + k) % items_.size()]; }
    // A fresh element at the back.
    T& emplace_back() {
        assert(count_ < items_.size());
        T& item = items_[(first_ + count_++) % items_.size()];
        item = T();
        return item;
    }
    void push_back(T&& item) { emplace_back() = std::move(item); }
    void pop_front() {
        assert(count_ > 0);
        first_ = (first_ + 1) % items_.size();
        --count_;
    }

  private:
    std::vector<T> items_;
    std::size_t first_ = 0, count_ = 0;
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
// Where a Check is given, the worker that prepared a result also runs it on that result, once
// every job up to that one has been prepared, before the result is taken: a check so placed sees
// each file after every file before it in the list was read, on the thread that read it (which
// may hold what it opened for it in a table of its own). Every result prepared is checked, also
// where the run stops early: the check is where what the work kept is let go of.
//
// What holds (each is asserted in debug builds; the code below only keeps it):
//  I1. Add, HasRoom, Take and the destructor are the run's thread's, and only it takes results:
//      batch_, ready_, handedIn_ and filling_ are its own, without the lock.
//  I2. Every job handed in and not taken is in one place, in list order: batch_ (not yet over
//      to the workers), then jobs_ (under the lock), then ready_ (gathered); handedIn_ counts
//      them, and Add is called only where HasRoom allows, so handedIn_ <= limits_.files.
//  I3. Under the lock, over jobs_ (oldest first; its front is job number front_):
//          checkedRun_ <= readyRun_ <= next_ <= jobs_.size()
//      next_: the first job no worker has claimed; readyRun_: the results published in a row
//      from the front; checkedRun_: those checked in a row. Without a check, checkedRun_ == 0.
//  I4. A claimed job belongs to its worker until the worker publishes it (under the lock): only
//      that worker touches its job and result until then, and a result leaves jobs_ only from
//      the front, published, and checked where a check is given. With a check, the numbers of
//      the results a worker published and has not checked are in its pending_ list, in order;
//      it checks one only once it lies within readyRun_, and only it does. A worker that waits
//      (idle, or for bytes) does the checks it can first, so the oldest result, published, is
//      always checked by its worker without anything else being taken.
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
        : limits_(limits), work_(std::move(work)), check_(std::move(check)), ready_(limits_.files),
          jobs_(limits_.files), pending_(check_ ? std::min(threads, MostWorkers) : 0,
                                         FixedQueue<std::size_t>(limits_.files)) {
        if (check_) threads = std::min(threads, MostWorkers);
        // One by one, so that each knows its own pending checks.
        for (unsigned w = 0; w < threads; ++w) {
            const std::size_t before = workers_.Count();
            workers_.Start(
                1, [this, w] { return CheckWaits(w) || (!finishing_ && next_ < jobs_.size()); },
                [this, w](std::unique_lock<std::mutex>& lock) {
                    Serve(lock, w);
                    return true;
                },
                table);
            if (workers_.Count() == before) break;
        }
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    ~ReadAhead() {
        assert(OnRunThread());
        if (check_ && workers_.Count() > 0) {
            // What is under way is finished and everything published checked (I4), so that no
            // check is left undone; nothing new is begun.
            std::unique_lock<std::mutex> lock(workers_.Mutex());
            finishing_ = true;
            workers_.WakeAll();
            budgetCv_.notify_all();
            waiting_ = true;
            doneCv_.wait(lock, [&] { return readyRun_ == next_ && checkedRun_ == readyRun_; });
            waiting_ = false;
        }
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
        bool checked = false;
    };
    struct Ready {
        Result result;
        std::size_t held;
    };
    static constexpr std::size_t MostClaimed = 16;
    // Workers of a pool with a check, each with its own list of results to check.
    static constexpr unsigned MostWorkers = 64;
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
        Budget(ReadAhead& owner, std::size_t number, Claim& claim, unsigned worker)
            : owner_(owner), number_(number), claim_(claim), worker_(worker) {}
        void Hold(std::size_t bytes) override {
            owner_.HoldBytes(number_, bytes, claim_, worker_);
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
        unsigned worker_;
        std::size_t held_ = 0;
    };

    bool OnRunThread() const { return std::this_thread::get_id() == runThread_; }

    // Under the lock: I3, and what each slot's flags say of one another (I4).
    void CheckCounters() const {
        assert(checkedRun_ <= readyRun_ && readyRun_ <= next_ && next_ <= jobs_.size());
        assert(check_ || checkedRun_ == 0);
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

    void HoldBytes(std::size_t number, std::size_t bytes, Claim& claim, unsigned worker) {
        if (TryHold(number, bytes)) return;
        std::unique_lock<std::mutex> lock(workers_.Mutex());
        // What this worker has prepared may be what the run's thread needs to free bytes.
        Publish(claim, worker);
        budgetWaiters_.fetch_add(1);
        // Only taking the results ready frees bytes: the run's thread must not wait for more.
        if (RunMayGo()) doneCv_.notify_one();
        bool held = false;
        for (;;) {
            budgetCv_.wait(lock, [&] {
                return (held = TryHold(number, bytes)) || workers_.Stopping() || finishing_ ||
                       CheckWaits(worker);
            });
            // The results it holds unchecked may be the ones whose taking frees the bytes.
            if (held || workers_.Stopping() || finishing_) break;
            CheckOwn(lock, worker);
        }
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
    // with a check, only those checked.
    void MoveReady() {
        while (readyRun_ > 0) {
            Slot& oldest = jobs_.front();
            if (check_ && !oldest.checked) break;
            assert(oldest.published && oldest.result);
            ready_.push_back(Ready{std::move(*oldest.result), oldest.held});
            oldest.result.reset();
            jobs_.pop_front();
            ++front_;
            --next_;
            --readyRun_;
            if (checkedRun_ > 0) --checkedRun_;
        }
        CheckCounters();
        assert(handedIn_ == batch_.size() + jobs_.size() + ready_.size());
        assert(front_ == taken_.load() + ready_.size());
    }

    // The results the run's thread may take now: those ready in a row, and with a check, those
    // checked in a row.
    std::size_t Takeable() const { return check_ ? checkedRun_ : readyRun_; }

    // The run's thread, waiting, may go on: the oldest results may be taken, as many as it asked
    // for, or no more will come until it takes them (nothing left to begin, or a worker waits
    // for bytes).
    bool RunMayGo() const {
        const std::size_t takeable = Takeable();
        return takeable > 0 &&
               (takeable >= wanted_ || (next_ >= jobs_.size() && !AnyCheckWaits()) ||
                budgetWaiters_.load() > 0);
    }

    // Under the lock: whether the worker has a result of its own to check now.
    bool CheckWaits(unsigned worker) const {
        return check_ && !pending_[worker].empty() && pending_[worker].front() < front_ + readyRun_;
    }
    bool AnyCheckWaits() const {
        for (unsigned w = 0; w < pending_.size(); ++w)
            if (CheckWaits(w)) return true;
        return false;
    }

    // How many of `waiting` jobs or checks one worker takes at once: a share of them, so that
    // the others find some too.
    std::size_t ClaimSize(std::size_t waiting) const {
        const std::size_t share = waiting / (2 * workers_.Count() + 1);
        return std::clamp<std::size_t>(share, 1, std::min(limits_.claim, MostClaimed));
    }

    // Under the lock: the claim's prepared jobs, over to the run's thread; with a check, onto
    // the worker's own list to check.
    void Publish(Claim& claim, unsigned worker) {
        if (claim.published == claim.done) return;
        for (; claim.published < claim.done; ++claim.published) {
            claim.slots[claim.published]->published = true;
            if (check_) pending_[worker].push_back(claim.first + claim.published);
        }
        const std::size_t before = readyRun_;
        while (readyRun_ < jobs_.size() && jobs_[readyRun_].published)
            ++readyRun_;
        CheckCounters();
        // Others' results this one's publishing lets them check: idle or waiting for bytes.
        if (readyRun_ != before && check_) {
            for (unsigned w = 0; w < pending_.size(); ++w) {
                if (w == worker || !CheckWaits(w)) continue;
                workers_.WakeAll();
                if (budgetWaiters_.load() > 0) budgetCv_.notify_all();
                break;
            }
        }
        if (waiting_ && RunMayGo()) doneCv_.notify_one();
    }

    // Under the lock, where CheckWaits(worker): checks the worker's own results that every job
    // before them was prepared for.
    void CheckOwn(std::unique_lock<std::mutex>& lock, unsigned worker) {
        Slot* slots[MostClaimed];
        FixedQueue<std::size_t>& mine = pending_[worker];
        std::size_t count = 0;
        while (count < MostClaimed && !mine.empty() && mine.front() < front_ + readyRun_) {
            slots[count++] = &jobs_[mine.front() - front_];
            mine.pop_front();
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
        if (waiting_ && (RunMayGo() || (finishing_ && checkedRun_ == readyRun_)))
            doneCv_.notify_one();
    }

    // A worker's step, under the lock: its own checks first (the run's thread waits for the
    // oldest results, reads are ahead), else a claim of the next jobs.
    void Serve(std::unique_lock<std::mutex>& lock, unsigned worker) {
        if (CheckWaits(worker)) {
            CheckOwn(lock, worker);
            return;
        }
        if (finishing_ || next_ >= jobs_.size()) return;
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
            Budget budget(*this, claim.first + claim.done, claim, worker);
            try {
                slot.result.emplace(work_(job, budget));
            } catch (...) {
                slot.result.emplace();
            }
            slot.held = budget.Held();
        }
        lock.lock();
        Publish(claim, worker);
        if (finishing_ && waiting_ && readyRun_ == next_ && checkedRun_ == readyRun_)
            doneCv_.notify_one();
    }

    // Waking the run's thread for each result would cost more than a small file's reading.
    static constexpr std::size_t GatherAtOnce = 32;
    const ReadAheadLimits limits_;
    const WorkFunction work_;
    const CheckFunction check_;
    const std::thread::id runThread_ = std::this_thread::get_id();

    // The run's thread's own.
    std::vector<Job> batch_;   // handed in, not yet over to the workers
    FixedQueue<Ready> ready_;  // results gathered, not yet taken (I2 bounds both)
    std::size_t handedIn_ = 0; // jobs handed in and not taken
    bool filling_ = true;

    // Shared, under the workers' mutex.
    std::condition_variable doneCv_, budgetCv_;
    FixedQueue<Slot> jobs_;      // over to the workers, oldest first, until gathered
    std::size_t front_ = 0;      // the number of jobs_.front()
    std::size_t next_ = 0;       // index in jobs_ of the first one no worker has begun
    std::size_t readyRun_ = 0;   // results ready in a row from jobs_.front() on
    std::size_t checkedRun_ = 0; // results checked in a row from jobs_.front() on
    // By worker, the numbers of its results published and not yet checked, oldest first: room
    // for as many as may be handed in (I2).
    std::vector<FixedQueue<std::size_t>> pending_;
    bool finishing_ = false; // the pool ends: no job begun, every result published checked
    std::size_t wanted_ = 1; // how many of them the run's thread waits for
    bool waiting_ = false;   // the run's thread waits for results

    // Shared, lock-free: the byte bound's fast path.
    std::atomic<std::size_t> held_{0};  // bytes held by jobs not taken
    std::atomic<std::size_t> taken_{0}; // jobs taken; the next one is the oldest
    std::atomic<int> budgetWaiters_{0};

    // Last: its threads stop before anything they touch goes.
    WorkerThreads workers_;
};

} // namespace strovix
