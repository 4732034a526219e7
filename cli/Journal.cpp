// The journal of strovix-cli's real runs: its folder, its lines, keeping each old file.
#include "Journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "Console.h"
#include "Cores.h"
#include "FileAttributes.h"
#include "LinkRule.h"
#include "Messages.h"
#include "Paths.h"
#include "Workers.h"

namespace strovix::cli {
namespace {

constexpr int KeptRuns = 20;
constexpr std::uint64_t DefaultLimit = std::uint64_t(2) << 30;
constexpr std::size_t HashPiece = std::size_t(256) << 10;

int OpenAt(int folder, const char* name, int flags) {
    return ::openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// A folder below folder, made 0700 where missing, never through a link.
int SubFolder(int folder, const char* name, bool make) {
    if (make && ::mkdirat(folder, name, 0700) != 0 && errno != EEXIST) return -1;
    return OpenAt(folder, name, O_RDONLY | O_DIRECTORY);
}

// Makes each missing folder of path (absolute) with mode 0700, as XDG asks of the state folder.
int OpenStateHome(const Text& path, bool make) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || !make || errno != ENOENT) return fd;
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const Text part = path.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        at = end + 1;
    }
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Text ReadSmall(int folder, const char* name) {
    const int fd = OpenAt(folder, name, O_RDONLY);
    if (fd < 0) return {};
    Text text;
    char piece[4096];
    ssize_t n;
    while ((n = ::read(fd, piece, sizeof piece)) > 0)
        text.append(piece, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The head and the totals get no fsync of their own (a run's one is its index's): a lost head
// leaves an entry that is not listed, lost totals are counted again from the index.
bool WriteSmall(int folder, const char* name, const Text& text) {
    const int fd = OpenAt(folder, name, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

bool Exists(int folder, const char* name) {
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<Text> Fields(const Text& line) {
    std::vector<Text> fields;
    std::istringstream in(line);
    Text field;
    while (in >> field)
        fields.push_back(UnescapeField(field));
    return fields;
}

} // namespace

bool CopyFileBytes(int from, int to, bool* cloned) {
    const bool clone = ::ioctl(to, FICLONE, from) == 0;
    if (cloned) *cloned = clone;
    if (clone) return true;
    // From the start, whatever the descriptors' offsets: from may be a reader's, read to its end.
    loff_t in = 0, out = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, std::size_t(1) << 30, 0);
        if (n == 0) return true;
        if (n < 0) break;
    }
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    if (::ftruncate(to, 0) != 0) return false;
    char piece[1 << 16];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(from, piece, sizeof piece, at)) > 0) {
        for (ssize_t done = 0, wrote; done < n; done += wrote)
            if ((wrote =
                     ::pwrite(to, piece + done, static_cast<std::size_t>(n - done), at + done)) < 0)
                return false;
        at += n;
    }
    return n == 0;
}

namespace {

std::uint64_t Limit(const CliOptions& options) {
    if (options.journalLimit) return *options.journalLimit;
    std::uint64_t bytes = 0;
    const char* env = std::getenv("STROVIX_JOURNAL_LIMIT");
    if (env && *env && ParseSize(env, bytes)) return bytes;
    return DefaultLimit;
}

} // namespace

Text EscapeField(const Text& raw) {
    if (raw.empty()) return "%";
    Text out;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f || b == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

Text UnescapeField(const Text& field) {
    if (field == "%") return {};
    Text out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
            out += static_cast<char>(std::strtoul(field.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool ParseSize(const Text& text, std::uint64_t& bytes) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno) return false;
    const Text unit = end;
    const Text units = "KMGT";
    int shift = 0;
    if (!unit.empty()) {
        const std::size_t at = units.find(static_cast<char>(std::toupper(unit[0])));
        if (at == Text::npos || unit.size() > 3 ||
            (unit.size() > 1 && unit.substr(1) != "iB" && unit.substr(1) != "B"))
            return false;
        shift = 10 * static_cast<int>(at + 1);
    }
    if (shift && n > (~0ull >> shift)) return false;
    bytes = static_cast<std::uint64_t>(n) << shift;
    return true;
}

int OpenRunsFolder(bool make, Text& why) {
    Text home;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        home = state;
    } else {
        const char* user = std::getenv("HOME");
        if (!user || user[0] != '/') {
            why = _("no home folder ($HOME) to keep it in");
            return -1;
        }
        home = Text(user) + "/.local/state";
    }
    const int base = OpenStateHome(home, make);
    if (base < 0) {
        const int code = errno;
        why = Format("\"%s\": %s", {home, SystemErrorText(code)});
        errno = code;
        return -1;
    }
    int fd = SubFolder(base, "strovix", make);
    const Text strovix = home + "/strovix";
    Text path = strovix;
    int runs = -1;
    if (fd >= 0) {
        path = strovix + "/runs";
        runs = SubFolder(fd, "runs", make);
    }
    const int code = errno;
    ::close(base);
    if (runs < 0) {
        if (fd >= 0) ::close(fd);
        why = Format("\"%s\": %s", {path, SystemErrorText(code == ELOOP ? ENOTDIR : code)});
        errno = code;
        return -1;
    }
    // Both folders are the user's own and closed to others, or the journal is not kept there.
    for (const int folder : {fd, runs}) {
        struct stat st {};
        if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077)) {
            why = Format(_("\"%s\" is not the user's own folder closed to others"),
                         {folder == fd ? strovix : path});
            ::close(fd);
            ::close(runs);
            errno = EPERM;
            return -1;
        }
    }
    ::close(fd);
    return runs;
}

std::vector<JournalEntry> ListJournal(int runs) {
    std::vector<JournalEntry> entries;
    const int dup = ::dup(runs);
    DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (!dir) return entries;
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const Text name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != Text::npos) continue;
        const int entry = OpenAt(runs, name.c_str(), O_RDONLY | O_DIRECTORY);
        if (entry < 0) continue;
        JournalEntry j;
        j.number = std::atoi(name.c_str());
        std::istringstream head(ReadSmall(entry, "head"));
        Text line;
        bool known = false;
        while (std::getline(head, line)) {
            const std::vector<Text> f = Fields(line);
            if (f.empty()) continue;
            if (f[0] == "strovix-journal") known = true;
            if (f[0] == "kind" && f.size() > 1) j.kind = f[1];
            if (f[0] == "time" && f.size() > 1) j.time = std::atoll(f[1].c_str());
            if (f[0] == "command") j.command.assign(f.begin() + 1, f.end());
        }
        if (known) {
            j.undone = Exists(entry, "undone");
            j.broken = Exists(entry, "broken");
            const std::vector<Text> end = Fields(ReadSmall(entry, "end"));
            if (end.size() >= 4) {
                j.finished = true;
                j.files = std::strtoull(end[1].c_str(), nullptr, 10);
                j.bytes = std::strtoull(end[3].c_str(), nullptr, 10);
            } else {
                std::vector<ReplacedRecord> replaced;
                std::vector<RenamedRecord> renamed;
                ReadRecords(entry, replaced, renamed);
                j.files = replaced.size() + renamed.size();
                for (const ReplacedRecord& r : replaced)
                    j.bytes += static_cast<std::uint64_t>(r.oldSize);
            }
            entries.push_back(std::move(j));
        }
        ::close(entry);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const JournalEntry& a, const JournalEntry& b) { return a.number < b.number; });
    return entries;
}

bool ReadRecords(int entry, std::vector<ReplacedRecord>& replaced,
                 std::vector<RenamedRecord>& renamed) {
    const int fd = OpenAt(entry, "index", O_RDONLY);
    if (fd < 0) return errno == ENOENT;
    Text text;
    char piece[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, piece, sizeof piece)) > 0)
        text.append(piece, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t at = 0;
    // A line cut short by a kill has no LF yet: its rename never happened, so it is passed over.
    for (std::size_t end; (end = text.find('\n', at)) != Text::npos; at = end + 1) {
        const std::vector<Text> f = Fields(text.substr(at, end - at));
        auto num = [&](std::size_t i) { return std::strtoull(f[i].c_str(), nullptr, 10); };
        if (f.size() == 17 && f[0] == "R") {
            ReplacedRecord r;
            r.number = static_cast<int>(num(1));
            r.device = static_cast<dev_t>(num(2));
            r.inode = static_cast<ino_t>(num(3));
            r.size = static_cast<off_t>(num(4));
            r.modified = {static_cast<time_t>(num(5)), static_cast<long>(num(6))};
            r.hash = std::strtoull(f[7].c_str(), nullptr, 16);
            r.mode = static_cast<mode_t>(std::strtoul(f[8].c_str(), nullptr, 8));
            r.owner = static_cast<uid_t>(num(9));
            r.group = static_cast<gid_t>(num(10));
            r.oldSize = static_cast<off_t>(num(11));
            r.oldModified = {static_cast<time_t>(num(12)), static_cast<long>(num(13))};
            r.path = f[15];
            r.shown = f[16];
            replaced.push_back(std::move(r));
        } else if (f.size() == 6 && f[0] == "N") {
            RenamedRecord r;
            r.number = static_cast<int>(num(1));
            r.device = static_cast<dev_t>(num(2));
            r.inode = static_cast<ino_t>(num(3));
            r.from = f[4];
            r.to = f[5];
            renamed.push_back(std::move(r));
        }
    }
    return true;
}

namespace {

constexpr const char* Forgotten = ".forgotten-";

// Runs part(0) to part(parts - 1), each but the first on a thread of its own where one can be
// started, else here.
template <class Part> void RunParts(std::size_t parts, const Part& part) {
    std::vector<std::thread> helpers;
    std::size_t started = 1;
    try {
        helpers.reserve(parts);
        for (; started < parts; ++started)
            helpers.emplace_back(part, started);
    } catch (...) {
    }
    for (std::size_t rest = started; rest < parts; ++rest)
        part(rest);
    part(0);
    for (std::thread& helper : helpers)
        helper.join();
}

// Removes every file of the folder open at entry, on several threads: removing an old file's
// last name frees its inode, which costs far more than the name (and is done outside the
// folder's lock, so the threads do not wait for each other there). With keepShared, a file
// that has another name is left: that name may be a file of the tree a run is working on (a
// kill before the rename leaves the old file's copy a second name of it), and removing a name
// changes the file's status, which the run would take for a change by another program. Whether
// any file was left.
bool EmptyFolder(int entry, bool keepShared = false) {
    std::vector<Text> names;
    const int dup = ::dup(entry);
    if (DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr) {
        try {
            while (const dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
        } catch (const std::bad_alloc&) {
        }
        ::closedir(dir);
    }
    const std::size_t threads = std::min<std::size_t>(std::min(UsableCores(), 4u),
                                                      std::max<std::size_t>(names.size() / 256, 1));
    std::atomic<bool> kept{false};
    RunParts(threads, [&](std::size_t part) noexcept {
        for (std::size_t i = part; i < names.size(); i += threads) {
            struct stat st {};
            if (keepShared && ::fstatat(entry, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(st.st_mode) && st.st_nlink > 1) {
                kept.store(true, std::memory_order_relaxed);
                continue;
            }
            ::unlinkat(entry, names[i].c_str(), 0);
        }
    });
    return kept.load(std::memory_order_relaxed);
}

// The run's entry open and locked for its removal; -1 where a run under way holds it (EBUSY).
int LockForRemoval(int runs, const Text& name) {
    const int entry = OpenAt(runs, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (entry < 0) return -1;
    if (::flock(entry, LOCK_EX | LOCK_NB) != 0) {
        ::close(entry);
        errno = EBUSY;
        return -1;
    }
    return entry;
}

} // namespace

bool ForgetRun(int runs, int number) {
    const Text name = std::to_string(number);
    // A run under way holds its entry.
    const int entry = LockForRemoval(runs, name);
    if (entry < 0) return false;
    EmptyFolder(entry);
    ::close(entry);
    return ::unlinkat(runs, name.c_str(), AT_REMOVEDIR) == 0;
}

bool HashFile(int fd, std::uint64_t& hash) {
    static thread_local std::unique_ptr<char[]> piece(new char[HashPiece]);
    // A file within one piece is hashed at once; XXH3 gives the same hash either way.
    const ssize_t first = ::pread(fd, piece.get(), HashPiece, 0);
    if (first < 0) return false;
    if (static_cast<std::size_t>(first) < HashPiece) {
        hash = XXH3_64bits(piece.get(), static_cast<std::size_t>(first));
        return true;
    }
    XXH3_state_t* state = XXH3_createState();
    if (!state) return false;
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, piece.get(), static_cast<std::size_t>(first));
    ssize_t n;
    off_t at = first;
    while ((n = ::pread(fd, piece.get(), HashPiece, at)) > 0) {
        XXH3_64bits_update(state, piece.get(), static_cast<std::size_t>(n));
        at += n;
    }
    hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return n == 0;
}

// On unless --no-journal, or STROVIX_JOURNAL=0 (or no) where --journal does not ask for it.
bool JournalWanted(const CliOptions& options) {
    if (options.noJournal) return false;
    if (options.journal) return true;
    const char* set = std::getenv("STROVIX_JOURNAL");
    return !set || (std::strcmp(set, "0") != 0 && std::strcmp(set, "no") != 0);
}

// What a worker kept of an old file: its number in the entry, how it was kept and the hash of
// the new bytes written for it. Its old file goes with it unless the index names it.
class RunJournal::Kept : public KeptAhead {
  public:
    Kept(RunJournal& journal, int number) : journal_(journal), number(number) {}
    ~Kept() override {
        if (!recorded) journal_.Drop(number);
    }
    RunJournal& journal_;
    const int number;
    char how = 'L';
    std::uint64_t hash = 0;
    std::size_t size = 0; // of the new bytes
    bool recorded = false;
};

std::unique_ptr<RunJournal> RunJournal::Start(const CliOptions& options, int argc, char** argv,
                                              std::uint64_t oldBytes) {
    if (!JournalWanted(options) || options.dryRun) return nullptr;
    if (options.command != Command::Replace && options.command != Command::Rename) return nullptr;
    const std::uint64_t limit = Limit(options);
    if (options.command == Command::Replace && oldBytes > limit) {
        Complain(Format(_("this run cannot be undone: %s"),
                        {Format(_("its old files pass the journal's limit of %s bytes"),
                                {std::to_string(limit)})}));
        return nullptr;
    }
    std::unique_ptr<RunJournal> journal(new RunJournal);
    journal->limit_ = limit;
    journal->replaces_ = options.command == Command::Replace;
    Text why;
    journal->runs_ = OpenRunsFolder(true, why);
    if (journal->runs_ < 0) {
        Complain(Format(_("this run cannot be undone: %s"), {why}));
        return nullptr;
    }
    // The oldest runs go first, so that this one is among the last 20: out of the list at once,
    // their files removed while this run works.
    const std::vector<JournalEntry> entries = ListJournal(journal->runs_);
    for (std::size_t i = 0; i + KeptRuns <= entries.size(); ++i)
        journal->Forget(entries[i].number);
    journal->RemoveForgotten();
    int number = entries.empty() ? 1 : entries.back().number + 1;
    while (::mkdirat(journal->runs_, std::to_string(number).c_str(), 0700) != 0) {
        if (errno != EEXIST) {
            Complain(Format(_("this run cannot be undone: %s"), {SystemErrorText(errno)}));
            return nullptr;
        }
        ++number;
    }
    journal->number_ = number;
    journal->entry_ =
        OpenAt(journal->runs_, std::to_string(number).c_str(), O_RDONLY | O_DIRECTORY);
    if (journal->entry_ >= 0) ::flock(journal->entry_, LOCK_SH);
    Text head = "strovix-journal 1\nkind ";
    head += options.command == Command::Replace ? "replace" : "rename";
    head += "\ntime " + std::to_string(static_cast<long long>(std::time(nullptr))) + "\ncommand";
    // The program by its name, wherever it was started from.
    head += " strovix-cli";
    for (int i = 1; i < argc; ++i)
        head += " " + EscapeField(argv[i]);
    head += "\n";
    if (journal->entry_ < 0 || !WriteSmall(journal->entry_, "head", head)) {
        journal->Fail(errno);
        journal->GiveUp();
        return journal;
    }
    journal->index_ = OpenAt(journal->entry_, "index", O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
    if (journal->index_ < 0) {
        journal->Fail(errno);
        journal->GiveUp();
    }
    return journal;
}

void RunJournal::Forget(int number) noexcept {
    char name[32], hidden[64];
    std::snprintf(name, sizeof name, "%d", number);
    std::snprintf(hidden, sizeof hidden, "%s%d", Forgotten, number);
    const int entry = LockForRemoval(runs_, name);
    if (entry < 0) return;
    ::renameat(runs_, name, runs_, hidden);
    ::close(entry);
}

// What was forgotten, this run's and what a kill left of an earlier one's, on a thread of its
// own that Finish waits for.
void RunJournal::RemoveForgotten() noexcept {
    try {
        std::vector<Text> names;
        const int dup = ::dup(runs_);
        if (DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr) {
            ::rewinddir(dir);
            while (const dirent* e = ::readdir(dir))
                if (std::strncmp(e->d_name, Forgotten, std::strlen(Forgotten)) == 0)
                    names.emplace_back(e->d_name);
            ::closedir(dir);
        }
        if (names.empty()) return;
        auto remove = [this, names](bool keepShared) noexcept {
            for (const Text& name : names) {
                const int entry = LockForRemoval(runs_, name);
                if (entry < 0) continue;
                const bool kept = EmptyFolder(entry, keepShared);
                ::close(entry);
                if (!kept) ::unlinkat(runs_, name.c_str(), AT_REMOVEDIR);
            }
        };
        // After the run, all that is left: the files with other names, which beside the run
        // would change the status of files it reads.
        removeAfter_ = [remove] { remove(false); };
        // Beside the run it takes descriptors the run has counted as its own: where they are
        // few, all of it after the run.
        struct rlimit open {};
        if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur >= FewDescriptors)
            remover_ = std::thread(remove, true);
    } catch (...) {
        // Left for a later run to remove.
    }
}

RunJournal::~RunJournal() {
    if (remover_.joinable()) remover_.join();
    for (const int fd : {index_, entry_, runs_})
        if (fd >= 0) ::close(fd);
}

void RunJournal::Fail(const Text& why) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
        why_ = why;
    } catch (const std::bad_alloc&) {
        whyCode_ = ENOMEM;
    }
    failed_.store(true, std::memory_order_release);
}

void RunJournal::Fail(int code) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_.load(std::memory_order_relaxed)) return;
    whyCode_ = code;
    failed_.store(true, std::memory_order_release);
}

void RunJournal::GiveUp() noexcept {
    if (gaveUp_ || !failed_.load(std::memory_order_acquire)) return;
    gaveUp_ = true;
    try {
        Text why;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            why = whyCode_ ? SystemErrorText(whyCode_) : why_;
        }
        Complain(Format(_("this run cannot be undone: %s"), {why}));
    } catch (const std::bad_alloc&) {
    }
    if (entry_ < 0) return;
    // The old files go, to give their room back; the marker keeps `undo` from a part of the run.
    const int marker = OpenAt(entry_, "broken", O_WRONLY | O_CREAT);
    if (marker >= 0) ::close(marker);
    // Those kept for files not yet committed go with their new files: removing a hard link now
    // would change the status of a file the commit is still to find as it was read.
    for (const int number : recorded_)
        Drop(number);
}

void RunJournal::Drop(int number) noexcept {
    char name[16];
    std::snprintf(name, sizeof name, "%d", number);
    ::unlinkat(entry_, name, 0);
}

bool RunJournal::Append(const Text& line) noexcept {
    if (::write(index_, line.data(), line.size()) == static_cast<ssize_t>(line.size())) return true;
    // A line cut short has no LF, and the run's entry is marked broken all the same.
    Fail(errno ? errno : ENOSPC);
    GiveUp();
    return false;
}

Text RunJournal::FolderPath(int folder) {
    if (folder == AT_FDCWD) {
        char cwd[PATH_MAX];
        return ::getcwd(cwd, sizeof cwd) ? Text(cwd) : Text();
    }
    // Most files of a run are in the folder of the one before.
    struct stat st {};
    if (::fstat(folder, &st) == 0 && folder == pathFd_ && st.st_dev == pathDevice_ &&
        st.st_ino == pathInode_)
        return path_;
    Text path(PATH_MAX, '\0');
    const std::string proc = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t n = ::readlink(proc.c_str(), path.data(), path.size());
    if (n <= 0) return {};
    path.resize(static_cast<std::size_t>(n));
    pathFd_ = folder;
    pathDevice_ = st.st_dev;
    pathInode_ = st.st_ino;
    path_ = path;
    return path;
}

// A copy of the old file open at from, as kept (a reflink where the file system shares
// blocks), with its attributes; on any thread.
bool RunJournal::CopyOld(int from, const Text& kept, char& how) noexcept {
    how = 'C';
    bool cloned = false;
    const int to = OpenAt(entry_, kept.c_str(), O_RDWR | O_CREAT | O_EXCL);
    bool ok = to >= 0 && CopyFileBytes(from, to, &cloned);
    if (cloned) how = 'F';
    int code = errno;
    // The copy's file system may lack attributes; undo then carries the new file's own.
    if (ok) CopyFileAttributes(from, to);
    if (to >= 0 && ::close(to) != 0 && ok) ok = false, code = errno;
    if (!ok) {
        if (to >= 0) ::unlinkat(entry_, kept.c_str(), 0);
        Fail(code ? code : EIO);
    }
    return ok;
}

// Keeps the old file as number of the entry on the run's thread: a hard link of its inode,
// else a reflink or a copy with its attributes.
bool RunJournal::Keep(int folder, const Text& name, const struct stat& old, int number, char& how) {
    const Text kept = std::to_string(number);
    if (::linkat(folder, name.c_str(), entry_, kept.c_str(), 0) == 0) {
        how = 'L';
        return true;
    }
    const int from = OpenAt(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (from < 0) {
        Fail(errno);
        return false;
    }
    struct stat st {};
    const bool same = ::fstat(from, &st) == 0 && st.st_ino == old.st_ino;
    const bool ok = same ? CopyOld(from, kept, how) : (Fail(EBUSY), false);
    ::close(from);
    return ok;
}

std::unique_ptr<KeptAhead> RunJournal::KeepAhead(const Text&, int old, const struct stat& st,
                                                 const Text& content) noexcept {
    if (failed_.load(std::memory_order_acquire) || index_ < 0) return nullptr;
    try {
        // A file the set names twice (a link and its target, two hard links) is kept once
        // here: a second link would change the ctime the first worker took for the file read.
        // The other is found changed at its turn and done on the run's thread.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!keptAhead_.insert({st.st_dev, st.st_ino}).second) return nullptr;
        }
        auto kept = std::make_unique<Kept>(*this, names_.fetch_add(1) + 1);
        kept->hash = XXH3_64bits(content.data(), content.size());
        kept->size = content.size();
        const Text name = std::to_string(kept->number);
        // Through the descriptor read: that very inode, whatever its name holds now.
        if (::linkat(AT_FDCWD, ProcPathOf(old).c_str(), entry_, name.c_str(), AT_SYMLINK_FOLLOW) ==
            0)
            return kept;
        if (!CopyOld(old, name, kept->how)) return nullptr;
        return kept;
    } catch (const std::bad_alloc&) {
        // Kept at the commit instead, on the run's thread.
        return nullptr;
    }
}

void RunJournal::BeforeRename(const Text& shown, int folder, const Text& name,
                              const struct stat& old, const Text& temp, int written,
                              KeptAhead* keptAhead) noexcept {
    GiveUp();
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
        if (kept_ + static_cast<std::uint64_t>(old.st_size) > limit_) {
            Fail(Format(_("its old files pass the journal's limit of %s bytes"),
                        {std::to_string(limit_)}));
            return GiveUp();
        }
        // Only this journal's own come back to it.
        Kept* ahead = static_cast<Kept*>(keptAhead);
        struct stat st {};
        std::uint64_t hash = 0;
        int number = 0;
        char how = 'L';
        if (ahead &&
            (written >= 0 ? ::fstat(written, &st)
                          : ::fstatat(folder, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW)) == 0 &&
            static_cast<std::size_t>(st.st_size) == ahead->size) {
            hash = ahead->hash;
            number = ahead->number;
            how = ahead->how;
        } else {
            const int made = written >= 0 ? written : OpenAt(folder, temp.c_str(), O_RDONLY);
            const bool read = made >= 0 && ::fstat(made, &st) == 0 && HashFile(made, hash);
            const int code = errno;
            if (made >= 0 && made != written) ::close(made);
            if (!read) {
                Fail(code);
                return GiveUp();
            }
            ahead = nullptr;
            number = names_.fetch_add(1) + 1;
            if (!Keep(folder, name, old, number, how)) return GiveUp();
        }
        recorded_.push_back(number);
        const Text path = FolderPath(folder) + "/" + name;
        char numbers[512];
        std::snprintf(
            numbers, sizeof numbers,
            "R %d %llu %llu %lld %lld %ld %016llx %o %u %u %lld %lld %ld %c ", number,
            static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
            st.st_mtim.tv_nsec, static_cast<unsigned long long>(hash), old.st_mode & 07777,
            old.st_uid, old.st_gid, static_cast<long long>(old.st_size),
            static_cast<long long>(old.st_mtim.tv_sec), old.st_mtim.tv_nsec, how);
        if (ahead) ahead->recorded = true;
        if (!Append(numbers + EscapeField(path) + " " + EscapeField(shown) + "\n")) return;
        ++records_;
        kept_ += static_cast<std::uint64_t>(old.st_size);
    } catch (...) {
        Fail(ENOMEM);
        GiveUp();
    }
}

void RunJournal::Renaming(const FileAt& from, const FileAt& to) noexcept {
    GiveUp();
    if (failed_.load(std::memory_order_relaxed) || from.path == to.path) return;
    try {
        struct stat st {};
        if (::fstatat(ThreadDescriptor(from.folder).value, from.name.c_str(), &st,
                      AT_SYMLINK_NOFOLLOW) != 0)
            return; // the rename fails by itself
        auto absolute = [this](const FileAt& at) {
            return at.name[0] == '/'
                       ? at.name
                       : FolderPath(ThreadDescriptor(at.folder).value) + "/" + at.name;
        };
        char numbers[128];
        std::snprintf(numbers, sizeof numbers, "N %d %llu %llu ", names_.fetch_add(1) + 1,
                      static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        if (!Append(numbers + EscapeField(absolute(from)) + " " + EscapeField(absolute(to)) + "\n"))
            return;
        ++records_;
    } catch (...) {
        Fail(ENOMEM);
        GiveUp();
    }
}

void RunJournal::Finish() noexcept {
    GiveUp();
    if (remover_.joinable()) remover_.join();
    if (removeAfter_) removeAfter_();
    if (entry_ < 0) return;
    if (!failed_.load(std::memory_order_acquire) && records_ == 0) {
        // A run that changed nothing leaves nothing to undo: kept, it would be the run `undo`
        // takes back, and the run before it, which did change files, would stay.
        ::close(index_);
        index_ = -1;
        EmptyFolder(entry_);
        ::close(entry_);
        entry_ = -1;
        char name[32];
        std::snprintf(name, sizeof name, "%d", number_);
        ::unlinkat(runs_, name, AT_REMOVEDIR);
        return;
    }
    if (!failed_.load(std::memory_order_acquire)) {
        bool ended = false;
        try {
            ended = WriteSmall(entry_, "end",
                               "files " + std::to_string(records_) + " bytes " +
                                   std::to_string(kept_) + "\n") &&
                    ::fsync(index_) == 0;
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
        }
        if (!ended) {
            Fail(errno);
            GiveUp();
        }
    }
    // Short of memory here, the oldest runs go at the next run's end instead.
    try {
        DropOldestPastTheLimit();
    } catch (...) {
    }
}

void RunJournal::DropOldestPastTheLimit() {
    // The oldest runs go while all of them keep more than the limit.
    std::vector<JournalEntry> entries = ListJournal(runs_);
    std::uint64_t total = 0;
    for (const JournalEntry& e : entries)
        total += e.bytes;
    for (const JournalEntry& e : entries) {
        if (total <= limit_ || e.number == number_) break;
        ForgetRun(runs_, e.number);
        total -= e.bytes;
    }
}

std::uint64_t SizeOfFiles(const Text& directory, const PathList& entries,
                          const std::vector<bool>& leftOut) {
    // Looked up on several threads where there are many: a stat each, most of it the kernel's.
    // Short of memory, a file counts nothing: the limit is still checked file by file.
    const std::size_t threads =
        std::min<std::size_t>(UsableCores(), std::max<std::size_t>(entries.Size() / 2048, 1));
    std::vector<std::uint64_t> sums;
    try {
        sums.resize(threads);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    RunParts(threads, [&](std::size_t part) noexcept {
        for (std::size_t i = part; i < entries.Size(); i += threads) {
            if (i < leftOut.size() && leftOut[i]) continue;
            struct stat st {};
            try {
                if (::stat(EntryPath(directory, entries.At(i)).c_str(), &st) == 0 &&
                    S_ISREG(st.st_mode))
                    sums[part] += static_cast<std::uint64_t>(st.st_size);
            } catch (const std::bad_alloc&) {
            }
        }
    });
    std::uint64_t total = 0;
    for (const std::uint64_t sum : sums)
        total += sum;
    return total;
}

} // namespace strovix::cli
