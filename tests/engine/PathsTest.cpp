// List entries as paths: where each run finds an entry's file.
#include "Paths.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::string_literals;

TEST(EntryPath, BareNamesJoinAndFullPathsStand) {
    struct Row {
        const char* name;
        Text directory, entry;
        Text path, doubled, halved; // EntryPath, and the content run's forms
        Text folder, file;          // PlaceOfEntry
    } rows[] = {
        {"bare name", "/d", "a.txt", "/d/a.txt", "/d/a.txt", "/d/a.txt", "/d/", "a.txt"},
        {"bare name at the root", "/", "a.txt", "//a.txt", "//a.txt", "//a.txt", "//", "a.txt"},
        {"full path", "/d", "/x/a.txt", "/x/a.txt", "//x//a.txt", "/x/a.txt", "/x/", "a.txt"},
        {"doubled separators", "/d", "/x//a", "/x//a", "//x////a", "/x/a", "/x//", "a"},
        {"three in a row", "/d", "///a", "///a", "//////a", "//a", "///", "a"},
        {"nothing after a zero byte", "/d", "/x\0/y"s, "/x\0/y"s, "//x\0/y"s, "/x\0/y"s, "/x\0/"s,
         "y"},
        // No directory (strovix-cli's set of several paths): each entry is its own path, never
        // doubled, and its name is its last part.
        {"no directory, a relative path", "", "w/sub/a.txt", "w/sub/a.txt", "w/sub/a.txt",
         "w/sub/a.txt", "w/sub/", "a.txt"},
        {"no directory, a bare name", "", "a.txt", "a.txt", "a.txt", "a.txt", "", "a.txt"},
        {"no directory, a full path", "", "/x//a", "/x//a", "/x//a", "/x//a", "/x//", "a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(EntryPath(r.directory, r.entry), r.path);
        EXPECT_EQ(EntryPath(r.directory, r.entry, FullPathSeparators::Doubled), r.doubled);
        EXPECT_EQ(EntryPath(r.directory, r.entry, FullPathSeparators::Halved), r.halved);
        const EntryPlace place = PlaceOfEntry(r.directory, r.entry);
        EXPECT_EQ(place.folder, r.folder);
        EXPECT_EQ(place.name, r.file);
        EXPECT_EQ(place.Path(), r.path);
    }
}

} // namespace
} // namespace strovix::test
