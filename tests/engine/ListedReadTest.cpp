// The quick read of a listed file: what it gives is what a search would look at in the file
// read whole, in the thread's buffer and in the caller's text alike, and nothing but an
// ordinary file is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FileRoutines.h"
#include "ListedRead.h"
#include "ReplaceAll.h"
#include "Searcher.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;

TEST(ListedRead, GivesWhatTheSearchLooksAtInTheWholeFile) {
    // A zero byte within the first 4 KiB of a larger file ends the read there; anywhere else the
    // file is read whole, also where the search's text crosses the first piece's end.
    const Text needle = SearchCopy("needle", MatchCase::Ignore);
    struct Row {
        const char* name;
        Text bytes;
        bool holds;
    } rows[] = {
        {"empty", "", false},
        {"small", "a needle here", true},
        {"a zero first", "\0needle"s, false},
        {"the size of the first piece", Text(4090, 'a') + "needle", true},
        {"twice the first piece", Text(8186, 'a') + "needle", true},
        {"across the first piece's end", Text(4093, 'a') + "needle" + Text(9000, 'b'), true},
        {"a zero in the first piece of a large file",
         "\x1f\x8b\x08\0"s + Text(20000, 'n') + "needle", false},
        {"a zero after the first piece", Text(5000, 'a') + "\0"s + "needle" + Text(5000, 'b'),
         false},
        {"a zero after the text", Text(5000, 'a') + "needle\0"s + Text(5000, 'b'), true},
        {"larger than the thread's buffer", Text(ThreadBufferBytes + 10, 'c') + "Needle", true},
        {"large, a zero in the first piece", "x\0"s + Text(ThreadBufferBytes, 'c') + "needle",
         false},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PutFile(dir / "f", row.bytes);
        const Fd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
        ListedFile file(ThreadFd{folder.Get()}, "f");
        ASSERT_TRUE(file.Ordinary());
        ASSERT_EQ(file.Size(), row.bytes.size());
        Text own;
        const Text* read = nullptr;
        if (file.Size() < ThreadBufferBytes) {
            read = file.Read();
        } else {
            EXPECT_EQ(file.Read(), nullptr);
            ASSERT_TRUE(file.Read(own));
            read = &own;
        }
        ASSERT_NE(read, nullptr);
        const Text whole = ReadWholeFile(dir / "f");
        EXPECT_EQ(SearchedPart(*read), SearchedPart(whole));
        EXPECT_EQ(ContainsSearchCopy(*read, needle, MatchCase::Ignore), row.holds);
    }
}

TEST(ListedRead, ReadsNothingButAnOrdinaryFile) {
    TempDir dir;
    PutFile(dir / "file", "needle");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    const Fd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
    // A FIFO put in a file's place is opened without waiting for a writer, and not read.
    for (const char* name : {"fifo", "link", "folder", "missing"}) {
        SCOPED_TRACE(name);
        ListedFile file(ThreadFd{folder.Get()}, name);
        EXPECT_FALSE(file.Ordinary());
        EXPECT_EQ(file.Read(), nullptr);
    }
}

TEST(ListedRead, SpareTextsAreReusedWithinTheirBound) {
    SpareTexts spare(3 * ThreadBufferBytes);
    Text big;
    big.reserve(2 * ThreadBufferBytes);
    const char* const at = big.data();
    spare.GiveBack(std::move(big));
    // Too small to keep: a small file's text is the thread's own.
    spare.GiveBack(Text(100, 'x'));
    EXPECT_TRUE(spare.Take(3 * ThreadBufferBytes).empty());
    Text again = spare.Take(ThreadBufferBytes + 1);
    EXPECT_EQ(again.data(), at);
    EXPECT_TRUE(spare.Take(ThreadBufferBytes).capacity() < ThreadBufferBytes);
    // Past the bound a text is let go of.
    Text other;
    other.reserve(2 * ThreadBufferBytes);
    spare.GiveBack(std::move(again));
    spare.GiveBack(std::move(other));
    EXPECT_GE(spare.Take(2 * ThreadBufferBytes).capacity(), 2 * ThreadBufferBytes);
    EXPECT_LT(spare.Take(2 * ThreadBufferBytes).capacity(), 2 * ThreadBufferBytes);
}

} // namespace
} // namespace strovix::test
