// strovix-cli's journal and undo: replace, table replace and rename put back; a file changed
// since left; real ext4, btrfs, XFS and tmpfs (hard links, reflinks, copies) with owners, modes,
// ACLs and attributes; a journal on a full tmpfs; killed runs; a second user's journal.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <random>
#include <sstream>
#include <thread>

#include "CliSupport.h"

namespace strovix::test {
namespace {

// Runs strovix-cli with its journal (kept by default) in state.
CliResult Cli(const std::vector<std::string>& args, const std::string& cwd,
              const std::string& state, std::vector<std::string> env = {}) {
    env.push_back("XDG_STATE_HOME=" + state);
    return RunCli(args, cwd, env);
}

bool CommandExists(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What undo must give back of a file: its bytes, mode, owner, group, time and every attribute.
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    timespec mtime{};
    std::map<std::string, std::string> attributes;
    bool operator==(const FileState& o) const {
        return bytes == o.bytes && mode == o.mode && uid == o.uid && gid == o.gid &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               attributes == o.attributes;
    }
};

std::ostream& operator<<(std::ostream& out, const FileState& s) {
    out << "{" << s.bytes.size() << " bytes, mode " << std::oct << s.mode << std::dec << ", "
        << s.uid << ":" << s.gid << ", mtime " << s.mtime.tv_sec << "." << s.mtime.tv_nsec;
    for (const auto& [name, value] : s.attributes)
        out << ", " << name << "=" << value.size() << " bytes";
    return out << "}";
}

FileState StateOf(const std::string& path) {
    FileState s;
    s.bytes = GetFile(path);
    struct stat st {};
    ::lstat(path.c_str(), &st);
    s.mode = st.st_mode & 07777;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.mtime = st.st_mtim;
    char names[4096];
    const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t v = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
        // The security label a file system gives every file of its own is no attribute of ours.
        if (std::string(names + at).rfind("security.", 0) == 0) continue;
        s.attributes[names + at] = v >= 0 ? std::string(value, std::size_t(v)) : "?";
    }
    return s;
}

// The files of a folder (not below), each with its state.
std::map<std::string, FileState> States(const std::string& folder) {
    std::map<std::string, FileState> all;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) all[e.path().filename().string()] = StateOf(e.path().string());
    return all;
}

// The lines of the one run's index in a journal.
std::vector<std::string> IndexLines(const std::string& state) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::directory_iterator(state + "/strovix/runs")) {
        std::istringstream in(GetFile(e.path().string() + "/index"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

// ---- The three kinds of run, put back

struct RunRow {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> put; // what undo prints, one a line, in its order
};

class UndoRuns : public ::testing::TestWithParam<RunRow> {};

TEST_P(UndoRuns, PutsTheFilesBackAndOnlyOnce) {
    const RunRow& row = GetParam();
    TempDir dir;
    const std::string files = dir / "d", state = dir / "state";
    ::mkdir(files.c_str(), 0755);
    PutFile(files + "/color.txt", "color and colors\n");
    PutFile(files + "/plain.txt", "no such word\n");
    PutFile(files + "/two.txt", "colorcolor\r\nmore color");
    ::chmod((files + "/two.txt").c_str(), 0640);
    PutFile(dir / "table.txt", "color=colour\nmore=less\n");
    const auto before = States(files);

    CliResult run = Cli(row.args, dir.Path(), state);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(States(files), before) << "the run changed nothing";
    const auto changed = States(files);

    CliResult dry = Cli({"undo", "-n"}, dir.Path(), state);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(States(files), changed) << "a dry undo changed a file";

    CliResult undo = Cli({"undo"}, dir.Path(), state);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "");
    EXPECT_EQ(dry.out, undo.out);
    std::string put;
    for (std::string line : row.put) {
        for (std::size_t at; (at = line.find('@')) != std::string::npos;)
            line.replace(at, 1, files);
        put += line + "\n";
    }
    EXPECT_EQ(undo.out, put);
    EXPECT_EQ(States(files), before);
    EXPECT_EQ(TempDir::NamesIn(files),
              (std::vector<std::string>{"color.txt", "plain.txt", "two.txt"}))
        << "a stray file is left";

    CliResult again = Cli({"undo"}, dir.Path(), state);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "strovix-cli: run 1 was undone already; nothing to do\n");
    EXPECT_EQ(States(files), before);

    CliResult runs = Cli({"runs"}, dir.Path(), state);
    EXPECT_EQ(runs.status, 0) << runs.err;
    EXPECT_NE(runs.out.find("strovix-cli " + row.args[0]), std::string::npos) << runs.out;
    EXPECT_NE(runs.out.find("(undone)"), std::string::npos) << runs.out;
}

std::string RunRowName(const ::testing::TestParamInfo<RunRow>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UndoRuns,
    ::testing::Values(
        RunRow{"replace",
               {"replace", "--from", "color", "--to", "colour", "d"},
               {"d/two.txt", "d/color.txt"}},
        RunRow{"table", {"replace", "-t", "table.txt", "d"}, {"d/two.txt", "d/color.txt"}},
        RunRow{"rename",
               {"rename", "--from", "o", "--to", "0", "d"},
               {"@/tw0.txt -> @/two.txt", "@/c0l0r.txt -> @/color.txt"}}),
    RunRowName);

// A rename run's undo names each move; its paths are absolute, so checked apart.
TEST(Undo, RenamedFilesGoBackWhereTheirNameIsFree) {
    TempDir dir;
    const std::string files = dir / "d", state = dir / "state";
    ::mkdir(files.c_str(), 0755);
    PutFile(files + "/a1.txt", "1");
    PutFile(files + "/a2.txt", "2");
    ASSERT_EQ(Cli({"rename", "--from", "a", "--to", "b", "d"}, dir.Path(), state).status, 0);
    PutFile(files + "/a2.txt", "taken since");
    CliResult undo = Cli({"undo"}, dir.Path(), state);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "strovix-cli: \"" + files + "/a2.txt\" is taken; \"" + files +
                            "/b2.txt\" left as it is\n");
    EXPECT_EQ(undo.out, files + "/b1.txt -> " + files + "/a1.txt\n");
    EXPECT_EQ(GetFile(files + "/a1.txt"), "1");
    EXPECT_EQ(GetFile(files + "/b2.txt"), "2");
    // Once the name is free again the run can be finished.
    ::unlink((files + "/a2.txt").c_str());
    undo = Cli({"undo"}, dir.Path(), state);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(TempDir::NamesIn(files), (std::vector<std::string>{"a1.txt", "a2.txt"}));
}

// Fault guarded: undo must never put an old file over one that changed after the run.
TEST(Undo, AFileChangedSinceTheRunIsLeftAndReported) {
    TempDir dir;
    const std::string files = dir / "d", state = dir / "state";
    ::mkdir(files.c_str(), 0755);
    PutFile(files + "/a.txt", "x");
    PutFile(files + "/b.txt", "x");
    PutFile(files + "/c.txt", "x");
    ASSERT_EQ(Cli({"replace", "--from", "x", "--to", "y", "d"}, dir.Path(), state).status, 0);
    // The same size and a later run's bytes, in place (same inode), and one removed.
    {
        std::ofstream b(files + "/b.txt", std::ios::binary | std::ios::in | std::ios::out);
        b << "z";
    }
    ::unlink((files + "/c.txt").c_str());
    CliResult undo = Cli({"undo", "--diff"}, dir.Path(), state);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "strovix-cli: \"d/c.txt\" changed since the run; left as it is\n"
                        "strovix-cli: \"d/b.txt\" changed since the run; left as it is\n");
    EXPECT_NE(undo.out.find("-y\n\\ No newline at end of file\n+x\n"), std::string::npos)
        << undo.out;
    EXPECT_EQ(GetFile(files + "/a.txt"), "x");
    EXPECT_EQ(GetFile(files + "/b.txt"), "z");
    // Not marked undone: what was left may be put back later; what went back stays.
    PutFile(files + "/b.txt", "y");
    undo = Cli({"undo"}, dir.Path(), state);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "strovix-cli: \"d/c.txt\" changed since the run; left as it is\n");
    EXPECT_EQ(GetFile(files + "/a.txt"), "x");
}

TEST(Undo, RunsListsNewestFirstAndForgets) {
    TempDir dir;
    const std::string state = dir / "state";
    PutFile(dir / "a.txt", "one");
    // No journal yet: nothing listed, nothing to forget or undo.
    EXPECT_EQ(Cli({"runs"}, dir.Path(), state).status, 0);
    const CliResult none = Cli({"undo"}, dir.Path(), state);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "strovix-cli: the journal holds no run to undo\n");
    EXPECT_EQ(Cli({"runs", "--forget", "--all"}, dir.Path(), state).status, 0);
    for (const char* to : {"two", "too", "zoo"})
        ASSERT_EQ(Cli({"replace", "--from", "o", "--to", to, "a.txt"}, dir.Path(), state).status,
                  0);
    CliResult json = Cli({"runs", "--json"}, dir.Path(), state);
    ASSERT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    std::vector<int> numbers;
    for (std::string line; std::getline(lines, line);)
        numbers.push_back(std::atoi(line.substr(line.find("\"run\":") + 6).c_str()));
    EXPECT_EQ(numbers, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(Cli({"runs", "--forget", "2"}, dir.Path(), state).status, 0);
    CliResult text = Cli({"runs"}, dir.Path(), state);
    EXPECT_EQ(text.out.rfind("3  ", 0), 0u) << text.out;
    EXPECT_EQ(text.out.find("\n2  "), std::string::npos) << text.out;
    CliResult missing = Cli({"undo", "2"}, dir.Path(), state);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "strovix-cli: no run 2 in the journal\n");
    EXPECT_EQ(Cli({"runs", "--forget", "--all"}, dir.Path(), state).status, 0);
    EXPECT_EQ(Cli({"runs"}, dir.Path(), state).out, "");
    EXPECT_EQ(Cli({"undo"}, dir.Path(), state).err,
              "strovix-cli: the journal holds no run to undo\n");
}

// Fault guarded: a run that changed nothing was kept as the newest run, so that `undo` took it
// back (exit 0, nothing done) and left the run before it, which had changed files, in place.
// Such a run, a replace or a rename, keeps no entry.
TEST(Undo, ARunThatChangesNothingLeavesNothingToUndo) {
    TempDir dir;
    const std::string state = dir / "state";
    PutFile(dir / "a.txt", "one");
    ASSERT_EQ(Cli({"replace", "--from", "one", "--to", "two", "a.txt"}, dir.Path(), state).status,
              0);
    ASSERT_EQ(Cli({"replace", "--from", "one", "--to", "six", "a.txt"}, dir.Path(), state).status,
              0);
    ASSERT_EQ(Cli({"rename", "--from", "zzz", "--to", "y", "a.txt"}, dir.Path(), state).status, 0);
    const CliResult runs = Cli({"runs"}, dir.Path(), state);
    EXPECT_EQ(runs.out.rfind("1  ", 0), 0u) << runs.out;
    EXPECT_EQ(std::count(runs.out.begin(), runs.out.end(), '\n'), 1) << runs.out;
    const CliResult undo = Cli({"undo"}, dir.Path(), state);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(GetFile(dir / "a.txt"), "one");
}

// Which runs keep a journal: every real replace and rename by default, none that asks for
// none, by its option or the environment, unless it asks for one all the same.
TEST(Undo, EveryRealRunIsJournaledUnlessItAsksForNone) {
    struct Row {
        const char* name;
        std::vector<std::string> args, env;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"replace", {"replace", "--from", "o", "--to", "0", "a.txt"}, {}, true},
        {"rename", {"rename", "--from", "a", "--to", "b", "a.txt"}, {}, true},
        {"no_journal", {"replace", "--from", "o", "--to", "0", "a.txt", "--no-journal"}, {}, false},
        {"env_0", {"replace", "--from", "o", "--to", "0", "a.txt"}, {"STROVIX_JOURNAL=0"}, false},
        {"env_no", {"rename", "--from", "a", "--to", "b", "a.txt"}, {"STROVIX_JOURNAL=no"}, false},
        {"env_1", {"replace", "--from", "o", "--to", "0", "a.txt"}, {"STROVIX_JOURNAL=1"}, true},
        {"env_0_journal",
         {"replace", "--from", "o", "--to", "0", "a.txt", "--journal"},
         {"STROVIX_JOURNAL=0"},
         true},
        {"journal_then_no",
         {"replace", "--journal", "--no-journal", "-t", "t", "a.txt"},
         {},
         false},
        {"dry_run", {"replace", "-n", "--from", "o", "--to", "0", "a.txt"}, {}, false},
        {"search", {"search", "-e", "o", "a.txt"}, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string state = dir / "state";
        PutFile(dir / "a.txt", "one");
        PutFile(dir / "t", "o=0\n");
        const CliResult run = Cli(row.args, dir.Path(), state, row.env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const CliResult runs = Cli({"runs", "--json"}, dir.Path(), state);
        EXPECT_EQ(runs.out.empty(), !row.kept) << runs.out;
    }
}

TEST(Undo, KeepsTheLastRunsWithinTheLimit) {
    TempDir dir;
    const std::string state = dir / "state";
    PutFile(dir / "a.txt", std::string(1000, 'a'));
    for (int i = 0; i < 22; ++i)
        ASSERT_EQ(Cli({"replace", "--from", i % 2 ? "b" : "a", "--to", i % 2 ? "a" : "b", "a.txt"},
                      dir.Path(), state)
                      .status,
                  0);
    std::vector<std::string> runs = TempDir::NamesIn(state + "/strovix/runs");
    EXPECT_EQ(runs.size(), 20u);
    std::vector<int> numbers;
    for (const std::string& run : runs)
        numbers.push_back(std::stoi(run));
    EXPECT_EQ(*std::min_element(numbers.begin(), numbers.end()), 3);
    // Room for two runs' old bytes: the older ones go.
    CliResult small = Cli({"replace", "--from", "a", "--to", "b", "a.txt", "--journal-limit", "2K"},
                          dir.Path(), state);
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(small.err, "");
    EXPECT_EQ(TempDir::NamesIn(state + "/strovix/runs"), (std::vector<std::string>{"22", "23"}));
    // A run whose files alone pass the limit, though each is within it, keeps no journal at all
    // and says so at its start, before any file; it runs all the same.
    PutFile(dir / "b.txt", std::string(1000, 'a'));
    PutFile(dir / "a.txt", std::string(1000, 'a'));
    CliResult over = Cli({"replace", "--from", "a", "--to", "b", "a.txt", "b.txt"}, dir.Path(),
                         state, {"STROVIX_JOURNAL_LIMIT=1500"});
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.err.substr(0, over.err.find('\n') + 1),
              "strovix-cli: this run cannot be undone: its old files pass the "
              "journal's limit of 1500 bytes\n");
    EXPECT_EQ(over.err.find("undone", over.err.find('\n')), std::string::npos) << over.err;
    EXPECT_EQ(GetFile(dir / "a.txt"), std::string(1000, 'b'));
    EXPECT_EQ(GetFile(dir / "b.txt"), std::string(1000, 'b'));
    EXPECT_EQ(TempDir::NamesIn(state + "/strovix/runs"), (std::vector<std::string>{"22", "23"}));
    // Within it, the run is journaled.
    CliResult within = Cli({"replace", "--from", "b", "--to", "c", "a.txt", "b.txt"}, dir.Path(),
                           state, {"STROVIX_JOURNAL_LIMIT=2000"});
    EXPECT_EQ(within.err.find("undone"), std::string::npos) << within.err;
    EXPECT_EQ(TempDir::NamesIn(state + "/strovix/runs"), (std::vector<std::string>{"24"}));
    // --no-journal keeps none.
    ASSERT_EQ(
        Cli({"replace", "--from", "c", "--to", "d", "b.txt", "--no-journal"}, dir.Path(), state)
            .status,
        0);
    EXPECT_EQ(TempDir::NamesIn(state + "/strovix/runs"), std::vector<std::string>{"24"});
}

// ---- Real file systems

// A file system made for one test: a loop image (ext4, btrfs, XFS) or a tmpfs, mounted under
// folder, unmounted afterwards. Where the machine cannot, Why() says why.
class Mounted {
  public:
    Mounted(const std::string& kind, const std::string& folder) : mount_(folder + "/" + kind) {
        if (::geteuid() != 0) {
            why_ = "needs root to mount";
            return;
        }
        ::mkdir(mount_.c_str(), 0755);
        if (kind == "tmpfs") {
            if (::mount("strovix-test", mount_.c_str(), "tmpfs", 0, "size=8m") != 0)
                why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            mounted_ = why_.empty();
            return;
        }
        const std::string mkfs = "mkfs." + kind;
        if (!CommandExists(mkfs)) {
            why_ = mkfs + " missing (Debian: e2fsprogs, btrfs-progs, xfsprogs)";
            return;
        }
        image_ = folder + "/" + kind + ".img";
        // XFS's smallest file system is 300 MiB; the image is sparse.
        const std::string make =
            "truncate -s " + std::string(kind == "xfs" ? "320M" : "160M") + " " + image_ + " && " +
            mkfs + (kind == "ext4" ? " -q -F " : " -q -f ") + image_ + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why_ = "cannot make the image with " + mkfs;
            return;
        }
        if (std::system(("mount -o loop " + image_ + " " + mount_ + " 2>/dev/null").c_str()) != 0) {
            why_ = "the kernel cannot mount " + kind + " on a loop device here";
            return;
        }
        mounted_ = true;
    }
    ~Mounted() {
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
        if (!image_.empty()) ::unlink(image_.c_str());
        ::rmdir(mount_.c_str());
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return mount_; }

  private:
    std::string mount_, image_, why_;
    bool mounted_ = false;
};

// Where the journal is against the files.
enum class Split {
    Beside,     // in the files' own folder tree
    Subvolumes, // files and journal in two btrfs subvolumes of the image
    BindMount,  // the journal in a bind mount of the image's own folder: one file system
    Elsewhere,  // on /tmp's file system
};

struct PlaceRow {
    const char* name;
    const char* fileSystem; // where the files are
    Split split;
    char how; // how the old files are kept: L link, F reflink, C copy
};

class UndoPlaces : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(UndoPlaces, OwnersModesAclsAndAttributesComeBack) {
    const PlaceRow& row = GetParam();
    TempDir dir;
    Mounted fs(row.fileSystem, dir.Path());
    if (!fs.Why().empty()) GTEST_SKIP() << fs.Why();
    const std::string files = fs.Path() + "/d",
                      state = row.split == Split::Elsewhere   ? dir / "state"
                              : row.split == Split::BindMount ? dir / "bound"
                                                              : fs.Path() + "/state";
    struct Unbind {
        std::string path;
        ~Unbind() {
            if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
        }
    } unbind;
    if (row.split == Split::BindMount) {
        ::mkdir((fs.Path() + "/state").c_str(), 0700);
        ::mkdir(state.c_str(), 0700);
        if (::mount((fs.Path() + "/state").c_str(), state.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "cannot bind-mount: " << std::strerror(errno);
        unbind.path = state;
    }
    if (row.split == Split::Subvolumes) {
        if (std::system(("btrfs -q subvolume create " + files +
                         " >/dev/null 2>&1 && btrfs -q "
                         "subvolume create " +
                         state + " >/dev/null 2>&1")
                            .c_str()) != 0)
            GTEST_SKIP() << "cannot make btrfs subvolumes";
    } else {
        ::mkdir(files.c_str(), 0755);
    }
    const std::string plain = files + "/plain.txt", owned = files + "/owned.txt",
                      acl = files + "/acl.txt";
    PutFile(plain, "color\n");
    PutFile(owned, "color color\n");
    PutFile(acl, std::string(100000, 'c') + "color");
    ::chown(owned.c_str(), 1234, 5678);
    ::chmod(owned.c_str(), 0604);
    const bool xattrs = ::setxattr(plain.c_str(), "user.note", "kept", 4, 0) == 0;
    const bool acls = std::system(("setfacl -m u:1234:rw " + acl + " 2>/dev/null").c_str()) == 0;
    const auto before = States(files);

    CliResult run = Cli({"replace", "--from", "color", "--to", "colour", files}, dir.Path(), state);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = IndexLines(state);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.find(" /") - 1, 1), std::string(1, row.how)) << line;
    EXPECT_NE(States(files), before);

    CliResult undo = Cli({"undo"}, dir.Path(), state);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(States(files), before);
    std::cout << "[undo] " << row.name << ": kept by " << row.how
              << (xattrs ? ", user.* attribute" : ", no user.* attributes here")
              << (acls ? ", ACL" : ", no ACL here") << "\n";
}

std::string PlaceRowName(const ::testing::TestParamInfo<PlaceRow>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UndoPlaces,
    ::testing::Values(PlaceRow{"ext4_hard_links", "ext4", Split::Beside, 'L'},
                      PlaceRow{"btrfs_subvolumes_reflinks", "btrfs", Split::Subvolumes, 'F'},
                      PlaceRow{"xfs_bind_mount_reflinks", "xfs", Split::BindMount, 'F'},
                      PlaceRow{"tmpfs_beside_another_copies", "tmpfs", Split::Elsewhere, 'C'}),
    PlaceRowName);

// Fault guarded: a journal that cannot be written (its tmpfs full) must not stop or fail the run.
TEST(Undo, AJournalOnAFullTmpfsLetsTheRunGoOn) {
    TempDir dir;
    Mounted small("tmpfs", dir.Path());
    if (!small.Why().empty()) GTEST_SKIP() << small.Why();
    const std::string files = dir / "d";
    ::mkdir(files.c_str(), 0755);
    // The old files are copies there (another file system) and fill it at the third.
    for (int i = 0; i < 6; ++i)
        PutFile(files + "/f" + std::to_string(i) + ".txt", std::string(3 << 20, 'a'));
    CliResult run = Cli({"replace", "--from", "a", "--to", "b", "d"}, dir.Path(), small.Path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "strovix-cli: this run cannot be undone: No space left on device\n");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(GetFile(files + "/f" + std::to_string(i) + ".txt"), std::string(3 << 20, 'b'));
    CliResult undo = Cli({"undo"}, dir.Path(), small.Path());
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.err, "strovix-cli: run 1 cannot be undone: its journal is incomplete\n");
    // Its old files gave their room back.
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(small.Path().c_str(), &vfs), 0);
    EXPECT_GT(vfs.f_bfree * vfs.f_frsize, std::uint64_t(7) << 20);
}

// ---- Killed runs

// Fault guarded: a run killed at any moment must leave a journal whose undo brings back every
// file it finished and writes no wrong one. Half the kills hold the run mid-way by not draining
// its report (a pipe of one page); the others come at a random moment. The old files are kept
// on the workers: hard links where the journal is beside the files, copies where it is on a
// tmpfs of its own (where a kill between a file's line and its rename left the old bytes under
// a new inode, which undo took for a file changed since: 1 of 3 runs of the suite).
class UndoKilled : public ::testing::TestWithParam<const char*> {};

TEST_P(UndoKilled, AKilledRunIsPutBackWhole) {
    TempDir dir;
    const std::string files = dir / "d";
    std::string state = dir / "state";
    std::optional<Mounted> elsewhere;
    if (std::string(GetParam()) == "copies") {
        elsewhere.emplace("tmpfs", dir.Path());
        if (!elsewhere->Why().empty()) GTEST_SKIP() << elsewhere->Why();
        state = elsewhere->Path();
    }
    ::mkdir(files.c_str(), 0755);
    constexpr int Count = 600;
    std::map<std::string, std::string> before;
    for (int i = 0; i < Count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        before[name] = "alpha " + std::to_string(i) + " alpha\n";
        PutFile(files + "/" + name, before[name]);
    }
    auto run = [&](bool hold, long micros) {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            ::setenv("STROVIX_THREADS", "4", 1);
            ::execl(STROVIX_CLI, STROVIX_CLI, "replace", files.c_str(), "--from", "alpha", "--to",
                    "OMEGA", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        bool held = false;
        if (hold) {
            const std::string call = std::to_string(SYS_write) + " 0x1 ";
            for (int i = 0; i < 60000 && !held; ++i) {
                std::error_code error;
                for (const auto& task : std::filesystem::directory_iterator(
                         "/proc/" + std::to_string(pid) + "/task", error))
                    held = held || GetFile(task.path().string() + "/syscall").rfind(call, 0) == 0;
                if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(held) << "the run was never held";
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        return held ? 1 : 0;
    };
    // A clean run's time, for the random moments.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(
        Cli({"replace", "--from", "alpha", "--to", "OMEGA", "d", "--no-journal"}, dir.Path(), state)
            .status,
        0);
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    std::mt19937 random(12345);
    int midRun = 0;
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        for (const auto& [name, bytes] : before)
            PutFile(files + "/" + name, bytes);
        Cli({"runs", "--forget", "--all"}, dir.Path(), state);
        run(k % 2 == 0, static_cast<long>(random() % static_cast<unsigned>(took + 1)));
        int changed = 0;
        for (const auto& [name, bytes] : before)
            changed += GetFile(files + "/" + name) != bytes;
        midRun += changed > 0 && changed < Count;
        CliResult undo = Cli({"undo"}, dir.Path(), state);
        // A kill before the journal's first line leaves nothing to undo; otherwise all goes back.
        if (changed) {
            EXPECT_EQ(undo.status, 0) << undo.err;
        }
        for (const auto& [name, bytes] : before)
            ASSERT_EQ(GetFile(files + "/" + name), bytes) << name << "\n" << undo.err;
    }
    std::cout << "[undo] kills (" << GetParam() << "): " << midRun << " of 12 landed mid-run\n";
}

INSTANTIATE_TEST_SUITE_P(Cli, UndoKilled, ::testing::Values("hard_links", "copies"),
                         [](const auto& info) { return std::string(info.param); });

// ---- Whose journal

TEST(Undo, AJournalIsTheUsersOwnAndNeverALink) {
    TempDir dir;
    const std::string state = dir / "state";
    PutFile(dir / "a.txt", "x");
    ::mkdir(state.c_str(), 0700);
    // A link in place of the journal's folder: refused, the run goes on without one.
    ::symlink(dir.Path().c_str(), (state + "/strovix").c_str());
    CliResult run = Cli({"replace", "--from", "x", "--to", "y", "a.txt"}, dir.Path(), state);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.rfind("strovix-cli: this run cannot be undone: \"" + state + "/strovix\"", 0),
              0u)
        << run.err;
    EXPECT_EQ(GetFile(dir / "a.txt"), "y");
    EXPECT_FALSE(std::filesystem::exists(dir / "runs"));
    ::unlink((state + "/strovix").c_str());

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
    if (!CommandExists("useradd")) GTEST_SKIP() << "useradd missing";
    ASSERT_EQ(Cli({"replace", "--from", "y", "--to", "z", "a.txt"}, dir.Path(), state).status, 0);
    const std::string user = "strovix-j" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("useradd -M -N -s /usr/sbin/nologin " + user + " 2>/dev/null").c_str()),
              0);
    struct Removed {
        std::string user;
        ~Removed() {
            [[maybe_unused]] const int r =
                std::system(("userdel " + user + " 2>/dev/null").c_str());
        }
    } removed{user};
    const struct passwd* pw = ::getpwnam(user.c_str());
    ASSERT_TRUE(pw);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(state.c_str(), 0755);
    // The second user, pointed at root's journal: neither undo nor runs reaches it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"undo"}, std::vector<std::string>{"runs"}}) {
        ::fflush(nullptr);
        const std::string err = dir / "err";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(fd, 2);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(uid, uid, uid) != 0)
                ::_exit(126);
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            ::execl(STROVIX_CLI, STROVIX_CLI, args[0].c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 2) << args[0];
        EXPECT_EQ(GetFile(err), "strovix-cli: cannot read the journal: \"" + state +
                                    "/strovix\": " + std::strerror(EACCES) + "\n")
            << args[0];
    }
    EXPECT_EQ(GetFile(dir / "a.txt"), "z");
}

} // namespace
} // namespace strovix::test
