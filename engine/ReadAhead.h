// Reading ahead on worker threads for the content and search runs: the workers take the files
// of the list in order and prepare each (read, and for a content run compute the new text); the
// run's thread takes the results back strictly in list order, so that everything a user or a
// file can observe still happens on it, in that order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "FileRoutines.h"
#include "Text.h"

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

// Whether the file names, as a reader would open it now, the file a worker read (`read`: its stamp,
// none where it read as no bytes); false where that cannot be told. The run's thread asks it
// when it takes the file, so that a file changed since (by another process, or by an entry
// before it) is read again there, in its turn.
bool StillTheFileRead(const FileAt& file, const std::optional<FileStamp>& read);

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
// Work raised anyway. Add, HasRoom, Take and the destructor belong to one thread, the run's.
//
// The run's thread and the workers meet as seldom as they can: jobs go over in batches (the
// queue is filled up when it has run down to half), the run's thread takes every result that is
// ready at once, and it is woken only for the one it waits for. Meeting once per file would cost
// more than reading a small file.
//
// Where a Check is given, the workers also run it on each result, in list order, once every
// job up to that one has been prepared, before the result is taken: a check so placed sees each
// file after every file before it in the list was read. A result is taken unchecked only where
// workers wait for bytes that only taking frees; Check then never ran on it.
template <class Job, class Result> class ReadAhead {
  public:
    using WorkFunction = std::function<Result(const Job&, ReadAheadBudget&)>;
    using CheckFunction = std::function<void(Result&)>;

    ReadAhead(unsigned threads, ReadAheadLimits limits, WorkFunction work, CheckFunction check = {})
        : limits_(limits), work_(std::move(work)), check_(std::move(check)) {
        try {
            for (unsigned t = 0; t < threads; ++t)
                workers_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            // The threads the system would give; with none, Workers() says so.
        }
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        workCv_.notify_all();
        budgetCv_.notify_all();
        for (auto& w : workers_)
            w.join();
    }

    std::size_t Workers() const { return workers_.size(); }

    // Whether another job may be handed in now: up to the files bound, and then again once half
    // of them have been taken.
    bool HasRoom() {
        if (handedIn_ >= limits_.files) filling_ = false;
        if (handedIn_ <= limits_.files / 2) filling_ = true;
        return filling_;
    }

    void Add(Job job) {
        batch_.push_back(std::move(job));
        ++handedIn_;
    }

    // The oldest job's result, once it is ready; there must be one handed in.
    Result Take() {
        if (!batch_.empty()) HandOver();
        if (ready_.empty()) Gather();
        Ready oldest = std::move(ready_.front());
        ready_.pop_front();
        --handedIn_;
        // Counted as taken before its bytes come free: a worker that sees the bytes also sees
        // whether its own job is now the oldest.
        taken_.fetch_add(1);
        held_.fetch_sub(oldest.held);
        if (budgetWaiters_.load() > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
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
    // Slots stay in place until published: only the run's thread removes them, and only
    // published ones.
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
                std::lock_guard<std::mutex> lock(owner_.mutex_);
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

    bool MayHold(std::size_t number, std::size_t bytes, std::size_t now) const {
        return now + bytes <= limits_.bytes || number == taken_.load();
    }

    // Adds the bytes where the bound allows; the adding must be the same step as the test, as
    // other workers add without the lock.
    bool TryHold(std::size_t number, std::size_t bytes) {
        for (std::size_t now = held_.load(); MayHold(number, bytes, now);) {
            if (held_.compare_exchange_weak(now, now + bytes)) return true;
        }
        return false;
    }

    void HoldBytes(std::size_t number, std::size_t bytes, Claim& claim) {
        if (TryHold(number, bytes)) return;
        std::unique_lock<std::mutex> lock(mutex_);
        // What this worker has prepared may be what the run's thread needs to free bytes.
        Publish(claim);
        budgetWaiters_.fetch_add(1);
        // Only taking the results ready frees bytes: the run's thread must not wait for more.
        if (RunMayGo()) doneCv_.notify_one();
        bool held = false;
        budgetCv_.wait(lock, [&] { return (held = TryHold(number, bytes)) || stop_; });
        budgetWaiters_.fetch_sub(1);
        // Stopping: the job's result is never taken, but its bytes are counted all the same.
        if (!held) held_.fetch_add(bytes);
    }

    void HandOver() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Job& job : batch_)
            jobs_.emplace_back().job = std::move(job);
        batch_.clear();
        if (idle_ > 0) workCv_.notify_all();
    }

    // Takes every result ready from the oldest on, waiting for the oldest.
    void Gather() {
        std::unique_lock<std::mutex> lock(mutex_);
        wanted_ = std::min(GatherAtOnce, jobs_.size());
        waiting_ = true;
        doneCv_.wait(lock, [&] { return RunMayGo(); });
        waiting_ = false;
        MoveReady();
    }

    // Under mutex_: the results ready in a row from the oldest on, over to the run's thread;
    // with a check, only those checked, and where workers wait for bytes also those no worker
    // has begun to check.
    void MoveReady() {
        const bool unchecked = budgetWaiters_.load() > 0;
        while (readyRun_ > 0) {
            Slot& oldest = jobs_.front();
            if (check_ && !oldest.checked && (oldest.checking || !unchecked)) break;
            ready_.push_back(Ready{std::move(*oldest.result), oldest.held});
            jobs_.pop_front();
            ++front_;
            --next_;
            --readyRun_;
            // Checks are begun in order: an oldest one begun is also one done here.
            if (checkedRun_ > 0) --checkedRun_;
            if (checkNext_ > 0) --checkNext_;
        }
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
        const std::size_t share = waiting / (2 * workers_.size() + 1);
        return std::clamp<std::size_t>(share, 1, std::min(limits_.claim, MostClaimed));
    }

    // Under mutex_: the claim's prepared jobs, over to the run's thread.
    void Publish(Claim& claim) {
        if (claim.published == claim.done) return;
        for (; claim.published < claim.done; ++claim.published)
            claim.slots[claim.published]->published = true;
        while (readyRun_ < jobs_.size() && jobs_[readyRun_].published)
            ++readyRun_;
        if (idle_ > 0 && CheckWaits()) workCv_.notify_one();
        if (waiting_ && RunMayGo()) doneCv_.notify_one();
    }

    // Under mutex_, where CheckWaits: checks the next ready results in list order.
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
        if (waiting_ && RunMayGo()) doneCv_.notify_one();
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!stop_ && !CheckWaits() && next_ >= jobs_.size()) {
                ++idle_;
                workCv_.wait(lock);
                --idle_;
            }
            if (stop_) return;
            // Checks first: the run's thread waits for the oldest results, reads are ahead.
            if (CheckWaits()) {
                CheckSome(lock);
                continue;
            }
            Claim claim;
            claim.first = front_ + next_;
            claim.count = ClaimSize(jobs_.size() - next_);
            for (std::size_t k = 0; k < claim.count; ++k)
                claim.slots[k] = &jobs_[next_++];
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
    }

    // Waking the run's thread for each result would cost more than a small file's reading.
    static constexpr std::size_t GatherAtOnce = 32;
    const ReadAheadLimits limits_;
    const WorkFunction work_;
    const CheckFunction check_;

    // The run's thread's own.
    std::vector<Job> batch_;   // handed in, not yet over to the workers
    std::deque<Ready> ready_;  // results gathered, not yet taken
    std::size_t handedIn_ = 0; // jobs handed in and not taken
    bool filling_ = true;

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable workCv_, doneCv_, budgetCv_;
    std::deque<Slot> jobs_;      // over to the workers, oldest first, until gathered
    std::size_t front_ = 0;      // the number of jobs_.front()
    std::size_t next_ = 0;       // index in jobs_ of the first one no worker has begun
    std::size_t idle_ = 0;       // workers waiting for a job
    std::size_t readyRun_ = 0;   // results ready in a row from jobs_.front() on
    std::size_t checkNext_ = 0;  // index in jobs_ of the first ready one no check has begun on
    std::size_t checkedRun_ = 0; // results checked in a row from jobs_.front() on
    std::size_t wanted_ = 1;     // how many of them the run's thread waits for
    bool waiting_ = false;       // the run's thread waits for results
    bool stop_ = false;

    // Shared, lock-free: the byte bound's fast path.
    std::atomic<std::size_t> held_{0};  // bytes held by jobs not taken
    std::atomic<std::size_t> taken_{0}; // jobs taken; the next one is the oldest
    std::atomic<int> budgetWaiters_{0};

    std::vector<std::thread> workers_;
};

} // namespace strovix
