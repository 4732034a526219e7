// strovix-cli's `undo` and `runs`: a run of the journal put back file by file, by the journal's
// own descriptors, and the journal listed.
#include "Undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "Console.h"
#include "FileAttributes.h"
#include "FileError.h"
#include "FileReader.h"
#include "FileRename.h"
#include "FileReplacer.h"
#include "FolderHandle.h"
#include "Journal.h"
#include "Messages.h"
#include "UnifiedDiff.h"

namespace strovix::cli {
namespace {

// A link in the last part is refused, not followed, and the descriptor does not outlive an exec.
// The mode counts only where flags hold O_CREAT.
int OpenAt(int folder, const char* name, int flags) {
    return ::openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The change time is compared too: a program can set a file's modification time back after
// writing, but doing so moves the change time.
bool Unchanged(const struct stat& a, const struct stat& b) {
    return SameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A hidden name in the same folder, so that the final rename stays within one file system. Only
// the first TempNameKept bytes of the name go in, which keeps a long name from growing by the
// whole marker and suffix.
Text TempBeside(const Text& name) {
    static std::mt19937_64 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    Text suffix(6, 'x');
    for (char& c : suffix)
        c = letters[random() % (sizeof letters - 1)];
    Text temp = ".";
    temp.append(name, 0, TempNameKept);
    temp.append(TempMarker);
    temp.append(suffix);
    return temp;
}

// Back also stands for a file found to be back already, and for one that a dry run would put back.
enum class Result { Back, Left };

void ChangedSince(const Text& shown) {
    Complain(Format(_("\"%s\" changed since the run; left as it is"), {shown}));
}

// Reads by its own offset from the start, so the descriptor's position neither matters nor moves,
// and the same descriptor can be read again.
Text ReadAll(int fd) {
    Text text;
    char piece[1 << 16];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fd, piece, sizeof piece, at)) > 0) {
        text.append(piece, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

// Puts one replaced file back: its old inode linked beside it where the journal shares its
// file system, else a copy given the old mode, owner, attributes and time; then one rename.
Result UndoReplaced(int entry, const ReplacedRecord& r, const CliOptions& options) {
    // The path must hold a slash: "/a.txt" gives the folder "/" and the name "a.txt", "/d/a.txt"
    // gives "/d" and "a.txt".
    const std::size_t slash = r.path.rfind('/');
    const Text dir = slash == 0 ? Text("/") : r.path.substr(0, slash);
    const Text leaf = r.path.substr(slash + 1);
    const int kept = OpenAt(entry, std::to_string(r.number).c_str(), O_RDONLY);
    if (kept < 0) {
        Complain(Format(_("\"%s\": its old file is not in the journal; left as it is"), {r.shown}));
        return Result::Left;
    }
    // Closes on every way out below; a descriptor that was never opened is passed over.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } keptClose{kept};
    struct stat was {};
    ::fstat(kept, &was);
    // From here the file is reached through this descriptor and its bare name, so a folder renamed
    // or replaced meanwhile cannot lead the steps to different places.
    FolderHandle folder = FolderHandle::Open(dir);
    struct stat now {};
    if (!folder.Ok() ||
        ::fstatat(folder.Fd().value, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        ChangedSince(r.shown); // gone, or its folder
        return Result::Left;
    }
    // A run killed before this file's rename, or an undo already made: the old file is there.
    if (SameFile(now, was)) return Result::Back;
    // Only a regular file is opened. Should another kind take the name between the look and the
    // open, O_NONBLOCK keeps a pipe from holding the undo up, and the inode check below turns it
    // away.
    const int current = S_ISREG(now.st_mode) ? OpenAt(folder.Fd().value, leaf.c_str(),
                                                      O_RDONLY | O_NONBLOCK | O_NOCTTY)
                                             : -1;
    Closer currentClose{current};
    struct stat opened {};
    std::uint64_t hash = 0;
    // The file must be the one just looked at and hold exactly what the run wrote; size is
    // compared first, so a file of another length is never hashed.
    if (current < 0 || ::fstat(current, &opened) != 0 || !SameFile(opened, now) ||
        now.st_size != r.size || !HashFile(current, hash) || hash != r.hash) {
        // Kept as a copy, the old file is no inode to know it by: a run killed between this
        // file's line and its rename left its old bytes, which are back as they are.
        if (current >= 0 && SameFile(opened, now) && opened.st_size == was.st_size &&
            ReadAll(current) == ReadAll(kept))
            return Result::Back;
        ChangedSince(r.shown);
        return Result::Left;
    }
    // The diff shows what the undo does: the run's text is the old side, the journal's the new
    // one.
    if (options.diff) {
        const Text before = ReadAll(current), after = ReadAll(kept);
        struct timespec old = r.oldModified;
        WriteBytes(stdout, UnifiedDiff(before, after, {r.shown, now.st_mtim}, {r.shown, old}));
    }
    if (options.dryRun) {
        if (!options.diff) WriteBytes(stdout, r.shown + "\n");
        return Result::Back;
    }
    const Text temp = TempBeside(leaf);
    // The code comes in by value, read from errno before the unlink can change it.
    auto fail = [&](int code) {
        ::unlinkat(folder.Fd().value, temp.c_str(), 0);
        Complain(Format(_("Cannot put back \"%s\": %s"), {r.shown, SystemErrorText(code)}));
        return Result::Left;
    };
    // A hard link cannot cross file systems, hence the device test. Where it works, the very inode
    // returns, with its owner, mode and times; where it fails for whatever reason, the copy is
    // made instead.
    if (!(was.st_dev == now.st_dev && ::linkat(entry, std::to_string(r.number).c_str(),
                                               folder.Fd().value, temp.c_str(), 0) == 0)) {
        const int made = OpenAt(folder.Fd().value, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL);
        if (made < 0) return fail(errno);
        Closer madeClose{made};
        if (!CopyFileBytes(kept, made)) return fail(errno);
        if (const int code = CopyFileAttributes(kept, made)) return fail(code);
        // Owner before mode, since a change of owner can clear the set-user-ID and set-group-ID
        // bits. EPERM is let pass: an ordinary user may not give files away, and the text is still
        // worth putting back.
        if (::fchown(made, r.owner, r.group) != 0 && errno != EPERM) return fail(errno);
        if (::fchmod(made, r.mode) != 0) return fail(errno);
        // Times come last, as writing the bytes moves the modification time. The access time is
        // left alone.
        const struct timespec times[2] = {{0, UTIME_OMIT}, r.oldModified};
        if (::futimens(made, times) != 0) return fail(errno);
    }
    // As late as it can be: a writer that got in since the check keeps what it wrote.
    struct stat last {};
    // Compared with the look taken before hashing, so a write during the hash, the diff or the
    // copy shows as well.
    if (::fstatat(folder.Fd().value, leaf.c_str(), &last, AT_SYMLINK_NOFOLLOW) != 0 ||
        !Unchanged(last, now)) {
        ::unlinkat(folder.Fd().value, temp.c_str(), 0);
        ChangedSince(r.shown);
        return Result::Left;
    }
    if (::renameat(folder.Fd().value, temp.c_str(), folder.Fd().value, leaf.c_str()) != 0)
        return fail(errno);
    // With a diff, its headers have named the file already.
    if (!options.diff) WriteBytes(stdout, r.shown + "\n");
    return Result::Back;
}

// Looks at the names themselves, links not followed, and knows the file by the device and inode
// the journal noted. Its content plays no part: a file edited after the rename still goes back.
Result UndoRenamed(const RenamedRecord& r, const CliOptions& options) {
    struct stat at {
    }, before{};
    const bool there = ::lstat(r.to.c_str(), &at) == 0;
    const bool taken = ::lstat(r.from.c_str(), &before) == 0;
    if (!there || at.st_dev != r.device || at.st_ino != r.inode) {
        // The inode stands under its old name: the rename never happened, or was undone before.
        if (taken && before.st_dev == r.device && before.st_ino == r.inode) return Result::Back;
        ChangedSince(r.to);
        return Result::Left;
    }
    // Whatever has the old name now is not overwritten.
    if (taken) {
        Complain(Format(_("\"%s\" is taken; \"%s\" left as it is"), {r.from, r.to}));
        return Result::Left;
    }
    if (!options.dryRun) {
        try {
            RenameFile(r.to, r.from);
        } catch (const FileError& e) {
            Complain(FailureText(e));
            return Result::Left;
        }
    }
    // Printed in a dry run too, where it tells what would be done.
    WriteBytes(stdout, r.to + " -> " + r.from + "\n");
    return Result::Back;
}

// In local time.
Text TimeText(std::int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Divides by 1024 until the value is below it: 1023 gives "1023 B", 1536 gives "1.5 KiB". TiB is
// the last unit, so 5120 TiB stays "5120.0 TiB". Rounding comes after the unit is chosen, so one
// byte less than a MiB reads "1024.0 KiB".
Text SizeText(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

// A command line as a shell would take it back: each argument that needs it in single quotes.
Text CommandText(const std::vector<Text>& command) {
    Text line;
    for (const Text& arg : command) {
        if (!line.empty()) line += ' ';
        // An empty argument is quoted too, as '', or it would vanish from the line.
        if (!arg.empty() &&
            arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"
                                  "XYZ0123456789-_./=:,+@%") == Text::npos) {
            line += arg;
            continue;
        }
        line += '\'';
        // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one
        // and opens them again: it's becomes 'it'\''s'.
        for (const char c : arg)
            line += c == '\'' ? Text("'\\''") : Text(1, c);
        line += '\'';
    }
    return line;
}

// Digits alone, with no sign or blank, and nine at most: 999999999 fits an int, so atoi cannot
// overflow. Leading zeros pass, "007" being run 7.
bool RunNumber(const Text& text, int& number) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != Text::npos)
        return false;
    number = std::atoi(text.c_str());
    return true;
}

} // namespace

int UndoRun(const CliOptions& options) {
    Text why;
    const int runs = OpenRunsFolder(false, why);
    if (runs < 0) {
        // No journal yet holds no run.
        if (errno == ENOENT) {
            Complain(_("the journal holds no run to undo"));
            return 1;
        }
        Complain(Format(_("cannot read the journal: %s"), {why}));
        return 2;
    }
    const std::vector<JournalEntry> entries = ListJournal(runs);
    // The list runs from oldest to newest, so its last entry is the latest run.
    const JournalEntry* run = entries.empty() ? nullptr : &entries.back();
    if (!options.operands.empty()) {
        int number = 0;
        // Cleared first, so that an operand naming no run ends in an error and does not fall back
        // to the latest one.
        run = nullptr;
        if (RunNumber(options.operands[0], number))
            for (const JournalEntry& e : entries)
                if (e.number == number) run = &e;
        if (!run) {
            Complain(Format(_("no run %s in the journal"), {options.operands[0]}));
            ::close(runs);
            return 2;
        }
    }
    if (!run) {
        Complain(_("the journal holds no run to undo"));
        ::close(runs);
        return 1;
    }
    const Text number = std::to_string(run->number);
    // Asked for before the broken state, so a run that is both counts as done, with status 0.
    if (run->undone) {
        Complain(Format(_("run %s was undone already; nothing to do"), {number}));
        ::close(runs);
        return 0;
    }
    if (run->broken) {
        Complain(Format(_("run %s cannot be undone: its journal is incomplete"), {number}));
        ::close(runs);
        return 1;
    }
    // Opened relative to the journal's folder, whose own descriptor is not needed after this.
    const int entry = OpenAt(runs, number.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(runs);
    std::vector<ReplacedRecord> replaced;
    std::vector<RenamedRecord> renamed;
    if (entry < 0 || !ReadRecords(entry, replaced, renamed)) {
        Complain(Format(_("cannot read the journal: %s"), {SystemErrorText(errno)}));
        if (entry >= 0) ::close(entry);
        return 2;
    }
    // The files already put back by an undo that left some, which may be made again.
    std::set<int> back;
    {
        const int fd = OpenAt(entry, "back", O_RDONLY);
        if (fd >= 0) {
            const Text text = ReadAll(fd);
            ::close(fd);
            // Only lines ended by a line break count: a last number cut short, "12" of "123",
            // would name another file.
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != Text::npos; at = end + 1)
                back.insert(std::atoi(text.substr(at, end - at).c_str()));
        }
    }
    // A dry run opens no log, so it leaves no trace that a later undo would take for work done.
    const int log = options.dryRun ? -1 : OpenAt(entry, "back", O_WRONLY | O_CREAT | O_APPEND);
    bool left = false;
    // Last change first: a file a run changed twice goes back through its middle state.
    auto done = [&](int k, Result result) {
        // Files put back are noted one by one as they succeed, so an undo that stops midway can go
        // on from there. A note that cannot be written counts as something left, which keeps the
        // run from being marked undone.
        if (result == Result::Left) {
            left = true;
        } else if (log >= 0) {
            const Text line = std::to_string(k) + "\n";
            if (::write(log, line.data(), line.size()) < 0) left = true;
        }
    };
    // Numbers in the log are skipped, not just checked again. If a run took a file from A to B to
    // C and the undo brought it to A, the record of the second change would find neither C nor B
    // and report a change since the run.
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
        if (!back.count(it->number)) done(it->number, UndoReplaced(entry, *it, options));
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it)
        if (!back.count(it->number)) done(it->number, UndoRenamed(*it, options));
    if (log >= 0) ::close(log);
    // The marker makes later undos of this run stop early, so it is set only when nothing was
    // left; otherwise the run stays open to another try.
    if (!left && !options.dryRun) {
        const int marker = OpenAt(entry, "undone", O_WRONLY | O_CREAT);
        if (marker >= 0) ::close(marker);
    }
    ::close(entry);
    std::fflush(stdout);
    return left ? 1 : 0;
}

int ListRuns(const CliOptions& options) {
    Text why;
    const int runs = OpenRunsFolder(false, why);
    if (runs < 0) {
        // No journal yet is an empty one, which has every run forgotten.
        if (errno == ENOENT && !options.forget) return 0;
        Complain(Format(_("cannot read the journal: %s"), {why}));
        return 2;
    }
    const std::vector<JournalEntry> entries = ListJournal(runs);
    int status = 0;
    if (options.forgetAll) {
        // Goes on past a run that cannot be forgotten; one failure is enough for status 2.
        for (const JournalEntry& e : entries)
            if (!ForgetRun(runs, e.number)) status = 2;
    } else if (options.forget) {
        int number = 0;
        if (!RunNumber(*options.forget, number) || !ForgetRun(runs, number)) {
            Complain(Format(_("no run %s in the journal"), {*options.forget}));
            status = 2;
        }
    } else {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const JournalEntry& e = *it;
            // The first state that holds is shown: a run both broken and cut short reads "cannot
            // be undone".
            const Text state = e.broken      ? _("cannot be undone")
                               : e.undone    ? _("undone")
                               : !e.finished ? _("cut short")
                                             : "";
            if (options.json) {
                // A run cut short still counts as undoable, since undo takes what it did record.
                nlohmann::json j = {{"run", e.number},    {"time", e.time},
                                    {"kind", e.kind},     {"command", e.command},
                                    {"files", e.files},   {"bytes", e.bytes},
                                    {"undone", e.undone}, {"undoable", !e.broken && !e.undone}};
                // One compact object a line. Paths and arguments may hold bytes that are not
                // UTF-8; the replace handler puts U+FFFD for them where dump would otherwise
                // throw.
                WriteBytes(stdout,
                           j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
                continue;
            }
            Text line =
                Format("%s  %s  %s  %s  %s",
                       {std::to_string(e.number), TimeText(e.time),
                        Format(P_("%s file", "%s files", e.files), {std::to_string(e.files)}),
                        SizeText(e.bytes), CommandText(e.command)});
            if (!state.empty()) line += "  (" + state + ")";
            WriteBytes(stdout, line + "\n");
        }
    }
    ::close(runs);
    std::fflush(stdout);
    return status;
}

} // namespace strovix::cli
