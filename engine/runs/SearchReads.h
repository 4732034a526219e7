// The search's reads on other threads: what a worker learns of a file, and the files of a folder
// read while their list is still being made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "FileRoutines.h"
#include "FolderHandle.h"
#include "Folders.h"
#include "ListedRead.h"
#include "Matcher.h"
#include "ReplaceAll.h"
#include "Replacement.h"
#include "Text.h"
#include "Workers.h"

namespace strovix {

class ReadAheadBudget;

// Whether a file a worker read holds the needle it was given. Not ready where it could not be
// read: the run's thread then reads it itself and meets any failure there. The text stays
// with the worker: only a needle that changed during the run needs it again.
struct SearchedFile {
    bool ready = false;
    std::optional<FileStamp> stamp; // none where the file read as no bytes
    bool hit = false;
    const FileAt* file = nullptr;
    // A worker's check: the file was still the one read when the run was at `checkedIn`.
    bool same = false;
    std::uint64_t checkedIn = 0;
    // Where the worker kept the file open for its check (by its own name in its folder, no
    // link between): the descriptor, in the worker's table, and the link count as read. The
    // check then looked at the descriptor (`byDescriptor`): that the name still names it is
    // the folder's watch's to prove, by a read of its queue begun after `drainsSeen`.
    int kept = -1;
    nlink_t links = 0;
    bool byDescriptor = false;
    std::uint64_t drainsSeen = 0;
};

// Reads the file (through the byte bound where one is given) and searches it; a file larger
// than mostBytes is left unread. `listedOrdinary` as for FileReader.
// `needle` is the SearchCopy of the text sought under mc; a matcher, where given, is asked in
// its place. With `keepOpen`, a file opened by its own name stays open (`kept`), for the
// caller to close.
SearchedFile ReadAndSearch(const FileAt& file, const Text& needle, MatchCase mc,
                           ReadAheadBudget* budget, std::size_t mostBytes,
                           bool listedOrdinary = false, const Matcher* matcher = nullptr,
                           bool keepOpen = false);

// Whether the text holds what the search looks for: the needle (its SearchCopy under mc), or
// what the matcher finds where there is one (which may raise TooMuchWork).
bool SearchHolds(const Text& text, const Text& needle, MatchCase mc, const Matcher* matcher);

// The files of one folder read and searched on threads of their own in the order the folder
// lists them, while the list is still being read and sorted; the search then takes each
// result by the entry's place in the sorted list, checks it as it checks any file read ahead,
// and reads the rest itself. Add, Listed, SetPlaces and Stop belong to one thread.
// For a content run they seek what its replacement would replace: a file with none of it is
// left as it was read (FoundNothing), the rest go to the run.
class EarlyReads {
  public:
    static constexpr std::size_t NotListed = static_cast<std::size_t>(-1);

    // Up to threads workers, fewer under a low limit of open descriptors.
    EarlyReads(const Text& directory, const Text& needle, unsigned threads,
               MatchCase mc = MatchCase::Ignore, std::shared_ptr<const Matcher> matcher = nullptr);
    // For a walk of a tree, which reads each folder's files on its own threads as it lists
    // them (Walked); no workers of its own. Each file's result is one byte.
    EarlyReads(const Text& needle, MatchCase mc, std::shared_ptr<const Matcher> matcher);
    // The same two for a content run, seeking what the replacement would replace.
    EarlyReads(const Text& directory, std::shared_ptr<const Replacement> sought, unsigned threads);
    explicit EarlyReads(std::shared_ptr<const Replacement> sought);
    EarlyReads(const EarlyReads&) = delete;
    EarlyReads& operator=(const EarlyReads&) = delete;
    ~EarlyReads();

    // The next name of the folder, as listed (an ordinary file, or a link to one, when it was
    // listed): names are numbered from 0 in this order.
    void Add(const Text& name);
    // No names follow.
    void Listed();
    // For each entry of the sorted list, the number of its name (NotListed for none).
    void SetPlaces(std::vector<std::size_t> places);
    // No more files are begun; those under way are finished. Waits for the workers.
    void Stop();
    // Stops, and closes the folder the workers read from, which a run that has taken every
    // result it wants needs no more (a descriptor less under a low limit); the results stay.
    void LetGoOfFolder();
    // A walk's stretch of a folder's files, read and searched here (on the walk's thread, any
    // of them, several at once), each kept by its number; the list's entries name their
    // files' numbers by SetPlaces. Gives the bytes read.
    std::size_t Walked(const ListedFiles& files);

    const Text& Needle() const { return needle_; }
    MatchCase Case() const { return matchCase_; }
    const Matcher* SearchMatcher() const { return matcher_.get(); }
    // The content run's replacement that the reads seek; none for a search.
    const Replacement* Sought() const { return sought_.get(); }
    // The early read of the list's entry, where there is one; then no one else takes it. Safe
    // on any thread once SetPlaces was called.
    std::optional<SearchedFile> Take(std::size_t entry);
    // As Take, but where the workers will still read the entry's file, or are reading it, waits
    // for them. The run's thread's, once SetPlaces was called.
    std::optional<SearchedFile> Await(std::size_t entry);
    // Whether the entry's file was read early and holds nothing sought; where the workers will
    // still read it, waits for them. Asked again, it answers the same. The run's thread's,
    // once SetPlaces was called; then no one else takes the entry.
    bool FoundNothing(std::size_t entry);

  private:
    EarlyReads(const Text& directory, const Text& needle, unsigned threads, MatchCase mc,
               std::shared_ptr<const Matcher> matcher, std::shared_ptr<const Replacement> sought);
    EarlyReads(const Text& needle, MatchCase mc, std::shared_ptr<const Matcher> matcher,
               std::shared_ptr<const Replacement> sought);
    struct Slot {
        FileAt file;
        SearchedFile read;
        std::atomic<int> state{0}; // Waiting, Reading, Read, Taken
    };
    static constexpr std::size_t ChunkSize = 4096, MostChunks = 256;
    Slot& At(std::size_t number) { return chunks_[number / ChunkSize][number % ChunkSize]; }
    // The walk's results by number: NotRead, or whether the file held the needle.
    static constexpr std::uint8_t NotRead = 0, Holds = 1, HoldsNot = 2;
    static constexpr std::size_t WalkChunk = std::size_t(1) << 16, MostWalkChunks = 1 << 14;
    std::atomic<std::uint8_t>* WalkResults(std::size_t number);
    std::optional<SearchedFile> FromWalk(std::size_t entry) const;
    // Whether the text holds what is sought.
    bool HoldsSought(const Text& text) const;
    // The slot of the list's entry, where its name has one.
    Slot* SlotOf(std::size_t entry);
    void Publish();
    bool Serve(std::unique_lock<std::mutex>& lock);

    FolderHandle folder_;
    const Text needle_;
    const MatchCase matchCase_;
    const Text upperNeedle_; // its SearchCopy
    const std::shared_ptr<const Matcher> matcher_;
    const std::shared_ptr<const Replacement> sought_;
    std::unique_ptr<Slot[]> chunks_[MostChunks];
    const bool walk_ = false;
    const std::size_t walkBytes_ = 0;      // what the walk's reads may hold together
    std::atomic<std::size_t> walkHeld_{0}; // what they hold
    std::unique_ptr<std::atomic<std::atomic<std::uint8_t>*>[]> walked_; // by number / WalkChunk
    SpareTexts spare_{walkBytes_ / 4}; // the texts of the walk's large files, for the next
    std::size_t added_ = 0;            // names added (the lister's own)
    std::vector<std::size_t> places_;

    // Under the workers' mutex.
    std::size_t published_ = 0; // names the workers may take
    std::size_t next_ = 0;      // the first name no worker has taken
    bool listed_ = false;

    // Last: its threads stop before anything they touch goes.
    WorkerThreads workers_;
};

} // namespace strovix
