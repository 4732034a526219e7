// Reading a file whole and piece by piece: the same bytes, and a file whose size does not hold
// is refused rather than read as some other text, on any thread.
#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileError.h"
#include "FileRoutines.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;

TEST(FileReader, PiecesAreTheWholeFile) {
    TempDir dir;
    const Text bytes = "first\r\n\0second\xFF"s + Text(70000, 'x');
    PutFile(dir / "f", bytes);
    FileReader reader(dir / "f");
    ASSERT_EQ(reader.Size(), bytes.size());
    Text pieces, buffer(4096, '\0');
    for (std::size_t n; (n = reader.ReadSome(buffer.data(), buffer.size())) != 0;)
        pieces.append(buffer, 0, n);
    EXPECT_NO_THROW(reader.Finish());
    EXPECT_EQ(pieces, bytes);
    Text again(6, '\0');
    reader.ReadAt(7, again.data(), again.size());
    EXPECT_EQ(again, "\0secon"s);
    EXPECT_THROW(reader.ReadAt(bytes.size() - 2, again.data(), again.size()), FileError);
    EXPECT_EQ(ReadWholeFile(dir / "f"), bytes);
}

// The whole-file read asks for one byte more than the size: an ordinary file that grew since
// it was opened is refused, whole and in pieces. The kernel's own files (/proc, with size 0)
// say nothing true by their size and are read to their end.
TEST(FileReader, FileLongerThanItsSizeIsRefused) {
    TempDir dir;
    PutFile(dir / "f", "twelve bytes");
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole" : "in pieces");
        PutFile(dir / "f", "twelve bytes");
        FileReader reader(dir / "f");
        {
            std::ofstream grow(dir / "f", std::ios::app | std::ios::binary);
            grow << " and more";
        }
        try {
            if (whole) {
                reader.ReadAll();
            } else {
                Text piece(64, '\0');
                EXPECT_EQ(reader.ReadSome(piece.data(), piece.size()), 12u);
                reader.Finish();
            }
            ADD_FAILURE() << "read as a text";
        } catch (const FileError& e) {
            EXPECT_EQ(e.ErrorCode(), EIO);
            EXPECT_EQ(std::string(e.what()),
                      "Cannot read \"" + dir / "f" + "\": File changed while it was read");
        }
    }
    struct stat st;
    ASSERT_EQ(::stat("/proc/self/stat", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    const Text stat = ReadWholeFile("/proc/self/stat");
    EXPECT_EQ(stat.substr(0, stat.find(' ')), std::to_string(::getpid()));
    EXPECT_EQ(stat.back(), '\n');
    // Longer than a page, and than the room the first read asks for.
    const Text maps = ReadWholeFile("/proc/self/smaps");
    EXPECT_GT(maps.size(), 4096u);
    EXPECT_NE(maps.find("VmFlags"), Text::npos);
}

// A mapped file cut short by someone else must give a failure, not kill the process with SIGBUS
// or pass a text that is not the file's.
TEST(FileReader, MappedFileCutShortIsReportedAsChanged) {
    struct sigaction before {};
    ::sigaction(SIGBUS, nullptr, &before);
    TempDir dir;
    const Text bytes(std::size_t(3) << 20, 'm');
    PutFile(dir / "f", bytes);
    FileReader reader(dir / "f");
    reader.Map();
    Text buffer(std::size_t(1) << 20, '\0');
    ASSERT_EQ(reader.ReadSome(buffer.data(), buffer.size()), buffer.size());
    ASSERT_EQ(::truncate((dir / "f").c_str(), 5000), 0);
    EXPECT_THROW(reader.ReadAt(0, buffer.data(), buffer.size()), FileError) << "a cut page";
    try {
        while (reader.ReadSome(buffer.data(), buffer.size()) != 0) {
        }
        reader.Finish();
        ADD_FAILURE() << "read as a text";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read \"" + dir / "f" + "\": File changed while it was read");
    }
    // The guard is gone again: the process's own handling of SIGBUS is as it was.
    struct sigaction now {};
    ::sigaction(SIGBUS, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

// The guard's handler is the process's: a copy that put back the handler it found, while
// another thread was still copying out of a cut file, killed the process with SIGBUS.
TEST(FileReader, MappedFilesCutShortOnSeveralThreadsAtOnce) {
    struct sigaction before {};
    ::sigaction(SIGBUS, nullptr, &before);
    TempDir dir;
    constexpr int Threads = 4, Copies = 2000;
    std::vector<std::unique_ptr<FileReader>> readers;
    for (int t = 0; t < Threads; ++t) {
        const Text name = dir / std::to_string(t);
        PutFile(name, Text(std::size_t(256) << 10, 'm'));
        readers.push_back(std::make_unique<FileReader>(name));
        readers.back()->Map();
        ASSERT_EQ(::truncate(name.c_str(), 5000), 0);
    }
    std::atomic<int> reported{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            Text buffer(std::size_t(64) << 10, '\0');
            for (int i = 0; i < Copies; ++i) {
                try {
                    readers[t]->ReadAt(0, buffer.data(), buffer.size());
                } catch (const FileError& e) {
                    if (std::string(e.what()).ends_with("File changed while it was read"))
                        ++reported;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(reported, Threads * Copies);
    struct sigaction now {};
    ::sigaction(SIGBUS, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

} // namespace
} // namespace strovix::test
