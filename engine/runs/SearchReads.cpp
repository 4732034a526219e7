// The search's reads on other threads.
#include "SearchReads.h"

#include <algorithm>
#include <utility>

#include "ListedRead.h"
#include "ReadAhead.h"
#include "ReplaceAll.h"
#include "ReplacePieces.h"
#include "Searcher.h"

namespace strovix {
namespace {

enum SlotState { Waiting, Reading, Read, Taken };

// Files read early are held whole by their worker while it searches them: kept small, so that
// the workers together hold little beside the run's own bound.
constexpr std::size_t MostBytesEarly = std::size_t(1) << 20;
// A walk's threads read each file whole, one at a time each, in place of the run's workers,
// which would read a tree's large files only after the walk, on the run's path: up to 16 MiB
// (/usr/share/doc holds an 8.4 MB page, which cost the run 10 ms after a walk of 35 ms), and
// those over 1 MiB only while the walk's reads hold less than the run's read-ahead may.
constexpr std::size_t MostBytesInWalk = std::size_t(16) << 20;

// What one file read in the walk holds of the walk's bytes, given back when it is done with.
class HeldBytes final : public ReadAheadBudget {
  public:
    explicit HeldBytes(std::atomic<std::size_t>& held) : held_(held) {}
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    ~HeldBytes() {
        if (mine_ != 0) held_.fetch_sub(mine_, std::memory_order_relaxed);
    }
    void Hold(std::size_t bytes) override {
        held_.fetch_add(bytes, std::memory_order_relaxed);
        mine_ += bytes;
    }
    void Settle(std::size_t bytes) override {
        held_.fetch_sub(mine_ - bytes, std::memory_order_relaxed);
        mine_ = bytes;
    }

  private:
    std::atomic<std::size_t>& held_;
    std::size_t mine_ = 0;
};
// A large file's pieces in the walk: they stay in the processor's cache while searched.
constexpr std::size_t PieceBytes = std::size_t(256) << 10;
// Names published to the workers at a time, so that the lister seldom meets them.
constexpr std::size_t PublishEvery = 64;
constexpr std::size_t ClaimAtOnce = 8;

} // namespace

bool SearchHolds(const Text& text, const Text& needle, MatchCase mc, const Matcher* matcher) {
    return matcher ? matcher->Found(text) : ContainsSearchCopy(text, needle, mc);
}

namespace {

// Reads the file as ReadAndSearch does and asks holds(text) of its text.
template <class Holds>
SearchedFile ReadAndDecide(const FileAt& file, ReadAheadBudget* budget, std::size_t mostBytes,
                           bool listedOrdinary, const Holds& holds, bool keepOpen = false) {
    SearchedFile done;
    try {
        FileReader reader(file, listedOrdinary);
        // Whether that is a failure is the run's to say, at the file's turn.
        if (reader.Size() > mostBytes || reader.NamedNothing()) return SearchedFile();
        if (budget) budget->Hold(reader.Size());
        done.stamp = reader.Stamp();
        done.hit = holds(reader.ReadAll());
        if (budget) budget->Settle(0);
        done.ready = true;
        done.file = &file;
        if (keepOpen && reader.OpenedByName() && done.stamp) {
            done.links = reader.Status().st_nlink;
            done.kept = reader.Release();
        }
    } catch (...) {
        return SearchedFile();
    }
    return done;
}

} // namespace

SearchedFile ReadAndSearch(const FileAt& file, const Text& needle, MatchCase mc,
                           ReadAheadBudget* budget, std::size_t mostBytes, bool listedOrdinary,
                           const Matcher* matcher, bool keepOpen) {
    return ReadAndDecide(
        file, budget, mostBytes, listedOrdinary,
        [&](const Text& text) { return SearchHolds(text, needle, mc, matcher); }, keepOpen);
}

EarlyReads::EarlyReads(const Text& directory, const Text& needle, unsigned threads, MatchCase mc,
                       std::shared_ptr<const Matcher> matcher)
    : EarlyReads(directory, needle, threads, mc, std::move(matcher), nullptr) {}

EarlyReads::EarlyReads(const Text& directory, const Text& needle, unsigned threads, MatchCase mc,
                       std::shared_ptr<const Matcher> matcher,
                       std::shared_ptr<const Replacement> sought)
    : folder_(FolderHandle::Open(directory)), needle_(needle), matchCase_(mc),
      upperNeedle_(SearchCopy(needle, mc)), matcher_(std::move(matcher)),
      sought_(std::move(sought)) {
    // Each worker holds one descriptor while it reads: they take at most half of what the
    // run's workers may hold, and none where that is too few to matter.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, DescriptorsForWorkers() / 2));
    if (!folder_.Ok() || threads < 2) return;
    workers_.Start(
        threads, [this] { return next_ < published_ || listed_; },
        [this](std::unique_lock<std::mutex>& lock) { return Serve(lock); }, DescriptorTable::Own);
}

EarlyReads::EarlyReads(const Text& needle, MatchCase mc, std::shared_ptr<const Matcher> matcher)
    : EarlyReads(needle, mc, std::move(matcher), nullptr) {}

EarlyReads::EarlyReads(const Text& needle, MatchCase mc, std::shared_ptr<const Matcher> matcher,
                       std::shared_ptr<const Replacement> sought)
    : needle_(needle), matchCase_(mc), upperNeedle_(SearchCopy(needle, mc)),
      matcher_(std::move(matcher)), sought_(std::move(sought)), walk_(true),
      walkBytes_(RunReadAheadLimits().bytes),
      walked_(new std::atomic<std::atomic<std::uint8_t>*>[MostWalkChunks]()) {}

EarlyReads::EarlyReads(const Text& directory, std::shared_ptr<const Replacement> sought,
                       unsigned threads)
    : EarlyReads(directory, Text(), threads, MatchCase::Ignore, nullptr, std::move(sought)) {}

EarlyReads::EarlyReads(std::shared_ptr<const Replacement> sought)
    : EarlyReads(Text(), MatchCase::Ignore, nullptr, std::move(sought)) {}

bool EarlyReads::HoldsSought(const Text& text) const {
    return sought_ ? ReplacementOccurs(text, *sought_)
                   : SearchHolds(text, upperNeedle_, matchCase_, matcher_.get());
}

EarlyReads::~EarlyReads() {
    Stop();
    if (walked_)
        for (std::size_t k = 0; k < MostWalkChunks; ++k)
            delete[] walked_[k].load(std::memory_order_relaxed);
}

std::atomic<std::uint8_t>* EarlyReads::WalkResults(std::size_t number) {
    const std::size_t chunk = number / WalkChunk;
    if (chunk >= MostWalkChunks) return nullptr;
    std::atomic<std::uint8_t>* results = walked_[chunk].load(std::memory_order_acquire);
    if (!results) {
        // The first thread to need the chunk makes it; one that loses the race drops its own.
        auto* made = new (std::nothrow) std::atomic<std::uint8_t>[WalkChunk]();
        if (!made) return nullptr;
        if (walked_[chunk].compare_exchange_strong(results, made, std::memory_order_acq_rel))
            results = made;
        else
            delete[] made;
    }
    return results + number % WalkChunk;
}

std::size_t EarlyReads::Walked(const ListedFiles& files) {
    std::size_t bytes = 0;
    for (std::size_t k = files.from; k < files.to; ++k) {
        std::atomic<std::uint8_t>* const result = WalkResults(files.first + (k - files.from));
        // Without room for its result the run reads the file at its turn.
        if (!result) return bytes;
        // Only what messages show is left out: a file that fails here is read again by the
        // run, which reports it by its path.
        const auto mostBytes = [this] {
            const std::size_t held = walkHeld_.load(std::memory_order_relaxed);
            const std::size_t room = held < walkBytes_ ? walkBytes_ - held : 0;
            return std::max(MostBytesEarly, std::min(MostBytesInWalk, room));
        };
        HeldBytes budget(walkHeld_);
        if (files.writers == FolderWriters::OnlyOurs) {
            // Nothing can take the listed file's place: read the quick way, a small file in the
            // thread's own buffer, which the bound on what the reads hold needs not count.
            ListedFile file(ThreadDescriptor(files.folder), files.names.Name(k));
            if (!file.Ordinary()) continue;
            const Text* text = nullptr;
            Text large;
            if (file.Size() < ThreadBufferBytes) {
                text = file.Read();
            } else if (!matcher_ && !sought_ && CanReplaceInPieces()) {
                // Piece by piece through the thread's buffer, as rg reads: a text as large as the
                // file would cost fresh pages, and the bound on what the reads hold, for nothing.
                bytes += file.Size();
                const bool holds = ContainsInPieces(
                    [&file](char* into, std::size_t n) { return file.ReadSome(into, n); },
                    upperNeedle_, matchCase_, ListedFile::ThreadBuffer(), PieceBytes);
                if (file.ReadAsLooked())
                    result->store(holds ? Holds : HoldsNot, std::memory_order_relaxed);
                continue;
            } else if (file.Size() <= mostBytes()) {
                budget.Hold(file.Size());
                large = spare_.Take(file.Size() + 1);
                if (file.Read(large)) text = &large;
            }
            if (text) bytes += text->size();
            try {
                if (text)
                    result->store(HoldsSought(*text) ? Holds : HoldsNot, std::memory_order_relaxed);
            } catch (...) {
                // A pattern that needs too much work here: the run says so at the file's turn.
            }
            spare_.GiveBack(std::move(large));
            continue;
        }
        const SearchedFile read = ReadAndDecide(
            FileAt{files.folder, Text(files.names[k]), Text(), files.writers}, &budget, mostBytes(),
            true, [this](const Text& text) { return HoldsSought(text); });
        if (read.ready) result->store(read.hit ? Holds : HoldsNot, std::memory_order_relaxed);
        if (read.stamp) bytes += static_cast<std::size_t>(read.stamp->size);
    }
    return bytes;
}

std::optional<SearchedFile> EarlyReads::FromWalk(std::size_t entry) const {
    if (entry >= places_.size() || places_[entry] == NotListed) return std::nullopt;
    const std::size_t number = places_[entry];
    if (number / WalkChunk >= MostWalkChunks) return std::nullopt;
    // The walk is over: its threads' stores came before it returned.
    const std::atomic<std::uint8_t>* const results =
        walked_[number / WalkChunk].load(std::memory_order_acquire);
    const std::uint8_t result =
        results ? results[number % WalkChunk].load(std::memory_order_relaxed) : NotRead;
    if (result == NotRead) return std::nullopt;
    SearchedFile read;
    read.ready = true;
    read.hit = result == Holds;
    return read;
}

void EarlyReads::Add(const Text& name) {
    const std::size_t number = added_++;
    if (workers_.Count() == 0 || number >= ChunkSize * MostChunks) return;
    try {
        if (number % ChunkSize == 0) chunks_[number / ChunkSize].reset(new Slot[ChunkSize]);
        At(number).file = FileAt{folder_.Shared(), name, Text(), folder_.Writers()};
    } catch (const std::bad_alloc&) {
        // Names past here are read by the run in its turn.
        workers_.Stop();
        return;
    }
    if ((number + 1) % PublishEvery == 0) Publish();
}

void EarlyReads::Publish() {
    std::lock_guard<std::mutex> lock(workers_.Mutex());
    published_ = std::min(added_, ChunkSize * MostChunks);
    workers_.WakeAll();
}

void EarlyReads::Listed() {
    std::lock_guard<std::mutex> lock(workers_.Mutex());
    published_ = std::min(added_, ChunkSize * MostChunks);
    listed_ = true;
    workers_.WakeAll();
}

void EarlyReads::SetPlaces(std::vector<std::size_t> places) {
    places_ = std::move(places);
}

void EarlyReads::Stop() {
    workers_.Stop();
}

void EarlyReads::LetGoOfFolder() {
    Stop();
    folder_ = FolderHandle();
}

EarlyReads::Slot* EarlyReads::SlotOf(std::size_t entry) {
    if (entry >= places_.size()) return nullptr;
    const std::size_t number = places_[entry];
    if (number >= added_ || number >= ChunkSize * MostChunks || !chunks_[number / ChunkSize])
        return nullptr;
    return &At(number);
}

std::optional<SearchedFile> EarlyReads::Take(std::size_t entry) {
    // Each entry is taken once, at its turn.
    if (walk_) return FromWalk(entry);
    Slot* const found = SlotOf(entry);
    if (!found) return std::nullopt;
    Slot& slot = *found;
    int state = Read;
    // Kept in the slot as well, for FoundNothing.
    if (slot.state.compare_exchange_strong(state, Taken, std::memory_order_acquire))
        return slot.read;
    // Not read (or taken already): read in the run's own way. A name not begun is not begun later.
    state = Waiting;
    slot.state.compare_exchange_strong(state, Taken, std::memory_order_relaxed);
    return std::nullopt;
}

std::optional<SearchedFile> EarlyReads::Await(std::size_t entry) {
    if (walk_) return FromWalk(entry);
    // Stopped workers begin no more names: what they left is for the run.
    if (workers_.Count() == 0 || !listed_) return Take(entry);
    Slot* const found = SlotOf(entry);
    if (!found) return std::nullopt;
    // Every name added is published once listed, and a worker takes each published name.
    Slot& slot = *found;
    for (;;) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state == Taken) return std::nullopt;
        if (state == Read) {
            slot.state.store(Taken, std::memory_order_relaxed);
            return slot.read;
        }
        slot.state.wait(state, std::memory_order_acquire);
    }
}

bool EarlyReads::FoundNothing(std::size_t entry) {
    if (walk_) {
        const std::optional<SearchedFile> read = FromWalk(entry);
        return read && !read->hit;
    }
    Slot* const found = SlotOf(entry);
    if (!found) return false;
    // Once taken, the slot keeps what was read, or nothing where it was taken unread.
    if (found->state.load(std::memory_order_acquire) != Taken) Await(entry);
    // A file still being read (workers stopped or not yet listed) is the run's.
    if (found->state.load(std::memory_order_acquire) != Taken) return false;
    return found->read.ready && !found->read.hit;
}

bool EarlyReads::Serve(std::unique_lock<std::mutex>& lock) {
    // Listed, and every name taken: this worker is done.
    if (next_ >= published_) return false;
    const std::size_t first = next_;
    const std::size_t count = std::min(ClaimAtOnce, published_ - next_);
    next_ += count;
    lock.unlock();
    for (std::size_t n = first; n < first + count; ++n) {
        Slot& slot = At(n);
        int state = Waiting;
        if (!slot.state.compare_exchange_strong(state, Reading, std::memory_order_relaxed))
            continue;
        // Every name the lister adds is of an ordinary file (a link to one, looked at already).
        slot.read = ReadAndDecide(slot.file, nullptr, MostBytesEarly, true,
                                  [this](const Text& text) { return HoldsSought(text); });
        slot.state.store(Read, std::memory_order_release);
        // A system call only where the run's thread waits for this file.
        slot.state.notify_all();
    }
    lock.lock();
    return true;
}

} // namespace strovix
