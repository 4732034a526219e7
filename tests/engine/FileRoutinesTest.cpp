// Whole-file reading and replacing: byte-exact content, and real failures that must leave the
// old file as it was with no stray file beside it.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "FileError.h"
#include "FileRoutines.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;

const Text Binary = "line\r\nzero\0byte\xFF\xD0\xB6\n\r"s;

int ErrnoOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FileError& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(ReadWholeFile, EmptyTextCases) {
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    PutFile(dir / "empty", "");
    struct Row {
        const char* name;
        Text path;
    } rows[] = {{"empty name", ""},
                {"missing file", dir / "missing"},
                {"missing directory", dir / "nodir/x"},
                {"directory", dir / "sub"},
                {"empty file", dir / "empty"}};
    for (const auto& r : rows)
        EXPECT_EQ(ReadWholeFile(r.path), "") << r.name;
}

TEST(ReadWholeFile, ReadsEveryByte) {
    TempDir dir;
    PutFile(dir / "f", Binary);
    EXPECT_EQ(ReadWholeFile(dir / "f"), Binary);
    ::symlink((dir / "f").c_str(), (dir / "link").c_str());
    EXPECT_EQ(ReadWholeFile(dir / "link"), Binary);
}

TEST(ReadWholeFile, FailuresAreRaisedNotReadAsEmpty) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    PutFile(dir / "secret", "x");
    ::chmod((dir / "secret").c_str(), 0);
    // Unreadable: the failure names the file and the reason.
    EXPECT_EQ(InChild([&] {
                  try {
                      ReadWholeFile(dir / "secret");
                  } catch (const FileError& e) {
                      return std::string(e.what()) ==
                                     "Cannot read \"" + dir / "secret" + "\": File access denied"
                                 ? 0
                                 : 1;
                  }
                  return 2;
              }),
              0);
    // Not an ordinary file: never opened, so a FIFO cannot block the read.
    ::mkfifo((dir / "fifo").c_str(), 0644);
    EXPECT_EQ(ErrnoOf([&] { ReadWholeFile(dir / "fifo"); }), EINVAL);
    EXPECT_EQ(ErrnoOf([&] { ReadWholeFile("/dev/null"); }), EINVAL);
    // 2 GiB or more is refused, never read in part (a sparse file costs no disk).
    int fd = ::open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(fd, off_t(2) * 1024 * 1024 * 1024), 0);
    ::close(fd);
    EXPECT_EQ(ErrnoOf([&] { ReadWholeFile(dir / "huge"); }), EFBIG);
}

// What a name holds decides how it reads: a FIFO, a socket or a device is refused without
// blocking or reading, a folder or a removed name reads as no bytes.
TEST(FileReader, WhatIsNoOrdinaryFileIsRefused) {
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    PutFile(dir / "f", Binary);
    ::symlink((dir / "f").c_str(), (dir / "link").c_str());
    ::mkfifo((dir / "fifo").c_str(), 0644);
    const Text socketPath = dir / "socket";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Row {
        const char* name;
        Text path;
        int error; // 0: read, giving `text`
        Text text;
    } rows[] = {{"ordinary file", dir / "f", 0, Binary}, {"link to one", dir / "link", 0, Binary},
                {"removed", dir / "missing", 0, ""},     {"folder", dir / "sub", 0, ""},
                {"FIFO", dir / "fifo", EINVAL, ""},      {"socket", socketPath, 0, ""},
                {"device", "/dev/null", EINVAL, ""}};
    for (const Row& r : rows) {
        int error = 0;
        Text text;
        try {
            FileReader reader(PathAt(r.path));
            text = reader.ReadAll();
        } catch (const FileError& e) {
            error = e.ErrorCode();
        }
        // A socket is refused by the look before any open.
        if (r.path == socketPath) {
            EXPECT_EQ(error, EINVAL) << r.name;
            continue;
        }
        EXPECT_EQ(error, r.error) << r.name;
        EXPECT_EQ(text, r.text) << r.name;
    }
    ::close(listening);
}

TEST(WriteWholeFile, CreatesAndReplacesWhole) {
    TempDir dir;
    WriteWholeFile(dir / "new", Binary);
    EXPECT_EQ(GetFile(dir / "new"), Binary);
    WriteWholeFile(dir / "new", "short");
    EXPECT_EQ(GetFile(dir / "new"), "short");
    WriteWholeFile(dir / "new", "");
    EXPECT_EQ(GetFile(dir / "new"), "");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"new"});
}

TEST(WriteWholeFile, KeepsModeAndLinks) {
    TempDir dir;
    PutFile(dir / "f", "old");
    ::chmod((dir / "f").c_str(), 0640);
    ::symlink("f", (dir / "link").c_str());
    WriteWholeFile(dir / "link", "new");
    struct stat st, lst;
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    ASSERT_EQ(::lstat((dir / "link").c_str(), &lst), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "the link is kept";
    EXPECT_EQ(GetFile(dir / "f"), "new");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"f", "link"}));
}

TEST(WriteWholeFile, RefusesWhatItMustNotReplace) {
    TempDir dir;
    PutFile(dir / "ro", "keep");
    ::chmod((dir / "ro").c_str(), 0444);
    // Read-only by its mode: refused also when running as root.
    EXPECT_EQ(ErrnoOf([&] { WriteWholeFile(dir / "ro", "lost?"); }), EACCES);
    EXPECT_EQ(GetFile(dir / "ro"), "keep");
    // An empty name writes nothing and is a failure too.
    EXPECT_NE(ErrnoOf([] { WriteWholeFile("", "x"); }), 0);
    ::mkdir((dir / "sub").c_str(), 0755);
    EXPECT_EQ(ErrnoOf([&] { WriteWholeFile(dir / "sub", "x"); }), EISDIR);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ro", "sub"}));
}

TEST(WriteWholeFile, DirectoryThatRefusesTheNewFile) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    ::mkdir((dir / "locked").c_str(), 0755);
    PutFile(dir / "locked/f", "old");
    ::chmod((dir / "locked/f").c_str(), 0666);
    ::chmod((dir / "locked").c_str(), 0555);
    int rc = InChild([&] {
        try {
            WriteWholeFile(dir / "locked/f", "new");
        } catch (const FileError& e) {
            return e.ErrorCode() == EACCES ? 0 : 1;
        }
        return 2;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(GetFile(dir / "locked/f"), "old");
    ::chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(TempDir::NamesIn(dir / "locked"), std::vector<std::string>{"f"});
}

// A write that stops midway (the file-size limit, as a full disk would) keeps the old file.
TEST(WriteWholeFile, WriteFailingMidwayKeepsOldContent) {
    TempDir dir;
    PutFile(dir / "f", "old content");
    int rc = InChild(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                WriteWholeFile(dir / "f", Text(100000, 'x'));
            } catch (const FileError& e) {
                return e.ErrorCode() == EFBIG ? 0 : 1;
            }
            return 2;
        },
        false);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(GetFile(dir / "f"), "old content");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
}

TEST(WriteWholeFile, FullFileSystem) {
    TempDir dir;
    ::mkdir((dir / "small").c_str(), 0755);
    // A tiny tmpfs in a private mount namespace of a child process.
    int rc = InChild(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0) return 77;
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
            if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
            PutFile(dir / "small/f", "old");
            try {
                WriteWholeFile(dir / "small/f", Text(200000, 'x'));
            } catch (const FileError& e) {
                if (e.ErrorCode() != ENOSPC) return 1;
                if (std::string(e.what()).find("Disk full") == std::string::npos) return 2;
                if (GetFile(dir / "small/f") != "old") return 3;
                if (TempDir::NamesIn(dir / "small") != std::vector<std::string>{"f"}) return 4;
                return 0;
            }
            return 5;
        },
        false);
    if (rc == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0);
}

// Given the reader of the file as it was read, a file changed since is left as it now is, and
// the new file goes with its temporary name.
TEST(WriteWholeFile, LeavesAFileChangedSinceItWasRead) {
    struct Row {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const std::vector<Row> rows = {
        {"unchanged", [](const std::string&) {}},
        {"appended to", [](const std::string& f) { PutFile(f, "old and more"); }},
        {"replaced by another file",
         [](const std::string& f) {
             PutFile(f + ".other", "other");
             ::rename((f + ".other").c_str(), f.c_str());
         }},
        {"removed", [](const std::string& f) { ::unlink(f.c_str()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string f = dir / "f";
        PutFile(f, "old");
        FileReader reader(f);
        ASSERT_EQ(reader.ReadAll(), "old");
        ASSERT_TRUE(reader.Stamp());
        row.change(f);
        const std::string now = GetFile(f);
        std::string failure;
        try {
            WriteWholeFile(PathAt(f), "new", &reader);
        } catch (const FileError& e) {
            failure = e.what();
        }
        if (std::string(row.name) == "unchanged") {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(GetFile(f), "new");
        } else {
            EXPECT_EQ(failure, "Cannot write \"" + f + "\": File changed during the run");
            EXPECT_EQ(GetFile(f), now);
        }
        EXPECT_EQ(dir.Names(), now == "<missing>" && !failure.empty()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{"f"});
    }
}

// The old file is read for its attributes; one the user may write but not read, with none,
// is replaced all the same (the editor's "Save" of a write-only file).
TEST(WriteWholeFile, AFileTheUserMayWriteButNotRead) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    PutFile(dir / "f", "old");
    ::chmod((dir / "f").c_str(), 0222);
    const int rc = InChild([&] {
        WriteWholeFile(dir / "f", "new");
        return 0;
    });
    EXPECT_EQ(rc, 0);
    ::chmod((dir / "f").c_str(), 0644);
    EXPECT_EQ(GetFile(dir / "f"), "new");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
}

TEST(AppendToFile, AppendsAndNeverRewrites) {
    TempDir dir;
    AppendToFile(dir / "log", "a");
    AppendToFile(dir / "log", "\r\nb");
    EXPECT_EQ(GetFile(dir / "log"), "a\r\nb");
    ::chmod((dir / "log").c_str(), 0444);
    EXPECT_EQ(ErrnoOf([&] { AppendToFile(dir / "log", "c"); }), EACCES);
    EXPECT_EQ(GetFile(dir / "log"), "a\r\nb");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    EXPECT_EQ(ErrnoOf([&] { AppendToFile(dir / "fifo", "c"); }), EINVAL) << "no hang on a FIFO";
}

} // namespace
} // namespace strovix::test
