// Folders without a window: folder reading, the walk of a tree, drives, sort keys.
#include "Folders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"
#include "Cores.h"
#include "FileCalls.h"
#include "FileError.h"
#include "FolderHandle.h"
#include "IgnoreStack.h"
#include "LinkRule.h"
#include "Masks.h"
#include "ReadAhead.h"
#include "Workers.h"

namespace strovix {
namespace {

// A folder handle that closes itself.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

enum class EntryKind { File, Folder, Other };

// A link is looked at (a stat: nothing is opened) only where links are listed.
template <class Entry> EntryKind KindOf(int dir, const Entry* e, ListedLinks links) {
    if (e->d_type == DT_REG) return EntryKind::File;
    if (e->d_type == DT_DIR) return EntryKind::Folder;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return EntryKind::Other;
    struct stat st {};
    const int flags = links == ListedLinks::Follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(dir, e->d_name, &st, flags) != 0) return EntryKind::Other;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

// A folder opened for reading its entries: from its parent's descriptor without following a
// link unless the rule allows it, or by the path the user named under the rule.
DirHandle OpenListing(int folder, int& error) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        error = errno;
        if (fd >= 0) ::close(fd);
    }
    return DirHandle(dir);
}

// Reads the visible entries of one kind, those that the pattern matches where one is given.
void ReadEntries(DIR* dir, EntryKind wanted, ListedLinks links, std::vector<Text>& names,
                 MaskPattern* pattern = nullptr,
                 const std::function<void(const Text&)>* listed = nullptr) {
    // Room for as many files as the folder's size suggests (ext4 takes some 35 bytes for each
    // name), so that a large folder's list is not copied at each doubling. A folder that once
    // held far more keeps its size: the guess is capped, and it is only a guess, so memory
    // refused for it is no failure.
    struct stat st {};
    if (wanted == EntryKind::File && ::fstat(::dirfd(dir), &st) == 0 && st.st_size > 0) {
        try {
            names.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) / 32,
                                                std::size_t(1) << 20));
        } catch (const std::bad_alloc&) {
        }
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // The name first: it is cheaper than the look at a link's target, and a name that is
        // not kept costs no string.
        if (pattern && !pattern->Matches(e->d_name)) continue;
        if (KindOf(::dirfd(dir), e, links) != wanted) continue;
        names.emplace_back(e->d_name);
        if (listed) (*listed)(names.back());
    }
}

// The names of the files of an open listing that the mask's pieces match, piece by piece.
std::vector<Text> MatchedFileNames(DIR* dir, const Text& mask, ListedLinks links,
                                   const std::function<void(const Text&)>* sink) {
    const std::vector<Text> pieces = SplitMask(mask);
    std::vector<Text> all;
    // The common mask of one piece keeps each name at most once, so the names are matched as
    // they are read.
    std::optional<MaskPattern> only;
    if (pieces.size() == 1) only.emplace(pieces.front());
    ReadEntries(dir, EntryKind::File, links, all, only ? &*only : nullptr, only ? sink : nullptr);
    if (only) return all;
    std::vector<Text> names;
    for (const Text& piece : pieces) {
        MaskPattern pattern(piece);
        for (const Text& name : all) {
            if (!pattern.Matches(name)) continue;
            names.push_back(name);
            if (sink) (*sink)(names.back());
        }
    }
    return names;
}

// Undoes the octal escapes of /proc/self/mounts ("\040" for a blank).
Text Unescape(const std::string& field) {
    Text out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* d = field.c_str() + i + 1;
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' &&
                d[2] <= '7') {
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool IsDriveType(const std::string& source, const std::string& type) {
    static const char* const network[] = {"nfs", "nfs4", "cifs",      "smb3",  "smbfs", "9p",
                                          "afs", "ceph", "glusterfs", "davfs", "sshfs"};
    if (source.rfind("/dev/", 0) == 0) return true;
    if (type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0) return true;
    return std::find(std::begin(network), std::end(network), type) != std::end(network);
}

// A text of a list being sorted: its key (upper-cased, ended by a zero for strcoll) and where
// the text stands. Sixteen bytes move far cheaper than a pair of strings.
struct Keyed {
    const char* key;
    std::size_t index;
};

// The sort of 200,000 names took 0.023 s on 8 threads, 0.020 on 12 and 0.021 on 15: past 12
// the threads' start and the merges eat what the smaller chunks gain.
constexpr unsigned MostSortThreads = 12;

// The threads of one sort, kept for all its rounds.
using SortThreads = WorkQueue<std::function<void()>>;

// Calls work(0) .. work(count - 1), task 0 on this thread and each other on a helper of its
// own where one is free (there are as many as the sort has chunks), the rest on this thread too
// (a low limit of processes, no memory), and returns when all are done.
template <typename Work>
void InParallel(SortThreads& helpers, std::size_t count, const Work& work) {
    std::size_t k = 1;
    while (k < count && helpers.Hand([&work, k] { work(k); }))
        ++k;
    work(0);
    for (; k < count; ++k)
        work(k);
    helpers.Drain();
}

// How many of the first d items of merging a (m items) with b (nb items) come from a, with a's
// items first among equals as std::merge takes them.
template <typename Less>
std::size_t MergeSplit(const Keyed* a, std::size_t m, const Keyed* b, std::size_t nb, std::size_t d,
                       const Less& less) {
    std::size_t lo = d > nb ? d - nb : 0, hi = std::min(d, m);
    while (lo < hi) {
        const std::size_t i = lo + (hi - lo) / 2;
        if (less(b[d - i - 1], a[i]))
            hi = i;
        else
            lo = i + 1;
    }
    return lo;
}

} // namespace

std::vector<Text> ReadFileNames(const Text& folder, const Text& mask) {
    return ReadFileNames(folder, mask, {});
}

std::vector<Text> ReadFileNames(const Text& folder, const Text& mask,
                                const std::function<void(const Text&)>& listed, ListedLinks links) {
    const FolderHandle handle = FolderHandle::Open(folder);
    int error = handle.Error();
    DirHandle dir = handle.Ok() ? OpenListing(handle.Fd().value, error) : nullptr;
    if (!dir) RaiseFileError("read folder", folder, error);
    return MatchedFileNames(dir.get(), mask, links, listed ? &listed : nullptr);
}

std::vector<Text> ReadFileList(const Text& folder, const Text& mask) {
    std::vector<Text> names = ReadFileNames(folder, mask);
    SortAsList(names);
    return names;
}

std::size_t SortedPlace(const std::vector<Text>& sorted, const Text& text) {
    const std::string key = SortKey(text);
    const auto at = std::upper_bound(sorted.begin(), sorted.end(), key,
                                     [](const std::string& k, const Text& item) {
                                         return CompareSortKeys(k, SortKey(item)) < 0;
                                     });
    return static_cast<std::size_t>(at - sorted.begin());
}

std::vector<Text> ReadSubfolderNames(const Text& folder) {
    std::vector<Text> names;
    const FolderHandle handle = FolderHandle::Open(folder);
    int error = 0;
    if (DirHandle dir = handle.Ok() ? OpenListing(handle.Fd().value, error) : nullptr)
        ReadEntries(dir.get(), EntryKind::Folder, ListedLinks::Follow, names);
    SortAsList(names);
    return names;
}

namespace {

Text JoinPath(const Text& folder, const Text& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A folder's listing kept open for the tasks that still need its descriptor: its subfolders'
// opens and its files' reads. The last of them to end closes it.
struct OpenFolder {
    int fd;
    FolderWriters writers;
    explicit OpenFolder(int d, FolderWriters w) : fd(d), writers(w) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { ::close(fd); }
    int Fd() const { return fd; }
};

// An open folder's entries straight from getdents64, where opendir would look at the folder
// twice more (fstat, fcntl) before its first read of them.
class Entries {
  public:
    explicit Entries(int fd) : fd_(fd) {}
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    // The next entry; none at the end (or where the folder cannot be read on).
    const dirent64* Next() {
        if (at_ >= size_) {
            const ssize_t n = ::getdents64(fd_, buffer_, sizeof buffer_);
            if (n <= 0) return nullptr;
            size_ = static_cast<std::size_t>(n);
            at_ = 0;
        }
        const auto* e = reinterpret_cast<const dirent64*>(buffer_ + at_);
        at_ += e->d_reclen;
        return e;
    }

  private:
    const int fd_;
    std::size_t at_ = 0, size_ = 0;
    alignas(dirent64) char buffer_[32768];
};
using SharedFolder = std::shared_ptr<OpenFolder>;

// What the walk has to say of a folder, in the order it met it: a failure, or an ignore
// file's trouble, which is said once however many folders meet it.
struct WalkTrouble {
    std::optional<FileError> error;
    Text once;
};

// One folder of the tree as the walk lists it. Only the task that lists it writes it; it is
// read once every task is done.
struct WalkNode {
    WalkNode* parent = nullptr;
    Text name; // in its parent; empty at the start
    Text path; // as shown
    dev_t dev = 0;
    ino_t ino = 0;
    PackedNames files;                                 // kept, sorted as the lists sort
    std::size_t first = 0;                             // the number of files[0]
    std::vector<std::unique_ptr<WalkNode>> subfolders; // kept, sorted
    std::vector<WalkTrouble> troubles;
};

// A step of the walk: a folder to open (from its parent's descriptor) and list, or a stretch
// of a listed folder's files to hand to the reads.
struct WalkTask {
    WalkNode* node;
    SharedFolder folder; // the parent's for a listing, the folder's own for reads
    IgnoreFramePtr frame;
    std::size_t from = 0, to = 0;
    bool reads = false;
};

// Files handed to the reads at a time: small enough that a large folder's files are read on
// every core, large enough that handing them over costs little.
constexpr std::size_t ReadChunk = 64;
// A folder of fewer files is still split among the threads, down to this many files a task:
// the Linux tree's folders of large generated headers (20 to 30 files, 124 MB in one) were
// each read on one thread while the others had nothing left to do.
constexpr std::size_t LeastReadChunk = 4;
// The files read before the walk decides whether they are large.
constexpr std::size_t GrowAfterFiles = 64;

FolderWriters WritersOf(const struct stat& st) {
    const bool ours = st.st_uid == 0 || st.st_uid == ::geteuid();
    return ours && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 ? FolderWriters::OnlyOurs
                                                           : FolderWriters::OthersToo;
}

// The walk of one tree on several threads, which share one stack of tasks: a thread that lists
// a folder pushes its subfolders (the first on top) and its files' reads (on top of them), and
// each thread takes the top task, so the threads go down the tree roughly in its order and hold
// few folders open. Each folder is opened from its parent's descriptor, which stays open until
// its last subfolder is opened, and listed once. The tree is put in the list's order (each
// folder's files, then its subfolders, each alike) only when all is listed, so the order is the
// one-thread walk's whatever thread listed what.
class ParallelWalk {
  public:
    ParallelWalk(const WalkOptions& options, IgnoreStack* ignore, std::size_t numberFrom)
        : options_(options), ignore_(ignore), number_(numberFrom),
          links_(options.follow == FollowLinks::Yes ? ListedLinks::Follow : ListedLinks::Skip),
          pieces_(SplitMask(options.mask)) {
        if (pieces_.size() == 1) only_.emplace(pieces_.front());
    }

    // Walks the tree whose top is open as fd (owned) and shown as path, on `threads`, or on
    // `largeThreads` once the files read turn out large.
    std::unique_ptr<WalkNode> Run(int fd, const Text& path, unsigned threads,
                                  unsigned largeThreads) {
        threads_.store(threads, std::memory_order_relaxed);
        auto root = std::make_unique<WalkNode>();
        root->path = path;
        start_ = fd;
        stack_.push_back(WalkTask{root.get(), nullptr, nullptr});
        pending_ = 1;
        const auto ready = [this] { return !stack_.empty() || pending_ == 0; };
        const auto step = [this](std::unique_lock<std::mutex>& lock) { return Step(lock); };
        if (threads > 1) workers_.Start(threads - 1, ready, step);
        {
            std::unique_lock<std::mutex> lock(workers_.Mutex());
            while (pending_ > 0) {
                if (grow_ && largeThreads > threads) {
                    // Started here, without the lock, which is the workers' own.
                    lock.unlock();
                    workers_.Start(largeThreads - threads, ready, step);
                    lock.lock();
                    threads = largeThreads;
                    threads_.store(threads, std::memory_order_relaxed);
                    continue;
                }
                if (stack_.empty()) {
                    done_.wait(lock);
                    continue;
                }
                Step(lock);
            }
        }
        workers_.Stop();
        return root;
    }

    // Once Run is over: the files kept, and their names' bytes.
    std::size_t Files() const { return number_ - options_.numberFrom; }
    std::size_t Bytes() const { return bytes_; }

  private:
    // Under the lock: takes the top task and does it; false where there is none.
    bool Step(std::unique_lock<std::mutex>& lock) {
        if (stack_.empty()) return false;
        WalkTask task = std::move(stack_.back());
        stack_.pop_back();
        lock.unlock();
        std::vector<WalkTask> more;
        std::size_t bytes = 0;
        try {
            if (task.reads)
                bytes = Read(task);
            else
                List(task, more);
        } catch (const std::exception&) {
            // No memory (or a folder of names past 4 GiB): what a listing would have found is
            // reported, not lost in silence; files not read are read by the run at their turn.
            more.clear();
            if (!task.reads) NoMemory(*task.node);
        }
        {
            // Let go of outside the lock: the last hold of a folder closes it.
            WalkTask done = std::move(task);
        }
        lock.lock();
        try {
            stack_.reserve(stack_.size() + more.size());
        } catch (const std::bad_alloc&) {
            // No room to hand them on: each is reported where memory allows, and the files
            // not read are read by the run at their turn.
            for (WalkTask& left : more)
                if (!left.reads) NoMemory(*left.node);
            more.clear();
        }
        // In the room reserved: moving the tasks in cannot fail.
        for (auto k = more.rbegin(); k != more.rend(); ++k)
            stack_.push_back(std::move(*k));
        if (task.reads) {
            filesRead_ += task.to - task.from;
            bytesRead_ += bytes;
            if (!grow_ && filesRead_ >= GrowAfterFiles &&
                bytesRead_ >= LargeReadBytes * filesRead_) {
                grow_ = true;
                done_.notify_one();
            }
        }
        pending_ += more.size();
        if (--pending_ == 0) {
            workers_.WakeAll();
            done_.notify_all();
        } else if (!more.empty()) {
            for (std::size_t k = 0; k < more.size() && k < threads_; ++k)
                workers_.WakeOne();
            done_.notify_one(); // the walk's own thread, where it waits
        }
        return true;
    }

    std::size_t Read(const WalkTask& task) {
        const WalkNode& node = *task.node;
        return options_.read(ListedFiles{ProcessFd{task.folder->Fd()}, task.folder->writers,
                                         node.path, node.files, task.from, task.to,
                                         node.first + task.from});
    }

    // A folder the walk had no memory to list or hand on; said where memory allows.
    static void NoMemory(WalkNode& node) noexcept {
        try {
            node.troubles.push_back(
                {FileError("read folder", node.path, Text(), ENOMEM, ErrorText(ENOMEM)), Text()});
        } catch (const std::exception&) {
        }
    }

    void Complain(WalkNode& node, const Text& path, int code, const std::string& reason = {}) {
        node.troubles.push_back({FileError("read folder", path, Text(), code,
                                           reason.empty() ? ErrorText(code) : reason),
                                 Text()});
    }

    // Opens the task's folder: the start as given, else from its parent's descriptor, never
    // through a link unless links are followed, and then under the rule. -1 where it is left
    // out (said, where that is a failure).
    int Open(const WalkTask& task) {
        WalkNode& node = *task.node;
        if (!task.folder) return start_;
        const int parent = task.folder->Fd();
        int fd = ::openat(parent, node.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // A link: skipped as when it was listed, unless followed; then the rule decides.
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            if (options_.follow != FollowLinks::Yes) return -1;
            struct stat st;
            Fd reached(ReachAt(ThreadFd{parent}, node.name, LastLink::Follow, st));
            if (reached.Get() < 0) {
                Complain(node, node.path, errno);
                return -1;
            }
            if (!S_ISDIR(st.st_mode)) return -1;
            fd = OpenReached(reached.Get(), ThreadFd{parent}, node.name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NONBLOCK);
        }
        if (fd < 0 && errno != ENOENT) Complain(node, node.path, errno);
        return fd;
    }

    // Opens and lists the task's folder; what it leaves to do goes to `more`, in the order it
    // is best done.
    void List(const WalkTask& task, std::vector<WalkTask>& more) {
        WalkNode& node = *task.node;
        const int fd = Open(task);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            return Complain(node, node.path, error);
        }
        const SharedFolder folder = std::make_shared<OpenFolder>(fd, WritersOf(st));
        node.dev = st.st_dev;
        node.ino = st.st_ino;
        for (const WalkNode* up = node.parent; up; up = up->parent)
            if (up->dev == st.st_dev && up->ino == st.st_ino)
                return Complain(node, node.path, ELOOP, "File system loop");

        // One listing gives the files, the subfolders and the ignore files that decide
        // which of both are kept.
        std::vector<Text> files, subfolders;
        IgnoreFilesSeen seen;
        Entries entries(fd);
        while (const dirent64* e = entries.Next()) {
            const char* name = e->d_name;
            if (name[0] == '.') {
                if (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')) continue;
                seen.Note(name);
                if (!options_.recursive || !options_.hidden) continue;
                if (KindOf(fd, e, links_) == EntryKind::Folder) subfolders.emplace_back(name);
                continue;
            }
            // The mask first: a name it refuses costs no look at a link's target.
            if (only_ && !only_->Matches(name)) {
                if (options_.recursive &&
                    (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
                    KindOf(fd, e, links_) == EntryKind::Folder)
                    subfolders.emplace_back(name);
                continue;
            }
            const EntryKind kind = KindOf(fd, e, links_);
            if (kind == EntryKind::File)
                files.emplace_back(name);
            else if (kind == EntryKind::Folder && options_.recursive)
                subfolders.emplace_back(name);
        }
        if (!only_) files = ByPieces(files);

        IgnoreFramePtr frame;
        if (ignore_) {
            std::vector<Text> said;
            frame = task.folder ? ignore_->Enter(task.frame, fd, node.name, node.path, seen, said)
                                : ignore_->Start(fd, node.path, said);
            for (Text& message : said)
                node.troubles.push_back({std::nullopt, std::move(message)});
            Text probe;
            std::erase_if(subfolders, [&](const Text& name) {
                return IgnoreStack::Ignored(*frame, name, EntryType::Folder, probe);
            });
            std::erase_if(files, [&](const Text& name) {
                return IgnoreStack::Ignored(*frame, name, EntryType::File, probe);
            });
        }
        SortAsList(files, sortThreads_);
        SortAsList(subfolders, sortThreads_);
        node.files = PackedNames(files);
        files = std::vector<Text>();
        node.subfolders.reserve(subfolders.size());
        for (Text& name : subfolders) {
            auto child = std::make_unique<WalkNode>();
            child->parent = &node;
            child->path = JoinPath(node.path, name);
            child->name = std::move(name);
            node.subfolders.push_back(std::move(child));
        }
        const std::size_t count = node.files.Size();
        const std::size_t threads = threads_.load(std::memory_order_relaxed);
        const std::size_t chunk =
            std::clamp<std::size_t>((count + threads - 1) / threads, LeastReadChunk, ReadChunk);
        const std::size_t reads = options_.read ? (count + chunk - 1) / chunk : 0;
        more.reserve(reads + node.subfolders.size());
        {
            std::lock_guard<std::mutex> lock(workers_.Mutex());
            node.first = number_;
            number_ += count;
            bytes_ += node.files.Bytes() - count; // without the names' ends
        }
        for (std::size_t from = 0; options_.read && from < count; from += chunk)
            more.push_back(
                WalkTask{&node, folder, nullptr, from, std::min(from + chunk, count), true});
        for (const auto& child : node.subfolders)
            more.push_back(WalkTask{child.get(), folder, frame});
    }

    // The files of a mask of several pieces: each piece adds every name it matches, in turn.
    std::vector<Text> ByPieces(const std::vector<Text>& all) const {
        std::vector<Text> names;
        for (const Text& piece : pieces_) {
            MaskPattern pattern(piece);
            for (const Text& name : all)
                if (pattern.Matches(name)) names.push_back(name);
        }
        return names;
    }

    const WalkOptions& options_;
    IgnoreStack* const ignore_; // null where nothing is ignored
    std::size_t number_;        // under the mutex: the number of the next file listed
    std::size_t bytes_ = 0;     // under the mutex: the bytes of the names kept
    const ListedLinks links_;
    const std::vector<Text> pieces_;
    std::optional<MaskPattern> only_;
    int start_ = -1;
    std::atomic<unsigned> threads_{1};
    const unsigned sortThreads_ = std::min(UsableCores(), MostSortThreads);
    std::vector<WalkTask> stack_; // under the mutex, as pending_
    std::size_t pending_ = 0;     // tasks on the stack or under way
    std::size_t filesRead_ = 0, bytesRead_ = 0;
    bool grow_ = false; // the files read are large: more threads
    std::condition_variable done_;
    WorkerThreads workers_;
};

// The tree in the list's order: each folder's troubles as they were met, its files, then its
// subfolders alike, each folder handed to `files` (with its files' names) and let go of once
// it is done, so that the names are held once.
void PutInOrder(std::unique_ptr<WalkNode> root, const std::function<void(const WalkNode&)>& files,
                const std::function<void(const FileError&)>& trouble, IgnoreStack* ignore) {
    // Depth first without recursion: a tree deeper than the stack allows is walked too.
    std::vector<std::unique_ptr<WalkNode>> stack;
    stack.push_back(std::move(root));
    while (!stack.empty()) {
        std::unique_ptr<WalkNode> node = std::move(stack.back());
        stack.pop_back();
        for (const WalkTrouble& t : node->troubles) {
            if (t.error)
                trouble(*t.error);
            else if (ignore)
                ignore->Say({t.once}, [&trouble](const Text& m) { trouble(FileError(m, 0)); });
        }
        if (node->files.Size() > 0) files(*node);
        for (auto k = node->subfolders.rbegin(); k != node->subfolders.rend(); ++k)
            stack.push_back(std::move(*k));
    }
}

// The walk of WalkFolder, handing each folder with files to `files` in the list's order.
// `found` hears how many files the walk kept, and their names' bytes, before any is handed on.
bool Walk(const Text& folder, const WalkOptions& options,
          const std::function<void(const WalkNode&)>& files,
          const std::function<void(const FileError&)>& trouble,
          const std::function<void(std::size_t, std::size_t)>& found = {}) {
    const FolderHandle handle = FolderHandle::Open(folder);
    int error = handle.Error();
    const int fd = handle.Ok() ? ::openat(handle.Fd().value, ".",
                                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)
                               : -1;
    if (fd < 0) {
        if (handle.Ok()) error = errno;
        trouble(FileError("read folder", folder, Text(), error, ErrorText(error)));
        return false;
    }
    IgnoreMemory own;
    std::optional<IgnoreStack> ignore;
    if (options.recursive && options.ignore == IgnoreFiles::Honour)
        ignore.emplace(options.memory ? *options.memory : own);
    ParallelWalk walk(options, ignore ? &*ignore : nullptr, options.numberFrom);
    // Each thread holds a folder open while it lists it and a file while it reads one (beside
    // the folders whose subfolders wait): under a low limit of open descriptors, fewer threads.
    const auto within = [](unsigned threads) {
        return static_cast<unsigned>(
            std::min<std::size_t>(threads, std::max<std::size_t>(1, DescriptorsForWorkers() / 2)));
    };
    const bool reading = static_cast<bool>(options.read);
    const unsigned threads = within(options.threads ? options.threads : WalkThreads(reading));
    const unsigned largeThreads =
        within(options.threads ? options.threads : WalkThreads(reading, true));
    std::unique_ptr<WalkNode> root =
        walk.Run(fd, folder, options.recursive ? threads : 1, options.recursive ? largeThreads : 1);
    if (found) found(walk.Files(), walk.Bytes());
    PutInOrder(std::move(root), files, trouble, ignore ? &*ignore : nullptr);
    return true;
}

} // namespace

unsigned WalkThreads(bool reading, bool largeFiles) {
    const unsigned most = !reading     ? MostWalkThreads
                          : largeFiles ? MostLargeReadingWalkThreads
                                       : MostReadingWalkThreads;
    return ReadAheadThreads(std::min(UsableCores(), most));
}

bool WalkFolder(const Text& folder, const WalkOptions& options, std::vector<Text>& paths,
                const std::function<void(const FileError&)>& trouble,
                std::vector<std::size_t>* numbers) {
    return Walk(
        folder, options,
        [&](const WalkNode& node) {
            for (std::size_t k = 0; k < node.files.Size(); ++k) {
                paths.push_back(JoinPath(node.path, Text(node.files[k])));
                if (numbers) numbers->push_back(node.first + k);
            }
        },
        trouble);
}

bool WalkFolder(const Text& folder, const WalkOptions& options, PathList& paths,
                const std::function<void(const FileError&)>& trouble,
                std::vector<std::size_t>* numbers) {
    return Walk(
        folder, options,
        [&](const WalkNode& node) {
            const std::size_t in = paths.AddFolder(node.path);
            for (std::size_t k = 0; k < node.files.Size(); ++k) {
                paths.Add(in, node.files[k]);
                if (numbers) numbers->push_back(node.first + k);
            }
        },
        trouble,
        [&](std::size_t count, std::size_t bytes) {
            // All at once, as large as the walk found: nothing grows by doubling.
            paths.Reserve(count, bytes);
            if (numbers) numbers->reserve(numbers->size() + count);
        });
}

PackedNames::PackedNames(const std::vector<Text>& names) {
    std::size_t bytes = 0;
    for (const Text& name : names)
        bytes += name.size() + 1;
    if (bytes > UINT32_MAX) throw std::length_error("names past 4 GiB");
    bytes_.reserve(bytes);
    at_.reserve(names.size());
    for (const Text& name : names) {
        at_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        bytes_.append(name);
        bytes_.push_back('\0');
    }
}

PathList::PathList(const std::vector<Text>& paths) {
    std::size_t bytes = 0;
    for (const Text& path : paths)
        bytes += path.size();
    Reserve(paths.size(), bytes);
    for (const Text& path : paths)
        Add(path);
}

Text PathList::At(std::size_t i) const {
    const Text& folder = folders_[folderOf_[i]];
    const std::uint64_t from = at_[i];
    const std::uint64_t to = i + 1 < at_.size() ? at_[i + 1] : names_.size();
    const std::string_view name = std::string_view(names_).substr(from, to - from - 1);
    if (folder.empty()) return Text(name);
    Text path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (folder != "/") path.push_back('/');
    path.append(name);
    return path;
}

std::size_t PathList::AddFolder(const Text& folder) {
    folders_.push_back(folder);
    return folders_.size() - 1;
}

void PathList::Add(std::size_t folder, std::string_view name) {
    at_.push_back(names_.size());
    folderOf_.push_back(static_cast<std::uint32_t>(folder));
    names_.append(name);
    names_.push_back('\0');
}

void PathList::Reserve(std::size_t more, std::size_t bytes) {
    folderOf_.reserve(folderOf_.size() + more);
    at_.reserve(at_.size() + more);
    names_.reserve(names_.size() + bytes + more);
}

std::vector<Text> MountPoints() {
    std::vector<Text> drives{"/"};
    std::ifstream mounts("/proc/self/mounts");
    std::string source, target, type, rest;
    while (mounts >> source >> target >> type && std::getline(mounts, rest)) {
        Text path = Unescape(target);
        if (path.empty() || path[0] != '/' || !IsDriveType(source, type)) continue;
        if (std::find(drives.begin(), drives.end(), path) == drives.end()) drives.push_back(path);
    }
    std::sort(drives.begin(), drives.end());
    return drives;
}

Text MountPointOf(const Text& path, const std::vector<Text>& drives) {
    Text best = "/";
    for (const Text& d : drives) {
        bool holds =
            d == "/" || path == d ||
            (path.size() > d.size() && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/');
        if (holds && d.size() > best.size()) best = d;
    }
    return best;
}

std::string SortKey(const Text& text) {
    return UpperCase(text);
}

int CompareSortKeys(const std::string& a, const std::string& b) {
    return std::strcoll(a.c_str(), b.c_str());
}

static void SortTexts(std::vector<Text>& texts, unsigned threads, std::vector<std::size_t>* order);

void SortAsList(std::vector<Text>& texts) {
    SortAsList(texts, std::min(UsableCores(), MostSortThreads));
}

void SortAsList(std::vector<Text>& texts, unsigned threads) {
    SortTexts(texts, threads, nullptr);
}

void SortAsList(std::vector<Text>& texts, std::vector<std::size_t>& order) {
    SortTexts(texts, std::min(UsableCores(), MostSortThreads), &order);
}

static void SortTexts(std::vector<Text>& texts, unsigned threads, std::vector<std::size_t>* order) {
    const std::size_t n = texts.size();
    if (order) {
        order->resize(n);
        if (n == 1) (*order)[0] = 0;
    }
    if (n < 2) return;
    const auto less = [&texts](const Keyed& a, const Keyed& b) {
        const int c = std::strcoll(a.key, b.key);
        return c != 0 ? c < 0 : texts[a.index] < texts[b.index];
    };
    std::size_t parts = 1;
    if (n >= ParallelSortFrom)
        parts = std::clamp<std::size_t>(n / (ParallelSortFrom / 4), 1, std::max(threads, 1u));
    const auto bound = [n, parts](std::size_t k) { return n * k / parts; };
    // All is allocated here, so that no worker can fail halfway, and left unwritten, so that
    // the workers, not this thread, take the page faults: chunk k of the list keys its texts
    // into its own stretch of one buffer and sorts its own stretch of the items.
    std::vector<std::size_t> keyAt(parts + 1);
    for (std::size_t k = 0; k < parts; ++k) {
        keyAt[k + 1] = keyAt[k];
        for (std::size_t i = bound(k); i < bound(k + 1); ++i)
            keyAt[k + 1] += texts[i].size() + 1;
    }
    std::unique_ptr<char[]> keys(new char[keyAt[parts]]);
    std::unique_ptr<Keyed[]> items(new Keyed[n]);
    std::unique_ptr<Keyed[]> merged(parts > 1 ? new Keyed[n] : nullptr);
    std::vector<Text> sorted;
    sorted.reserve(n);
    // One helper for each chunk: with this thread, the first round's chunks and the making of
    // the texts to move into all run at once.
    SortThreads helpers(parts, parts > 1 ? static_cast<unsigned>(parts) : 0,
                        [](std::function<void()>& task) { task(); });
    // With threads, one more makes the empty texts to move into (which, in the room reserved,
    // cannot fail) while the others key and sort.
    if (parts == 1) sorted.resize(n);
    InParallel(helpers, parts == 1 ? 1 : parts + 1, [&](std::size_t k) {
        if (k == parts) {
            sorted.resize(n);
            return;
        }
        char* at = keys.get() + keyAt[k];
        for (std::size_t i = bound(k); i < bound(k + 1); ++i) {
            const Text& t = texts[i];
            UpperCaseInto(t.data(), t.size(), at);
            at[t.size()] = '\0';
            items[i] = Keyed{at, i};
            at += t.size() + 1;
        }
        std::sort(items.get() + bound(k), items.get() + bound(k + 1), less);
    });
    // The sorted chunks are merged two by two until one is left, each merge cut into pieces
    // so that every round keeps all the threads busy. The order is total (texts whose keys
    // collate equal go by their bytes), so this gives exactly what one sort gives.
    std::vector<std::size_t> runs(parts + 1);
    for (std::size_t k = 0; k <= parts; ++k)
        runs[k] = bound(k);
    while (runs.size() > 2) {
        const std::size_t count = runs.size() - 1, pairs = (count + 1) / 2;
        const std::size_t pieces = std::max<std::size_t>(1, parts / pairs);
        InParallel(helpers, pairs * pieces, [&](std::size_t task) {
            const std::size_t pair = task / pieces, piece = task % pieces;
            const std::size_t from = runs[2 * pair], middle = runs[std::min(2 * pair + 1, count)],
                              to = runs[std::min(2 * pair + 2, count)];
            const Keyed* a = items.get() + from;
            const Keyed* b = items.get() + middle;
            const std::size_t m = middle - from, nb = to - middle;
            const std::size_t d0 = (m + nb) * piece / pieces, d1 = (m + nb) * (piece + 1) / pieces;
            const std::size_t i0 = MergeSplit(a, m, b, nb, d0, less),
                              i1 = MergeSplit(a, m, b, nb, d1, less);
            std::merge(a + i0, a + i1, b + (d0 - i0), b + (d1 - i1), merged.get() + from + d0,
                       less);
        });
        std::vector<std::size_t> joined;
        for (std::size_t r = 0; r < count; r += 2)
            joined.push_back(runs[r]);
        joined.push_back(n);
        runs.swap(joined);
        items.swap(merged);
    }
    InParallel(helpers, parts, [&](std::size_t k) {
        for (std::size_t i = bound(k); i < bound(k + 1); ++i) {
            sorted[i] = std::move(texts[items[i].index]);
            if (order) (*order)[i] = items[i].index;
        }
    });
    texts.swap(sorted);
}

} // namespace strovix
