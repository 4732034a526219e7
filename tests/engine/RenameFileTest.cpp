// The platform rename: it never takes a name that is already taken.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "FileError.h"
#include "FileRoutines.h"
#include "Support.h"

namespace strovix {
namespace {

using test::GetFile;
using test::PutFile;
using test::TempDir;

// Guards the fault where a rename onto a hard link of the same file did nothing and still
// reported success, so the old name stayed without notice.
TEST(RenameFile, HardLinkUnderTheNewNameCountsAsTaken) {
    TempDir dir;
    PutFile(dir / "a.txt", "text");
    ASSERT_EQ(::link((dir / "a.txt").c_str(), (dir / "b.txt").c_str()), 0);
    try {
        RenameFile(dir / "a.txt", dir / "b.txt");
        FAIL() << "rename onto a hard link reported success";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot rename \"" + dir / "a.txt" + "\" to \"" +
                                             dir / "b.txt" + "\": File exists");
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(RenameFile, NeverOverwritesAndKeepsBothFiles) {
    TempDir dir;
    PutFile(dir / "a.txt", "old a");
    PutFile(dir / "b.txt", "old b");
    EXPECT_THROW(RenameFile(dir / "a.txt", dir / "b.txt"), FileError);
    EXPECT_EQ(GetFile(dir / "a.txt"), "old a");
    EXPECT_EQ(GetFile(dir / "b.txt"), "old b");
}

} // namespace
} // namespace strovix
