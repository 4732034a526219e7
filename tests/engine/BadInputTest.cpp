// Bad input for the three runs: entries that are no ordinary file, files of 2 GiB and more,
// awkward names, a table or "Result.txt" that cannot serve, a start directory that vanishes,
// and directories and files this user may not touch. Each gets a clear line and loses nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "FileError.h"
#include "FileRoutines.h"
#include "ReplaceAll.h"
#include "RunRename.h"
#include "RunReplace.h"
#include "RunSearch.h"
#include "Support.h"

namespace strovix::test {
namespace {

const Text Dashes = "-------------";
const Text Header = "From \"alpha\" to \"BETA\":";

// Every file under root with its bytes (links and special files by kind), to show that a run
// changed nothing it should not have and left no stray file.
std::map<std::string, std::string> Tree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        const auto st = it->symlink_status();
        if (fs::is_symlink(st))
            tree[rel] = "<link>";
        else if (fs::is_directory(st))
            tree[rel] = "<dir>";
        else if (fs::is_regular_file(st))
            tree[rel] = std::to_string(fs::file_size(it->path()));
        else
            tree[rel] = "<special>";
    }
    return tree;
}

// Stops a test that hangs instead of letting it wait for ever.
class HangGuard {
  public:
    HangGuard() { ::alarm(20); }
    ~HangGuard() { ::alarm(0); }
};

void MakeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// A sparse file of the given size that begins with "alpha".
void MakeSparse(const std::string& path, off_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "alpha", 5), 5);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

struct Fixture {
    TempDir root;
    FakeWindow w;
    std::string set = root / "set", start = root / "start";
    Fixture() {
        ::mkdir(set.c_str(), 0755);
        ::mkdir(start.c_str(), 0755);
        w.directory = set;
        w.startDir = start;
        w.from = "alpha";
        w.to = "BETA";
    }
    Text Path(const Text& entry) const { return set + "/" + entry; }
};

// Nothing but an ordinary file is ever read: a FIFO, a device or a socket is reported, never
// opened (a FIFO would block the run for ever, /dev/zero would never end); a directory and a
// dangling link name no file and read as the empty text. The run goes on to the file after.
TEST(BadInput, EntriesThatAreNoOrdinaryFileAreReportedNeverRead) {
    HangGuard guard;
    Fixture f;
    ::mkdir(f.Path("alpha-dir").c_str(), 0755);
    ASSERT_EQ(::mkfifo(f.Path("alpha-fifo").c_str(), 0644), 0);
    MakeSocket(f.Path("alpha-sock"));
    ASSERT_EQ(::symlink("nowhere", f.Path("alpha-dangling").c_str()), 0);
    PutFile(f.Path("ok.txt"), "alpha");
    f.w.files = {"alpha-dangling", "alpha-dir", "alpha-fifo", "alpha-sock", "/dev/zero", "ok.txt"};
    const auto before = Tree(f.root.Path());

    RunReplace(f.w);
    const Text notOrdinary = "\": Not an ordinary file";
    EXPECT_EQ(f.w.LogText(), Dashes + "\r\n" + Header + "\r\n\r\n" +                              //
                                 "Cannot read \"" + f.Path("alpha-fifo") + notOrdinary + "\r\n" + //
                                 "Cannot read \"" + f.Path("alpha-sock") + notOrdinary + "\r\n" + //
                                 "Cannot read \"//dev//zero" + notOrdinary + "\r\n" +             //
                                 f.Path("ok.txt") + "\r\n" + SystemText("Всего файлов:") + "\r\n1");
    EXPECT_EQ(GetFile(f.Path("ok.txt")), "BETA");

    FakeWindow& w = f.w;
    w.log.clear();
    w.from = "beta";
    RunSearch(w);
    EXPECT_EQ(w.found, std::vector<Text>{"ok.txt"});
    EXPECT_EQ(w.LogText(), "Cannot read \"" + f.Path("alpha-fifo") + notOrdinary + "\r\n" +
                               "Cannot read \"" + f.Path("alpha-sock") + notOrdinary + "\r\n" +
                               "Cannot read \"/dev/zero" + notOrdinary);
    auto after = Tree(f.root.Path());
    after.erase("set/ok.txt");
    auto was = before;
    was.erase("set/ok.txt");
    EXPECT_EQ(after, was);
}

// A directory is no file: the rename run must not move it (a stale entry of the list may name
// one), and reports it like any rename that fails.
TEST(BadInput, RenameRunLeavesADirectoryWhereItIs) {
    Fixture f;
    ::mkdir(f.Path("alpha-dir").c_str(), 0755);
    PutFile(f.Path("alpha-dir/inner.txt"), "x");
    f.w.files = {"alpha-dir"};
    RunRename(f.w);
    EXPECT_EQ(GetFile(f.Path("alpha-dir/inner.txt")), "x");
    EXPECT_FALSE(std::filesystem::exists(f.Path("BETA-dir")));
    EXPECT_EQ(f.w.LogText(), "Cannot rename \"" + f.Path("alpha-dir") + "\" to \"" +
                                 f.Path("BETA-dir") + "\": Is a directory");
}

// Files of 2 GiB or more (sparse here) are refused whole, never read in part or rewritten.
TEST(BadInput, FilesOfTwoGibibytesOrMoreAreRefused) {
    Fixture f;
    MakeSparse(f.Path("two.txt"), off_t{1} << 31);
    MakeSparse(f.Path("eight.txt"), off_t{1} << 33);
    PutFile(f.Path("ok.txt"), "alpha");
    f.w.files = {"eight.txt", "ok.txt", "two.txt"};
    const Text tooLarge = "\": File is 2 GiB or larger";
    RunReplace(f.w);
    EXPECT_EQ(f.w.LogText(), Dashes + "\r\n" + Header + "\r\n\r\n" +                          //
                                 "Cannot read \"" + f.Path("eight.txt") + tooLarge + "\r\n" + //
                                 f.Path("ok.txt") + "\r\n" +                                  //
                                 "Cannot read \"" + f.Path("two.txt") + tooLarge + "\r\n" +   //
                                 SystemText("Всего файлов:") + "\r\n1");
    f.w.log.clear();
    f.w.from = "alpha";
    RunSearch(f.w);
    EXPECT_TRUE(f.w.found.empty());
    EXPECT_EQ(f.w.log.size(), 2u);
    EXPECT_EQ(std::filesystem::file_size(f.Path("two.txt")), std::uintmax_t{1} << 31);
    EXPECT_EQ(std::filesystem::file_size(f.Path("eight.txt")), std::uintmax_t{1} << 33);
    EXPECT_EQ(Tree(f.set).size(), 3u) << "a stray file was left";
}

// Names are bytes: not valid UTF-8, holding line breaks, beginning with dashes or blanks. Each
// is read, rewritten, renamed and found under exactly its own name.
TEST(BadInput, AwkwardNamesAreHandledByteForByte) {
    const std::vector<Text> names = {
        "\xFF\xFE alpha.txt", "line\r\nbreak alpha", "-alpha.txt", "--alpha", " alpha ",
        "\xD1\x8F alpha \xC3"};
    Fixture f;
    for (const auto& n : names)
        PutFile(f.Path(n), "alpha " + n);
    f.w.files = names;

    RunReplace(f.w);
    ASSERT_EQ(f.w.log.size(), 3 + names.size() + 2);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(f.w.log[3 + i], f.Path(names[i]));
        EXPECT_EQ(GetFile(f.Path(names[i])),
                  "BETA " + ReplaceAll(names[i], "alpha", "BETA", MatchCase::Respect));
    }
    f.w.from = "beta";
    RunSearch(f.w);
    EXPECT_EQ(f.w.found, names);

    f.w.log.clear();
    f.w.from = "alpha";
    f.w.to = "gamma";
    RunRename(f.w);
    EXPECT_TRUE(f.w.log.empty()) << f.w.LogText();
    for (const auto& n : names) {
        const Text renamed = ReplaceAll(n, "alpha", "gamma", MatchCase::Respect);
        EXPECT_EQ(GetFile(f.Path(renamed)),
                  "BETA " + ReplaceAll(n, "alpha", "BETA", MatchCase::Respect))
            << renamed;
    }
    EXPECT_EQ(Tree(f.set).size(), names.size()) << "a stray file was left";
}

// A table path that names a directory names no file: one empty entry, nothing changes (as for
// a missing table). A table of 2 GiB or more, or one that is a FIFO, cannot be read: the run
// stops before any file is touched, with the reason.
TEST(BadInput, TableThatCannotServe) {
    HangGuard guard;
    Fixture f;
    PutFile(f.Path("a.txt"), "alpha");
    f.w.files = {"a.txt"};
    f.w.replType = true;
    f.w.saveLog = true;
    ::mkdir((f.root / "tables").c_str(), 0755);
    f.w.tablePath = f.root / "tables";
    RunReplace(f.w);
    EXPECT_EQ(GetFile(f.Path("a.txt")), "alpha");
    EXPECT_EQ(f.w.log.back(), "0");

    struct Row {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"huge", [](const std::string& p) { MakeSparse(p, off_t{1} << 32); },
         "File is 2 GiB or larger"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "Not an ordinary file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string table = f.root / row.name;
        row.make(table);
        f.w.tablePath = table;
        const Text result = GetFile(f.start + "/Result.txt");
        for (auto run : {&RunReplace, &RunRename}) {
            f.w.log.clear();
            try {
                run(f.w);
                ADD_FAILURE() << "the run did not stop";
            } catch (const FileError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Cannot read \"" + table + "\": " + std::string(row.reason));
            }
            EXPECT_TRUE(f.w.log.empty());
            EXPECT_TRUE(f.w.dirListEnabled && f.w.extEnabled);
            EXPECT_EQ(GetFile(f.Path("a.txt")), "alpha");
            EXPECT_EQ(GetFile(f.start + "/Result.txt"), result);
        }
    }
}

// "Result.txt" that is a directory or read-only, or whose directory is gone by the end of the
// run: the files are still done, the failure is the last line of `Log`, nothing is lost.
TEST(BadInput, ResultFileThatCannotBeAppendedTo) {
    struct Row {
        const char* name;
        std::function<void(Fixture&)> prepare;
        bool removeStartMidRun;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"a directory", [](Fixture& f) { ::mkdir((f.start + "/Result.txt").c_str(), 0755); }, false,
         "Is a directory"},
        {"read-only",
         [](Fixture& f) {
             PutFile(f.start + "/Result.txt", "earlier");
             ::chmod((f.start + "/Result.txt").c_str(), 0444);
         },
         false, "File access denied"},
        {"start directory removed", [](Fixture&) {}, true, "File not found"},
    };
    // Removes the start directory as the run reads its second entry.
    struct Window : FakeWindow {
        std::string removeAt;
        Text FileListItem(int i) const override {
            if (i == 1 && !removeAt.empty()) std::filesystem::remove_all(removeAt);
            return FakeWindow::FileListItem(i);
        }
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        PutFile(f.Path("a.txt"), "alpha");
        PutFile(f.Path("b.txt"), "alpha");
        row.prepare(f);
        Window w;
        static_cast<FakeWindow&>(w) = f.w;
        w.files = {"a.txt", "b.txt"};
        w.saveLog = true;
        if (row.removeStartMidRun) w.removeAt = f.start;
        RunReplace(w);
        EXPECT_EQ(GetFile(f.Path("a.txt")), "BETA");
        EXPECT_EQ(GetFile(f.Path("b.txt")), "BETA");
        EXPECT_EQ(w.log.back(),
                  "Cannot write \"" + f.start + "/Result.txt\": " + std::string(row.reason));
        EXPECT_EQ(w.log[w.log.size() - 2], "2");
        if (std::string(row.name) == "read-only") {
            EXPECT_EQ(GetFile(f.start + "/Result.txt"), "earlier");
        }
    }
}

// A file whose mode grants no write permission is never replaced, also by root, who could.
TEST(BadInput, ReadOnlyFileIsNeverReplaced) {
    Fixture f;
    PutFile(f.Path("ro.txt"), "alpha");
    ::chmod(f.Path("ro.txt").c_str(), 0444);
    PutFile(f.Path("rw.txt"), "alpha");
    f.w.files = {"ro.txt", "rw.txt"};
    RunReplace(f.w);
    EXPECT_EQ(f.w.log[3], "Cannot write \"" + f.Path("ro.txt") + "\": File access denied");
    EXPECT_EQ(GetFile(f.Path("ro.txt")), "alpha");
    EXPECT_EQ(GetFile(f.Path("rw.txt")), "BETA");
    EXPECT_EQ(Tree(f.set).size(), 2u) << "a stray file was left";
}

// Runs body in a child process as an unprivileged user, so that permissions hold also when
// the suite runs as root; the child's failures come back as text.
std::string AsUnprivilegedUser(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string failure;
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
            failure = "cannot drop privileges";
        } else {
            failure = body();
        }
        if (!failure.empty() && ::write(fds[1], failure.data(), failure.size()) < 0) _exit(2);
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child failed)";
    return out;
}

std::string Expect(bool ok, const std::string& what) {
    return ok ? std::string() : what + "\n";
}

// A directory that refuses new files, a file the user cannot read, a table the user cannot
// read: each is reported with "File access denied" and nothing changes.
TEST(BadInput, PermissionsRefusedToTheUser) {
    Fixture f;
    ::chmod(f.root.Path().c_str(), 0755);
    const std::string locked = f.root / "locked";
    ::mkdir(locked.c_str(), 0755);
    PutFile(locked + "/alpha.txt", "alpha");
    ::chmod((locked + "/alpha.txt").c_str(), 0666);
    ::chmod(locked.c_str(), 0555);
    PutFile(f.Path("secret.txt"), "alpha");
    ::chmod(f.Path("secret.txt").c_str(), 0000);
    PutFile(f.Path("open.txt"), "alpha");
    ::chmod(f.Path("open.txt").c_str(), 0666);
    ::chmod(f.set.c_str(), 0777);
    ::chmod(f.start.c_str(), 0777);
    // No one but root may read secret.txt (also the table here), and the child is not root;
    // open.txt and the set's directory are open to it.
    const auto before = Tree(f.root.Path());
    const std::string denied = "\": File access denied";

    std::string failures = AsUnprivilegedUser([&] {
        std::string out;
        FakeWindow w = f.w;
        w.files = {locked + "/alpha.txt", "open.txt", "secret.txt"};
        RunReplace(w);
        Text lockedPath;
        for (char c : locked + "/alpha.txt")
            lockedPath += c == '/' ? Text("//") : Text(1, c);
        out += Expect(w.log.size() == 8 && w.log[3] == "Cannot write \"" + lockedPath + denied &&
                          w.log[4] == f.Path("open.txt") &&
                          w.log[5] == "Cannot read \"" + f.Path("secret.txt") + denied,
                      "content run: " + w.LogText());
        w.log.clear();
        w.files = {"secret.txt", "open.txt"};
        w.from = "beta";
        RunSearch(w);
        out += Expect(w.found == std::vector<Text>{"open.txt"} &&
                          w.LogText() == "Cannot read \"" + f.Path("secret.txt") + denied,
                      "search run: " + w.LogText());
        w.log.clear();
        w.files = {locked + "/alpha.txt"};
        w.from = "alpha";
        RunRename(w);
        out += Expect(w.LogText() == "Cannot rename \"" + locked + "/alpha.txt\" to \"" + locked +
                                         "/BETA.txt" + denied,
                      "rename run: " + w.LogText());
        w.log.clear();
        w.replType = true;
        w.tablePath = f.Path("secret.txt");
        try {
            RunReplace(w);
            out += "unreadable table did not stop the run\n";
        } catch (const FileError& e) {
            out += Expect(std::string(e.what()) == "Cannot read \"" + f.Path("secret.txt") + denied,
                          e.what());
        }
        return out;
    });
    EXPECT_EQ(failures, "");
    auto after = Tree(f.root.Path());
    EXPECT_EQ(after.erase("set/open.txt"), 1u);
    auto was = before;
    was.erase("set/open.txt");
    EXPECT_EQ(after, was) << "something changed or a stray file was left";
    EXPECT_EQ(GetFile(locked + "/alpha.txt"), "alpha");
    ::chmod(f.Path("secret.txt").c_str(), 0600);
    EXPECT_EQ(GetFile(f.Path("secret.txt")), "alpha");
}

} // namespace
} // namespace strovix::test
