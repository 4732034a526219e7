// The runs under the real conditions that no fault shim can make: a file size limit
// (`ulimit -f`), paths longer than PATH_MAX, files with a real ACL and extended attributes,
// another process appending during the run, and a small tmpfs that really fills up. A test
// skips, saying why, only where the machine lacks the feature.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "FileRoutines.h"
#include "Folders.h"
#include "ReadAhead.h"
#include "Reliability.h"
#include "ReplaceAll.h"
#include "RunRename.h"
#include "RunReplace.h"
#include "RunSearch.h"
#include "SearchReads.h"
#include "SignalDispositions.h"

namespace strovix::test {
namespace {

// What a child process made of its work: its exit and the text it sent back.
struct ChildOutcome {
    int status = 0;
    std::string text;
    bool Exited() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    std::string How() const {
        if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
};

// Runs fn in a forked child (as uid 65534 when asked, and the tests run as root) and gives
// back the text it returned.
ChildOutcome InForkedChild(const std::function<std::string()>& fn, bool asNobody = false) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                         ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(102);
        std::string text;
        try {
            text = fn();
        } catch (const std::exception& e) {
            text = std::string("child failed: ") + e.what();
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        outcome.text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &outcome.status, 0);
    return outcome;
}

// A content run of "alpha" to "OMEGA-LONGER", case respected, "Result.txt" in start.
void SetUpRun(FakeWindow& w, const std::string& set, const std::string& start) {
    w.directory = set;
    w.startDir = start;
    w.saveLog = true;
    w.matchCase = true;
    w.from = "alpha";
    w.to = "OMEGA-LONGER";
}

bool HasStrayFile(const std::string& folder) {
    for (const auto& name : TempDir::NamesIn(folder))
        if (name.find(TempMarker) != std::string::npos) return true;
    return false;
}

// The folder of a run's files and its start folder, for "Result.txt", in a fresh folder.
struct RunFolders {
    TempDir root;
    std::string set = root / "set", start = root / "start";
    RunFolders() {
        ::mkdir(set.c_str(), 0755);
        ::mkdir(start.c_str(), 0755);
    }
};

// ---- 1. A file size limit

constexpr rlim_t SizeLimit = 64 * 1024;

void LimitFileSize() {
    const struct rlimit limit { SizeLimit, SizeLimit };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Fault: SIGXFSZ killed the run at the first file that grew past the limit, leaving its
// temporary file, the files after it untouched and nothing logged.
TEST(FileSizeLimit, TheFileIsReportedAndTheRunGoesOn) {
    const RunFolders folders;
    const std::string &set = folders.set, &start = folders.start;
    // big.txt grows past the limit; "Result.txt" is 10 bytes short of it, so the append is
    // cut short part way and must be taken back.
    Text big(SizeLimit - 100, 'x');
    for (int i = 0; i < 20; ++i)
        big += "alpha";
    const Text oldResult(SizeLimit - 10, 'r');
    PutFile(set + "/big.txt", big);
    PutFile(set + "/small.txt", "alpha");
    PutFile(set + "/z.txt", "z alpha");
    PutFile(start + "/Result.txt", oldResult);
    FakeWindow w;
    SetUpRun(w, set, start);
    w.files = {"big.txt", "small.txt", "z.txt"};

    const ChildOutcome child = InForkedChild([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        SetSignalDispositions();
        LimitFileSize();
        RunReplace(w);
        return w.LogText();
    });
    ASSERT_TRUE(child.Exited()) << "the run died: " << child.How();
    EXPECT_EQ(child.text, "-------------\r\nFrom \"alpha\" to \"OMEGA-LONGER\":\r\n\r\n"
                          "Cannot write \"" +
                              set + "/big.txt\": I/O error 27\r\n" + set + "/small.txt\r\n" + set +
                              "/z.txt\r\n" + SystemText("Всего файлов:") +
                              "\r\n2\r\n"
                              "Cannot write \"" +
                              start + "/Result.txt\": I/O error 27");
    EXPECT_EQ(GetFile(set + "/big.txt"), big);
    EXPECT_EQ(GetFile(set + "/small.txt"), "OMEGA-LONGER");
    EXPECT_EQ(GetFile(set + "/z.txt"), "z OMEGA-LONGER");
    EXPECT_EQ(GetFile(start + "/Result.txt"), oldResult) << "a part of the block stayed";
    EXPECT_EQ(TempDir::NamesIn(set), (std::vector<std::string>{"big.txt", "small.txt", "z.txt"}));
}

// strovix-cli sets the same dispositions as the window: started with SIGXFSZ at its default
// under the limit, it finishes the run, reports the file that grew past the limit and exits
// normally with the status of a failed file.
TEST(FileSizeLimit, CommandLineIgnoresTheSignal) {
    const RunFolders folders;
    const std::string &set = folders.set, &start = folders.start;
    Text big(SizeLimit - 10, 'x');
    big += "alpha alpha";
    PutFile(set + "/f0000.txt", big);
    PutFile(set + "/f0001.txt", "alpha");
    const std::string result = start + "/Result.txt";
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        LimitFileSize();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(STROVIX_CLI, STROVIX_CLI, "replace", set.c_str(), "--from", "alpha", "--to",
                "OMEGA-LONGER", "--match-case", "--result-file", result.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
    EXPECT_EQ(GetFile(set + "/f0000.txt"), big);
    EXPECT_EQ(GetFile(set + "/f0001.txt"), "OMEGA-LONGER");
    EXPECT_FALSE(HasStrayFile(set));
}

// ---- 2. Paths of any length

// Tree helpers that walk component by component, as no path call can reach these files.
int OpenDeep(const std::string& path, int flags) {
    int fd = ::open("/", O_PATH | O_DIRECTORY);
    std::size_t at = 1;
    while (fd >= 0 && at < path.size()) {
        std::size_t end = path.find('/', at);
        const bool last = end == std::string::npos;
        if (last) end = path.size();
        const std::string part = path.substr(at, end - at);
        const int next =
            part.empty() ? ::dup(fd)
                         : ::openat(fd, part.c_str(), last ? flags : O_PATH | O_DIRECTORY, 0644);
        ::close(fd);
        fd = next;
        at = end + 1;
    }
    return fd;
}

void PutDeep(const std::string& path, const std::string& bytes) {
    const int fd = OpenDeep(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write a deep file: " + std::string(std::strerror(errno)));
    ::close(fd);
}

std::string GetDeep(const std::string& path) {
    const int fd = OpenDeep(path, O_RDONLY);
    if (fd < 0) return "<missing>";
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

std::vector<std::string> NamesDeep(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(OpenDeep(folder, O_RDONLY | O_DIRECTORY));
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes everything below the open folder fd; std::filesystem gives up on long paths.
void RemoveBelow(int fd) {
    DIR* dir = ::fdopendir(::dup(fd));
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (::unlinkat(fd, e->d_name, 0) == 0) continue;
        const int sub = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (sub >= 0) {
            RemoveBelow(sub);
            ::close(sub);
        }
        ::unlinkat(fd, e->d_name, AT_REMOVEDIR);
    }
    ::closedir(dir);
}

// A tree of folders whose path is longer than PATH_MAX, removed with the fixture.
struct DeepTree {
    TempDir root;
    std::string deep; // the deepest folder
    // Folders of 250 bytes until the path is at least length bytes long.
    explicit DeepTree(std::size_t length = PATH_MAX + 500) {
        deep = root.Path();
        int fd = ::open(deep.c_str(), O_PATH | O_DIRECTORY);
        for (int i = 0; deep.size() < length; ++i) {
            const std::string part = std::string(249, 'd') + std::to_string(i % 10);
            ::mkdirat(fd, part.c_str(), 0755);
            const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY);
            ::close(fd);
            fd = next;
            deep += "/" + part;
        }
        ::close(fd);
    }
    ~DeepTree() {
        const int fd = ::open(root.Path().c_str(), O_RDONLY | O_DIRECTORY);
        RemoveBelow(fd);
        ::close(fd);
    }
};

// Fault: a file whose full path is PATH_MAX bytes or longer read as missing ("Всего файлов:"
// counted 0 while the list held it), and one of 4,080 to 4,095 bytes failed with "Invalid
// filename" because its temporary name was longer still.
TEST(LongPaths, EveryRunReachesFilesPastPathMax) {
    DeepTree tree;
    ASSERT_GT(tree.deep.size(), static_cast<std::size_t>(PATH_MAX));
    const std::string& d = tree.deep;
    const std::string longName = std::string(250, 'n') + ".txt"; // 254 bytes
    PutDeep(d + "/f.txt", "alpha");
    PutDeep(d + "/" + longName, "alpha 255");
    PutDeep(d + "/keep.txt", "nothing");
    const int deepFd = OpenDeep(d, O_PATH | O_DIRECTORY);
    ASSERT_EQ(::symlinkat("loop.txt", deepFd, "loop.txt"), 0);
    ::close(deepFd);
    const std::string tooLong(NAME_MAX + 1, 'x');
    InitCodePage();

    {
        SCOPED_TRACE("content run, bare names in the deep folder");
        TempDir start;
        FakeWindow w;
        SetUpRun(w, d, start.Path());
        w.files = {"f.txt", longName, "keep.txt", "loop.txt", tooLong};
        RunReplace(w);
        EXPECT_EQ(w.LogText(), "-------------\r\nFrom \"alpha\" to \"OMEGA-LONGER\":\r\n\r\n" + d +
                                   "/f.txt\r\n" + d + "/" + longName + "\r\nCannot read \"" + d +
                                   "/loop.txt\": I/O error 40\r\nCannot read \"" + d + "/" +
                                   tooLong + "\": Invalid filename\r\n" +
                                   SystemText("Всего файлов:") + "\r\n2");
        EXPECT_EQ(GetDeep(d + "/f.txt"), "OMEGA-LONGER");
        EXPECT_EQ(GetDeep(d + "/" + longName), "OMEGA-LONGER 255");
        EXPECT_EQ(NamesDeep(d),
                  (std::vector<std::string>{"f.txt", "keep.txt", "loop.txt", longName}));
    }
    {
        SCOPED_TRACE("content run and search, a full-path entry past PATH_MAX");
        TempDir start;
        FakeWindow w;
        SetUpRun(w, start.Path(), start.Path());
        w.files = {d + "/f.txt"};
        w.from = "OMEGA-LONGER";
        w.to = "alpha";
        RunReplace(w);
        Text doubled;
        for (char c : w.files[0])
            doubled += c == '/' ? Text("//") : Text(1, c);
        ASSERT_EQ(w.log.size(), 6u) << w.LogText();
        EXPECT_EQ(w.log[3], doubled);
        EXPECT_EQ(GetDeep(d + "/f.txt"), "alpha");

        FakeWindow s;
        s.directory = d;
        s.files = {"f.txt", d + "/" + longName, "keep.txt"};
        s.from = "A";
        RunSearch(s);
        EXPECT_EQ(s.found, (std::vector<Text>{"f.txt", d + "/" + longName})) << s.LogText();
        EXPECT_TRUE(s.log.empty()) << s.LogText();
    }
    {
        SCOPED_TRACE("rename run, a bare name and a full path past PATH_MAX");
        FakeWindow w;
        w.directory = d;
        w.files = {"f.txt", d + "/keep.txt"};
        w.from = "f.txt";
        w.to = "g.txt";
        RunRename(w);
        w.files = {d + "/keep.txt"};
        w.from = "keep";
        w.to = "kept";
        RunRename(w);
        EXPECT_TRUE(w.log.empty()) << w.LogText();
        EXPECT_EQ(NamesDeep(d),
                  (std::vector<std::string>{"g.txt", "kept.txt", "loop.txt", longName}));
    }
}

// Fault: just below PATH_MAX the file itself was reachable by its path but the temporary file
// beside it, whose name is longer than a short name, was not ("Invalid filename"). Names of
// 240 to 255 bytes must leave room for the temporary name too.
TEST(LongPaths, FilesJustBelowPathMaxAreRewritten) {
    struct Row {
        std::size_t length, nameLength;
    };
    for (const Row row : {Row{4080, 20}, Row{4090, 240}, Row{4095, 8}, Row{4095, 255}}) {
        SCOPED_TRACE(std::to_string(row.length) + " bytes, a name of " +
                     std::to_string(row.nameLength));
        TempDir root;
        // Folders that bring the path to exactly length bytes with the name.
        std::string dir = root.Path();
        auto left = [&] { return row.length - dir.size() - 1 - row.nameLength; };
        while (left() > 251) {
            dir += "/" + std::string(200, 'p');
            ::mkdir(dir.c_str(), 0755);
        }
        dir += "/" + std::string(left() - 1, 'q');
        ::mkdir(dir.c_str(), 0755);
        const std::string name(row.nameLength, 'f');
        const std::string path = dir + "/" + name;
        ASSERT_EQ(path.size(), row.length);
        PutFile(path, "alpha");
        FakeWindow w;
        SetUpRun(w, dir, root.Path());
        w.saveLog = false;
        w.files = {name};
        RunReplace(w);
        EXPECT_EQ(w.log.size(), 6u) << w.LogText();
        EXPECT_EQ(w.log.size() > 3 ? w.log[3] : Text(), path);
        EXPECT_EQ(GetFile(path), "OMEGA-LONGER");
        EXPECT_EQ(TempDir::NamesIn(dir), (std::vector<std::string>{name}));
    }
}

// ---- 3. ACLs and extended attributes

bool CommandExists(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Why the temporary folder's file system cannot hold what the test needs, or "".
std::string MissingAttributeSupport(const std::string& folder) {
    if (!CommandExists("setfacl")) return "setfacl is not installed (Debian package acl)";
    const std::string probe = folder + "/probe";
    PutFile(probe, "");
    std::string missing;
    if (::setxattr(probe.c_str(), "user.strovix.probe", "1", 1, 0) != 0)
        missing = "no user.* attributes on " + folder + ": " + std::strerror(errno);
    else if (std::system(("setfacl -m u:65534:rw '" + probe + "' 2>/dev/null").c_str()) != 0)
        missing = "no POSIX ACLs on " + folder;
    ::unlink(probe.c_str());
    return missing;
}

// What the file holds in one namespace of attributes, and what it holds in all.
std::string Without(const std::string& attributes, const std::vector<std::string>& prefixes) {
    std::string kept;
    for (std::size_t at = 0, end; at < attributes.size(); at = end + 1) {
        end = attributes.find(';', at);
        const std::string one = attributes.substr(at, end - at);
        bool drop = false;
        for (const auto& p : prefixes)
            drop = drop || one.compare(0, p.size(), p) == 0;
        if (!drop) kept += one + ";";
    }
    return kept;
}

// Fault: rewriting a file dropped its POSIX ACL and its user.* attributes.
TEST(Attributes, TheReplacedFileKeepsItsAclAndAttributes) {
    TempDir root;
    const std::string why = MissingAttributeSupport(root.Path());
    if (!why.empty()) GTEST_SKIP() << why;
    struct Row {
        const char* name;
        bool asNobody;
        // Attribute namespaces the new file may lack: those the process may not set.
        std::vector<std::string> dropped;
    };
    const std::vector<Row> rows = {
        {"as root: every attribute is carried", false, {}},
        {"as another user: the ACL and user.* are carried, security.* and trusted.* are not "
         "allowed and left out",
         true,
         {"security.", "trusted."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.asNobody && !RunningAsRoot()) {
            std::printf("[  SKIPPED ] %s: needs root to become another user\n", row.name);
            continue;
        }
        TempDir dir;
        ::chmod(dir.Path().c_str(), 0777);
        const std::string file = dir / "notes.txt";
        PutFile(file, "alpha and alpha");
        ::chmod(file.c_str(), 0666);
        ASSERT_EQ(std::system(("setfacl -m u:65534:rw,g::r '" + file + "'").c_str()), 0);
        ASSERT_EQ(::setxattr(file.c_str(), "user.strovix.origin", "scanner", 7, 0), 0);
        ::setxattr(file.c_str(), "trusted.strovix", "t", 1, 0);
        ::setxattr(file.c_str(), "security.strovix", "s", 1, 0);
        const std::string before = AttributesOf(file);
        ASSERT_NE(before.find("system.posix_acl_access="), std::string::npos) << before;
        ASSERT_NE(before.find("user.strovix.origin=scanner"), std::string::npos) << before;

        const ChildOutcome child = InForkedChild(
            [&] {
                FakeWindow w;
                SetUpRun(w, dir.Path(), dir.Path());
                w.saveLog = false;
                w.files = {"notes.txt"};
                RunReplace(w);
                return w.LogText();
            },
            row.asNobody);
        ASSERT_TRUE(child.Exited()) << child.How();
        EXPECT_NE(child.text.find("\r\n" + file + "\r\n"), std::string::npos) << child.text;
        EXPECT_EQ(GetFile(file), "OMEGA-LONGER and OMEGA-LONGER");
        EXPECT_EQ(AttributesOf(file), Without(before, row.dropped));
        EXPECT_EQ(TempDir::NamesIn(dir.Path()), (std::vector<std::string>{"notes.txt"}));
    }
}

// The workers write each new file ahead, unnamed, and give it the old file's owner, bits and
// attributes there; the commit only links and renames it. What a run with workers leaves must
// be what the run alone leaves, file by file, as root and as another user.
TEST(Attributes, NewFilesWrittenAheadCarryWhatTheRunAloneCarries) {
    TempDir probe;
    const std::string why = MissingAttributeSupport(probe.Path());
    if (!why.empty()) GTEST_SKIP() << why;
    struct File {
        const char* name;
        mode_t mode;
        int owner; // -1: the test's own
        bool acl, attributes;
    };
    const std::vector<File> files = {
        {"plain.txt", 0644, -1, false, false},        {"private.txt", 0600, -1, false, true},
        {"shared.txt", 0666, -1, true, true},         {"setgid.txt", 02775, 1234, false, false},
        {"nobody.txt", 0660, 65534, false, true},     {"readonly.txt", 0444, -1, false, false},
        {"acl-nobody.txt", 0640, 65534, true, false},
    };
    // Each stamp: what the files and their folder hold, and the run's report.
    auto runOnce = [&](unsigned threads, bool asNobody, bool defaultAcl) {
        TempDir dir;
        ::chmod(dir.Path().c_str(), 0777);
        if (defaultAcl) {
            EXPECT_EQ(std::system(("setfacl -d -m u:65534:rwx '" + dir.Path() + "'").c_str()), 0);
        }
        std::vector<std::string> names;
        for (int copy = 0; copy < 3; ++copy) {
            for (const File& f : files) {
                const std::string name = std::to_string(copy) + "-" + f.name;
                const std::string path = dir / name;
                PutFile(path, "alpha " + name);
                // A file made in a folder with a default ACL takes it; only some keep it.
                if (defaultAcl && !f.acl) {
                    EXPECT_EQ(std::system(("setfacl -b '" + path + "'").c_str()), 0);
                }
                if (f.acl) {
                    EXPECT_TRUE(PutAcl(path, 65534));
                }
                if (f.attributes) {
                    EXPECT_EQ(::setxattr(path.c_str(), "user.strovix.origin", "scan", 4, 0), 0);
                }
                if (f.owner >= 0 && RunningAsRoot()) {
                    const auto id = static_cast<uid_t>(f.owner);
                    EXPECT_EQ(::chown(path.c_str(), id, static_cast<gid_t>(id)), 0);
                }
                EXPECT_EQ(::chmod(path.c_str(), f.mode), 0);
                names.push_back(name);
            }
        }
        const ChildOutcome child = InForkedChild(
            [&] {
                SetReadAheadThreads(threads);
                FakeWindow w;
                SetUpRun(w, dir.Path(), dir.Path());
                w.saveLog = false;
                w.files = names;
                RunReplace(w);
                return w.LogText();
            },
            asNobody);
        EXPECT_TRUE(child.Exited()) << child.How();
        std::string all = child.text;
        for (const std::string& name : TempDir::NamesIn(dir.Path())) {
            struct stat st {};
            ::lstat((dir / name).c_str(), &st);
            all += name + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                   std::to_string(st.st_gid) + " " + AttributesOf(dir / name) + " " +
                   GetFile(dir / name) + "\n";
        }
        // The folder's own path differs between the runs.
        for (std::size_t at; (at = all.find(dir.Path())) != std::string::npos;)
            all.replace(at, dir.Path().size(), "<dir>");
        return all;
    };
    for (const bool asNobody : {false, true}) {
        if (asNobody && !RunningAsRoot()) {
            std::printf("[  SKIPPED ] as another user: needs root to become one\n");
            continue;
        }
        for (const bool defaultAcl : {false, true}) {
            SCOPED_TRACE(std::string(asNobody ? "as another user" : "as the files' owner") +
                         (defaultAcl ? ", a default ACL on the folder" : ""));
            const std::string alone = runOnce(1, asNobody, defaultAcl);
            EXPECT_NE(alone.find("OMEGA-LONGER"), std::string::npos) << alone;
            EXPECT_EQ(runOnce(4, asNobody, defaultAcl), alone);
        }
    }
}

// A new file takes its folder's default ACL; the replacement of a file without an ACL must not
// gain one.
TEST(Attributes, AFolderDefaultAclIsNotAdded) {
    TempDir dir;
    const std::string why = MissingAttributeSupport(dir.Path());
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(std::system(("setfacl -d -m u:65534:rwx '" + dir.Path() + "'").c_str()), 0);
    const std::string file = dir / "plain.txt";
    PutFile(file, "alpha");
    ASSERT_EQ(std::system(("setfacl -b '" + file + "'").c_str()), 0);
    ::chmod(file.c_str(), 0640);
    ASSERT_EQ(AttributesOf(file), "");
    WriteWholeFile(file, "new");
    EXPECT_EQ(GetFile(file), "new");
    EXPECT_EQ(AttributesOf(file), "");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---- 4. A writer racing the run

// Fault: another process's append between the run's read and its rename was lost without a
// word. A second process watches each file and appends to it as soon as the run has read it.
// With workers reading ahead, the append lands after a worker's read, the run finds the file
// changed at its turn and reads it again: the append goes into the new file, and only an
// append that comes after that read can still meet the check before the rename.
void AppendDuringTheRun(unsigned threads) {
    SetReadAheadThreads(threads);
    struct Back {
        ~Back() { SetReadAheadThreads(0); }
    } back;
    constexpr int Files = 4;
    TempDir root;
    const std::string set = root / "set";
    ::mkdir(set.c_str(), 0755);
    Text body = "alpha\r\n";
    while (body.size() < (std::size_t(6) << 20))
        body += "line " + std::to_string(body.size()) + " of text to rewrite\r\n";
    FakeWindow w;
    SetUpRun(w, set, root.Path());
    w.saveLog = false;
    for (int i = 0; i < Files; ++i) {
        w.files.push_back("r" + std::to_string(i) + ".txt");
        PutFile(set + "/" + w.files.back(), body);
    }
    auto marker = [](int i) {
        return "appended by the other process " + std::to_string(i) + "\r\n";
    };

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int watch = ::inotify_init1(0);
        int wd[Files];
        for (int i = 0; i < Files; ++i)
            wd[i] = ::inotify_add_watch(watch, (set + "/" + w.files[i]).c_str(), IN_ACCESS);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        bool done[Files] = {};
        for (int left = Files; left > 0;) {
            alignas(inotify_event) char events[4096];
            const ssize_t got = ::read(watch, events, sizeof events);
            if (got <= 0) ::_exit(1);
            for (char* p = events; p < events + got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                for (int i = 0; i < Files; ++i) {
                    if (e->wd != wd[i] || done[i]) continue;
                    const int fd = ::open((set + "/" + w.files[i]).c_str(), O_WRONLY | O_APPEND);
                    const std::string m = marker(i);
                    n = ::write(fd, m.data(), m.size());
                    ::close(fd);
                    done[i] = true;
                    --left;
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    RunReplace(w);
    // The writer ends when it has appended to every file, however late it gets its turn; only
    // a file the run never read would keep it waiting, for which a minute is the guard.
    for (int i = 0; i < 3000 && ::waitpid(writer, nullptr, WNOHANG) == 0; ++i)
        ::usleep(20000);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    int reported = 0, inTheWindow = 0;
    const Text rewritten = ReplaceAll(body, "alpha", "OMEGA-LONGER", MatchCase::Respect);
    for (int i = 0; i < Files; ++i) {
        const std::string path = set + "/" + w.files[i];
        SCOPED_TRACE(path);
        const Text now = GetFile(path);
        const Text changed = "Cannot write \"" + path + "\": File changed during the run";
        if (std::find(w.log.begin(), w.log.end(), changed) != w.log.end()) {
            ++reported;
            EXPECT_EQ(now, body + marker(i)) << "a file reported as changed was touched";
            continue;
        }
        EXPECT_NE(std::find(w.log.begin(), w.log.end(), path), w.log.end()) << w.LogText();
        if (now == rewritten) {
            // The append fell between the last look at the file and the rename that replaced
            // it, microseconds apart: the one window a replacement by rename leaves (sed -i's
            // too), which nothing short of a lock Linux does not have can close.
            ++inTheWindow;
            continue;
        }
        // The append came after the rename, into the new file.
        EXPECT_EQ(now, rewritten + marker(i)) << "the other process's append was lost";
    }
    // Where each append falls is the machine's timing: a figure, not a promise.
    std::printf("[ RACES    ] %d of %d appends fell between the read and the rename, %d between "
                "the last look and the rename\n",
                reported, Files, inTheWindow);
    EXPECT_FALSE(HasStrayFile(set));
}

// A watch that keeps each old file as strovix-cli's journal does on the workers (a hard link of
// the inode read, which changes its ctime) and then appends to it, as another process could
// at that moment.
class LinkingThenAppending : public ReplacementWatch {
  public:
    explicit LinkingThenAppending(std::string folder) : folder_(std::move(folder)) {}
    std::unique_ptr<KeptAhead> KeepAhead(const Text& shown, int old, const struct stat&,
                                         const Text&) noexcept override {
        const std::string proc = "/proc/thread-self/fd/" + std::to_string(old);
        const std::string name = folder_ + "/" + std::to_string(++kept_);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return nullptr;
        const int fd = ::open(shown.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        [[maybe_unused]] const ssize_t n = ::write(fd, "appended\n", 9);
        ::close(fd);
        return std::make_unique<KeptAhead>();
    }
    void BeforeRename(const Text&, int, const Text&, const struct stat&, const Text&, int,
                      KeptAhead* kept) noexcept override {
        committedKept_ += kept != nullptr;
    }
    int Kept() const { return kept_; }
    int CommittedKept() const { return committedKept_; }

  private:
    std::string folder_;
    std::atomic<int> kept_{0};
    int committedKept_ = 0; // on the run's thread
};

// Fault guarded: a worker that kept the old file by a hard link took the file's status after
// the link for the file as read whatever else had changed, so an append made meanwhile passed
// the commit's check and was lost with the old file. The run must find each file changed and
// do it again, the append in the new file.
TEST(RacingWriter, AnAppendRightAfterAWorkerKeptTheOldFileIsNeverLost) {
    SetReadAheadThreads(4);
    TempDir root, kept;
    LinkingThenAppending watch(kept.Path());
    WatchReplacements(&watch);
    struct Back {
        ~Back() {
            SetReadAheadThreads(0);
            WatchReplacements(nullptr);
        }
    } back;
    const std::string set = root / "set";
    ::mkdir(set.c_str(), 0755);
    FakeWindow w;
    SetUpRun(w, set, root.Path());
    w.saveLog = false;
    constexpr int Files = 40;
    const Text body = "alpha\r\n" + std::string(20000, 'x') + "\r\n";
    for (int i = 0; i < Files; ++i) {
        w.files.push_back("k" + std::to_string(i) + ".txt");
        PutFile(set + "/" + w.files.back(), body);
    }
    RunReplace(w);
    const Text expected =
        ReplaceAll(body + "appended\n", "alpha", "OMEGA-LONGER", MatchCase::Respect);
    for (const std::string& name : w.files)
        EXPECT_EQ(GetFile(set + "/" + name), expected) << name << ": the append was lost";
    std::printf("[ RACES    ] %d old files kept on the workers, %d of them committed\n",
                watch.Kept(), watch.CommittedKept());
    EXPECT_FALSE(HasStrayFile(set));
}

// A watch that holds the first file's commit, just before its rename, until a worker has
// written the second file's new content ahead, and then has another process change the second
// file: its new file written ahead is for a file no longer there. Records, for each file
// committed, whether it was the file prepared ahead (what KeepAhead kept comes back) or one
// done again at its turn.
class ChangingTheNextFile : public ReplacementWatch {
  public:
    ChangingTheNextFile(std::string first, std::string second, std::string change)
        : first_(std::move(first)), second_(std::move(second)), change_(std::move(change)) {}
    std::unique_ptr<KeptAhead> KeepAhead(const Text& shown, int, const struct stat&,
                                         const Text&) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown == second_) secondAhead_ = true;
        ahead_.notify_all();
        return std::make_unique<KeptAhead>();
    }
    void BeforeRename(const Text& shown, int, const Text&, const struct stat&, const Text&, int,
                      KeptAhead* kept) noexcept override {
        committed_.push_back({shown, kept != nullptr});
        if (shown != first_ || held_) return;
        held_ = true;
        std::unique_lock<std::mutex> lock(mutex_);
        // The guard only keeps a broken run from hanging the suite.
        seen_ = ahead_.wait_for(lock, std::chrono::minutes(1), [&] { return secondAhead_; });
        lock.unlock();
        if (seen_) changed_ = std::system(change_.c_str()) == 0;
    }
    bool Seen() const { return seen_; }
    bool Changed() const { return changed_; }
    const std::vector<std::pair<Text, bool>>& Committed() const { return committed_; }

  private:
    std::string first_, second_, change_;
    std::mutex mutex_;
    std::condition_variable ahead_;
    bool secondAhead_ = false;
    bool held_ = false, seen_ = false, changed_ = false;
    std::vector<std::pair<Text, bool>> committed_; // on the run's thread
};

// A file that another process changes after a worker wrote its new content ahead and before its
// turn is done again at its turn from what is there then, as the run alone would do it, whether
// it was replaced by a rename (another inode) or appended to in place: never committed from the
// stale read, never failed as changed. The commit's own look at the name is what tells.
TEST(RacingWriter, AFileChangedAfterItsNewFileWasWrittenAheadIsDoneAgainAtItsTurn) {
    struct Row {
        const char* name;
        const char* change; // a shell command on the second file, "$1", in no single quotes
        Text after;         // the second file's text once the other process changed it
    };
    const Text body = "alpha one\n";
    const Row rows[] = {
        {"replaced by a rename",
         "printf \"alpha two alpha\\n\" >\"$1.new\" && mv \"$1.new\" \"$1\"", "alpha two alpha\n"},
        {"appended to in place", "printf \"alpha three\\n\" >>\"$1\"", body + "alpha three\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetReadAheadThreads(4);
        TempDir root;
        const std::string set = root / "set";
        ::mkdir(set.c_str(), 0755);
        FakeWindow w;
        SetUpRun(w, set, root.Path());
        w.saveLog = false;
        w.anyOrder = true;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            w.files.push_back(name);
            PutFile(set + "/" + name, body);
        }
        const std::string second = set + "/b.txt";
        ChangingTheNextFile watch(set + "/a.txt", second,
                                  "sh -c '" + std::string(row.change) + "' sh '" + second + "'");
        WatchReplacements(&watch);
        RunReplace(w);
        WatchReplacements(nullptr);
        SetReadAheadThreads(0);
        if (!watch.Seen())
            GTEST_SKIP() << "no new file was written ahead here (the file system of " << set
                         << " keeps no replaced file open quietly)";
        ASSERT_TRUE(watch.Changed());
        const auto rewrite = [](const Text& t) {
            return ReplaceAll(t, "alpha", "OMEGA-LONGER", MatchCase::Respect);
        };
        EXPECT_EQ(GetFile(second), rewrite(row.after));
        EXPECT_EQ(GetFile(set + "/a.txt"), rewrite(body));
        EXPECT_EQ(GetFile(set + "/c.txt"), rewrite(body));
        const std::vector<std::pair<Text, bool>> expected = {
            {set + "/a.txt", true}, {second, false}, {set + "/c.txt", true}};
        EXPECT_EQ(watch.Committed(), expected) << "b.txt not done again at its turn";
        EXPECT_NE(std::find(w.log.begin(), w.log.end(), second), w.log.end()) << w.LogText();
        EXPECT_EQ(w.LogText().find("changed during the run"), std::string::npos) << w.LogText();
        EXPECT_FALSE(HasStrayFile(set));
    }
}

TEST(RacingWriter, AnAppendDuringTheRunIsNeverLost) {
    AppendDuringTheRun(1);
}

TEST(RacingWriter, AnAppendAfterTheWorkersReadIsNeverLost) {
    AppendDuringTheRun(4);
}

// ---- 5. A full disk

// Runs fn in a child with a private mount namespace and a tmpfs of size bytes mounted at
// folder; gives back what fn returned, or nothing with why set where mounting is not allowed.
std::optional<std::string> WithSmallTmpfs(const std::string& folder, std::size_t size,
                                          const std::function<std::string()>& fn,
                                          std::string& why) {
    const ChildOutcome child = InForkedChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("SKIP: no private mount namespace: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("SKIP: cannot make the mounts private: ") + std::strerror(errno);
        const std::string options = "size=" + std::to_string(size);
        if (::mount("strovix-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string("SKIP: cannot mount a tmpfs: ") + std::strerror(errno);
        std::string result = fn();
        ::umount2(folder.c_str(), MNT_DETACH);
        return "RAN:" + result;
    });
    if (!child.Exited()) return "the child died: " + child.How();
    if (child.text.compare(0, 5, "SKIP:") == 0) {
        why = child.text.substr(6);
        return std::nullopt;
    }
    if (child.text.compare(0, 4, "RAN:") != 0) return child.text;
    return child.text.substr(4);
}

// Fills the file system of folder, leaving free bytes (rounded to its pages) free.
void Fill(const std::string& folder, std::size_t free) {
    const std::string filler = folder + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    struct stat st;
    ::fstat(fd, &st);
    if (free > 0 && ::ftruncate(fd, st.st_size - static_cast<off_t>(free)) != 0)
        throw std::runtime_error("cannot free space on the tmpfs");
    ::close(fd);
}

// Fault: with the disk full and no "Result.txt" yet, the run left an empty "Result.txt".
TEST(FullDisk, ResultTxtIsMadeOnlyWholeAndFilesKeepTheirContent) {
    TempDir root;
    const std::string set = root / "set", small = root / "small";
    ::mkdir(set.c_str(), 0755);
    ::mkdir(small.c_str(), 0755);
    struct Row {
        const char* name;
        std::size_t free; // bytes left free on the tmpfs
        bool oldResult;   // "Result.txt" there before the run
        bool fileOnTmpfs; // a file of the set on the tmpfs, which grows
    };
    const std::vector<Row> rows = {
        {"no space, no Result.txt", 0, false, false},
        {"a page free, less than the block, no Result.txt", 4096, false, false},
        {"a page free, less than the block, Result.txt there", 4096, true, false},
        {"no space, a file of the set on the full disk", 0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        const auto report = WithSmallTmpfs(
            small, 256 * 1024,
            [&]() -> std::string {
                // A from-text of three pages makes the block longer than the space left.
                const Text from = "alpha" + Text(12000, '.');
                PutFile(set + "/a.txt", from);
                Text oldResult = "earlier runs\r\n";
                if (row.oldResult) PutFile(small + "/Result.txt", oldResult);
                const Text onTmpfs = from + " on the tmpfs";
                if (row.fileOnTmpfs) PutFile(small + "/t.txt", onTmpfs);
                Fill(small, row.free);
                FakeWindow w;
                SetUpRun(w, set, small);
                w.from = from;
                w.files = {"a.txt", small + "/t.txt"};
                if (!row.fileOnTmpfs) w.files.pop_back();
                RunReplace(w);
                std::string failures;
                auto expect = [&](bool ok, const std::string& what) {
                    if (!ok) failures += what + "\n";
                };
                const Text log = w.LogText();
                expect(GetFile(set + "/a.txt") == "OMEGA-LONGER", "a.txt not rewritten");
                const Text last = w.log.empty() ? Text() : w.log.back();
                expect(last == "Cannot write \"" + small + "/Result.txt\": Disk full",
                       "no failure shown for Result.txt: " + last);
                expect(GetFile(small + "/Result.txt") == (row.oldResult ? oldResult : "<missing>"),
                       "Result.txt is " + GetFile(small + "/Result.txt").substr(0, 100));
                if (row.fileOnTmpfs) {
                    Text doubled;
                    for (char c : small + "/t.txt")
                        doubled += c == '/' ? Text("//") : Text(1, c);
                    expect(GetFile(small + "/t.txt") == onTmpfs, "t.txt lost its content");
                    expect(log.find("Cannot write \"" + doubled + "\": Disk full") != Text::npos,
                           "t.txt not reported: " + log);
                }
                std::vector<std::string> names = TempDir::NamesIn(small);
                std::vector<std::string> expected = {"filler"};
                if (row.oldResult) expected.push_back("Result.txt");
                if (row.fileOnTmpfs) expected.push_back("t.txt");
                std::sort(expected.begin(), expected.end());
                expect(names == expected, "stray or lost files on the tmpfs");
                return failures;
            },
            why);
        if (!report) GTEST_SKIP() << why;
        EXPECT_EQ(*report, "");
    }
}

// Fault: the workers' run holds each replaced file open after its rename and frees it later;
// on a disk that has room for the next file only once the old ones are freed, it reported
// "Disk full" where the run alone rewrote every file.
TEST(FullDisk, FreedOldFilesMakeRoomAsForTheRunAlone) {
    TempDir root;
    const std::string start = root / "start", small = root / "small";
    ::mkdir(start.c_str(), 0755);
    ::mkdir(small.c_str(), 0755);
    constexpr int Files = 40;
    const Text body = "alpha" + Text(16 * 1024, '.');
    const Text rewritten = "OMEGA-LONGER" + Text(16 * 1024, '.');
    // The workers' timing decides which file would meet the full disk: a few rounds each.
    for (const unsigned threads : {1u, 4u, 4u, 4u, 8u, 8u, 8u}) {
        SCOPED_TRACE(threads == 1 ? "the run alone" : std::to_string(threads) + " workers");
        std::string why;
        const auto report = WithSmallTmpfs(
            small, 1024 * 1024,
            [&]() -> std::string {
                SetReadAheadThreads(threads);
                FakeWindow w;
                SetUpRun(w, small, start);
                for (int i = 0; i < Files; ++i) {
                    // In two steps: GCC 12 warns falsely (-Wrestrict) on a literal plus a
                    // temporary string in a Release build.
                    std::string name = std::to_string(100 + i);
                    w.files.push_back("f" + name + ".txt");
                    PutFile(small + "/" + w.files.back(), body);
                }
                // Room for one new file at a time.
                Fill(small, 24 * 1024);
                RunReplace(w);
                std::string failures;
                for (const std::string& name : w.files)
                    if (GetFile(small + "/" + name) != rewritten)
                        failures += name + " not rewritten\n";
                if (w.LogText().find("Disk full") != Text::npos) failures += w.LogText();
                if (HasStrayFile(small)) failures += "a temporary file was left\n";
                return failures;
            },
            why);
        SetReadAheadThreads(0);
        if (!report) GTEST_SKIP() << why;
        EXPECT_EQ(*report, "");
    }
}

// ---- 6. A stick taken out after a search

// Fault: the search's workers, which open files in descriptor tables of their own, kept their
// copy of the run's folder once the run was over, and the stick it was on could not be
// unmounted ("target is busy") while the program stayed open. Both ways of the search: the
// window's, and strovix-cli's beside early reads; and the content run, whose workers read in
// tables of their own too, and whose changed files are prepared again in the process's table,
// in the window's order and in strovix-cli's; and the content run over the paths of a tree,
// whose workers each hold the folder of the files they read one after another.
TEST(RemovableMedia, UnmountsOnceTheRunIsOver) {
    enum class Way { WindowSearch, EarlySearch, WindowReplace, CliReplace, TreeReplace };
    const struct {
        const char* name;
        Way way;
    } rows[] = {
        {"the window's search", Way::WindowSearch},
        {"a search beside early reads, in any order", Way::EarlySearch},
        {"the window's content run", Way::WindowReplace},
        {"a content run in any order, listed files", Way::CliReplace},
        {"a content run over a tree's paths", Way::TreeReplace},
    };
    TempDir root;
    const std::string stick = root / "stick";
    ::mkdir(stick.c_str(), 0755);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        const auto report = WithSmallTmpfs(
            stick, 8 << 20,
            [&]() -> std::string {
                SetReadAheadThreads(8);
                const bool tree = row.way == Way::TreeReplace;
                std::vector<Text> paths;
                for (int i = 0; i < 400; ++i) {
                    const std::string folder = tree ? "/d" + std::to_string(i / 7) : "";
                    ::mkdir((stick + folder).c_str(), 0755);
                    paths.push_back(stick + folder + "/f" + std::to_string(1000 + i) + ".txt");
                    PutFile(paths.back(), i % 4 == 0 ? "a needle" : "plain text");
                }
                FakeWindow w;
                w.directory = stick;
                w.from = "needle";
                w.to = "pin";
                std::size_t done = 0;
                if (row.way == Way::EarlySearch) {
                    w.anyOrder = true;
                    EarlyReads reads(stick, w.from, 8);
                    w.files = ReadFileNames(stick, "*.txt",
                                            [&reads](const Text& name) { reads.Add(name); });
                    reads.Listed();
                    std::vector<std::size_t> places;
                    SortAsList(w.files, places);
                    reads.SetPlaces(std::move(places));
                    RunSearch(w, &reads);
                    done = w.found.size();
                } else if (tree) {
                    w.files = paths;
                    w.anyOrder = true;
                    w.listed.assign(w.files.size(), true);
                    RunReplace(w);
                    for (const Text& path : paths)
                        done += GetFile(path) == "a pin";
                } else {
                    w.files = ReadFileList(stick, "*.txt");
                    if (row.way == Way::CliReplace) {
                        w.anyOrder = true;
                        w.listed.assign(w.files.size(), true);
                    }
                    if (row.way == Way::WindowSearch) {
                        RunSearch(w);
                        done = w.found.size();
                    } else {
                        RunReplace(w);
                        for (const Text& name : w.files)
                            done += GetFile(stick + "/" + name) == "a pin";
                    }
                }
                std::string failures;
                if (done != 100) failures += "done " + std::to_string(done) + "\n";
                if (::umount2(stick.c_str(), 0) != 0)
                    failures += std::string("umount: ") + std::strerror(errno) + "\n";
                return failures;
            },
            why);
        SetReadAheadThreads(0);
        if (!report) GTEST_SKIP() << why;
        EXPECT_EQ(*report, "");
    }
}

// ---- Files removed during the run

// The window's list, whose entries another process removes as the run comes to them: when the
// run asks for an entry (for its workers or for itself), its file is gone.
struct RemovingWindow : FakeWindow {
    std::string folder;
    std::function<bool(int)> removes;
    Text FileListItem(int i) const override {
        const Text entry = FakeWindow::FileListItem(i);
        if (removes(i)) ::unlink((folder + "/" + entry).c_str());
        return entry;
    }
};

// Fault: a file removed after the listing read as the empty text, so the content run passed it
// over and the search did not list it, both in silence. In both programs (the window's list and
// strovix-cli's are made of files that existed) each is now reported `File not found`; a list
// of names never checked (the engine's default) keeps the empty text.
TEST(RemovedDuringTheRun, TheContentRunAndTheSearchReportEachFile) {
    for (const unsigned threads : {1u, 4u}) {
        for (const bool search : {false, true}) {
            for (const bool exist : {true, false}) {
                SCOPED_TRACE(std::string(search ? "search" : "content run") + ", " +
                             std::to_string(threads) + " threads" +
                             (exist ? "" : ", names never checked"));
                SetReadAheadThreads(threads);
                TempDir dir;
                RemovingWindow w;
                w.folder = dir.Path();
                w.directory = dir.Path();
                w.itemsExist = exist;
                w.from = "red";
                w.to = "blue";
                w.removes = [](int i) { return i % 3 == 1; };
                Text expected;
                std::vector<Text> found;
                for (int i = 0; i < 30; ++i) {
                    const Text name = "f" + std::to_string(100 + i) + ".txt";
                    PutFile(dir / name, "red " + name);
                    w.files.push_back(name);
                    if (i % 3 != 1) {
                        found.push_back(name);
                    } else if (exist) {
                        expected += "Cannot read \"" + dir / name + "\": File not found\n";
                    }
                }
                if (search) {
                    RunSearch(w);
                    EXPECT_EQ(w.found, found);
                } else {
                    RunReplace(w);
                }
                Text failures;
                for (const Text& line : w.log)
                    if (line.rfind("Cannot ", 0) == 0) failures += line + "\n";
                EXPECT_EQ(failures, expected);
                for (const Text& name : found)
                    EXPECT_EQ(GetFile(dir / name), (search ? "red " : "blue ") + name);
            }
        }
    }
    SetReadAheadThreads(0);
}

} // namespace
} // namespace strovix::test
