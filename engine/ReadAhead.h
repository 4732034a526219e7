// Reading ahead on worker threads for the content and search runs: the workers take the files
// of the list in order and prepare each (read, and for a content run compute the new text); the
// run's thread takes the results back strictly in list order, so that everything a user or a
// file can observe still happens on it, in that order.
#pragma once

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
// many as the cores this process may run on, capped where more stopped paying in the benchmark.
unsigned ReadAheadThreads();
unsigned DefaultReadAheadThreads();
// Sets the count for the runs that start from now on (0: the default again).
void SetReadAheadThreads(unsigned threads);

struct ReadAheadLimits {
    // Bytes the prepared files may hold together. The oldest file not yet taken may always go
    // past it, so that the run never waits on files behind it.
    std::size_t bytes = std::size_t(64) << 20;
    // Files handed to the workers and not yet taken back; each may hold a descriptor open.
    std::size_t files = 256;
};

// The limits the runs use: ReadAheadLimits, with the files held open kept well inside the
// process's limit of open descriptors.
ReadAheadLimits RunReadAheadLimits();

// Whether path names, as a reader would open it now, the file a worker read (`read`: its stamp,
// none where it read as no bytes); false where that cannot be told. The run's thread asks it
// when it takes the file, so that a file changed since (by another process, or by an entry
// before it) is read again there, in its turn.
bool StillTheFileRead(const Text& path, const std::optional<FileStamp>& read);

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
// Work raised anyway. Add, Take and the destructor belong to one thread, the run's.
template <class Job, class Result> class ReadAhead {
  public:
    using WorkFunction = std::function<Result(const Job&, ReadAheadBudget&)>;

    ReadAhead(unsigned threads, ReadAheadLimits limits, WorkFunction work)
        : limits_(limits), work_(std::move(work)) {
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
    // Whether another job may be handed in now.
    bool HasRoom() {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size() < limits_.files;
    }

    void Add(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(Slot{std::move(job), std::nullopt, 0});
        }
        workCv_.notify_one();
    }

    // The oldest job's result, once it is ready; there must be one handed in.
    Result Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        Slot& oldest = jobs_.front();
        doneCv_.wait(lock, [&] { return oldest.result.has_value(); });
        Result result = std::move(*oldest.result);
        held_ -= oldest.held;
        jobs_.pop_front();
        ++taken_;
        --next_;
        lock.unlock();
        // The next job is now the oldest, and bytes came free.
        budgetCv_.notify_all();
        return result;
    }

  private:
    struct Slot {
        Job job;
        std::optional<Result> result;
        std::size_t held;
    };

    class Budget final : public ReadAheadBudget {
      public:
        Budget(ReadAhead& owner, std::size_t number) : owner_(owner), number_(number) {}
        void Hold(std::size_t bytes) override {
            std::unique_lock<std::mutex> lock(owner_.mutex_);
            owner_.budgetCv_.wait(lock, [&] {
                return owner_.stop_ || owner_.held_ + bytes <= owner_.limits_.bytes ||
                       number_ == owner_.taken_;
            });
            owner_.held_ += bytes;
            owner_.SlotOf(number_).held += bytes;
        }
        void Settle(std::size_t bytes) override {
            bool freed;
            {
                std::lock_guard<std::mutex> lock(owner_.mutex_);
                Slot& slot = owner_.SlotOf(number_);
                freed = bytes < slot.held;
                owner_.held_ = owner_.held_ - slot.held + bytes;
                slot.held = bytes;
            }
            if (freed) owner_.budgetCv_.notify_all();
        }

      private:
        ReadAhead& owner_;
        std::size_t number_; // counted over the whole run, from 0
    };

    Slot& SlotOf(std::size_t number) { return jobs_[number - taken_]; }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            workCv_.wait(lock, [&] { return stop_ || next_ < jobs_.size(); });
            if (stop_) return;
            const std::size_t number = taken_ + next_++;
            const Job job = jobs_[number - taken_].job;
            lock.unlock();
            Budget budget(*this, number);
            std::optional<Result> result;
            try {
                result.emplace(work_(job, budget));
            } catch (...) {
                result.emplace();
            }
            lock.lock();
            SlotOf(number).result = std::move(result);
            doneCv_.notify_one();
        }
    }

    const ReadAheadLimits limits_;
    const WorkFunction work_;
    std::mutex mutex_;
    std::condition_variable workCv_, doneCv_, budgetCv_;
    std::deque<Slot> jobs_; // handed in and not taken, oldest first
    std::size_t taken_ = 0; // jobs taken back so far
    std::size_t next_ = 0;  // index in jobs_ of the first one no worker has begun
    std::size_t held_ = 0;  // bytes held by the jobs in jobs_
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

} // namespace strovix
