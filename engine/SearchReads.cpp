// The search's reads on other threads.
#include "SearchReads.h"

#include <algorithm>
#include <sys/resource.h>
#include <system_error>
#include <utility>

#include "ReadAhead.h"
#include "ReplaceAll.h"
#include "Searcher.h"

namespace strovix {
namespace {

enum SlotState { Waiting, Reading, Read, Taken };

// Files read early are held whole by their worker while it searches them: kept small, so that
// the workers together hold little beside the run's own bound.
constexpr std::size_t MostBytesEarly = std::size_t(1) << 20;
// Names published to the workers at a time, so that the lister seldom meets them.
constexpr std::size_t PublishEvery = 64;
constexpr std::size_t ClaimAtOnce = 8;

} // namespace

SearchedFile ReadAndSearch(const FileAt& file, const Text& needle, MatchCase mc,
                           ReadAheadBudget* budget, std::size_t mostBytes) {
    SearchedFile done;
    try {
        FileReader reader(file);
        if (reader.Size() > mostBytes) return SearchedFile();
        if (budget) budget->Hold(reader.Size());
        done.stamp = reader.Stamp();
        done.hit = ContainsSearchCopy(reader.ReadAll(), needle, mc);
        if (budget) budget->Settle(0);
        done.ready = true;
        done.file = &file;
    } catch (...) {
        return SearchedFile();
    }
    return done;
}

EarlyReads::EarlyReads(const Text& directory, const Text& needle, unsigned threads, MatchCase mc)
    : folder_(FolderHandle::Open(AT_FDCWD, directory)), needle_(needle), matchCase_(mc),
      upperNeedle_(SearchCopy(needle, mc)) {
    // Each worker holds one descriptor while it reads: they take at most an eighth of the
    // limit, and none where that is too few to matter.
    struct rlimit open {};
    if (::getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur != RLIM_INFINITY)
        threads = static_cast<unsigned>(std::min<rlim_t>(threads, open.rlim_cur / 8));
    if (!folder_.Ok() || threads < 2) return;
    try {
        for (unsigned t = 0; t < threads; ++t)
            workers_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
        // The threads the system would give.
    }
}

EarlyReads::~EarlyReads() {
    Stop();
}

void EarlyReads::Add(const Text& name) {
    const std::size_t number = added_++;
    if (workers_.empty() || stop_ || number >= ChunkSize * MostChunks) return;
    try {
        if (number % ChunkSize == 0) chunks_[number / ChunkSize].reset(new Slot[ChunkSize]);
        At(number).file = FileAt{folder_.Fd(), name, Text()};
    } catch (const std::bad_alloc&) {
        // Names past here are read by the run in its turn.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        cv_.notify_all();
        return;
    }
    if ((number + 1) % PublishEvery == 0) Publish();
}

void EarlyReads::Publish() {
    std::lock_guard<std::mutex> lock(mutex_);
    published_ = std::min(added_, ChunkSize * MostChunks);
    if (idle_ > 0) cv_.notify_all();
}

void EarlyReads::Listed() {
    Publish();
    std::lock_guard<std::mutex> lock(mutex_);
    listed_ = true;
    cv_.notify_all();
}

void EarlyReads::SetPlaces(std::vector<std::size_t> places) {
    places_ = std::move(places);
}

void EarlyReads::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& w : workers_)
        w.join();
    workers_.clear();
}

std::optional<SearchedFile> EarlyReads::Take(std::size_t entry) {
    if (entry >= places_.size()) return std::nullopt;
    const std::size_t number = places_[entry];
    if (number >= added_ || number >= ChunkSize * MostChunks || !chunks_[number / ChunkSize])
        return std::nullopt;
    Slot& slot = At(number);
    int state = Read;
    if (slot.state.compare_exchange_strong(state, Taken, std::memory_order_acquire)) {
        return std::move(slot.read);
    }
    // Not read (or taken already): read in the run's own way. A name not begun is not begun later.
    state = Waiting;
    slot.state.compare_exchange_strong(state, Taken, std::memory_order_relaxed);
    return std::nullopt;
}

void EarlyReads::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stop_ && next_ >= published_ && !listed_) {
            ++idle_;
            cv_.wait(lock);
            --idle_;
        }
        if (stop_ || next_ >= published_) return;
        const std::size_t first = next_;
        const std::size_t count = std::min(ClaimAtOnce, published_ - next_);
        next_ += count;
        lock.unlock();
        for (std::size_t n = first; n < first + count; ++n) {
            Slot& slot = At(n);
            int state = Waiting;
            if (!slot.state.compare_exchange_strong(state, Reading, std::memory_order_relaxed))
                continue;
            slot.read = ReadAndSearch(slot.file, upperNeedle_, matchCase_, nullptr, MostBytesEarly);
            slot.state.store(Read, std::memory_order_release);
        }
        lock.lock();
    }
}

} // namespace strovix
