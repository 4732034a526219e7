// Masks, folder reading, drives and absolute paths.
#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "CodePage.h"
#include "FileError.h"
#include "Folders.h"
#include "Support.h"

namespace strovix {
namespace {

using test::TempDir;

// The mask rule as written: "*" any run of characters, "?" one character, the rest itself,
// ignoring case; by plain recursion over the code page's characters.
bool ReferenceMatch(const Text& name, const Text& pattern) {
    const Text n = UpperCase(name), p = UpperCase(pattern);
    // One character: a whole UTF-8 sequence, else one byte.
    auto len = [](const Text& s, std::size_t i) -> std::size_t {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t l = c >= 0xC2 && c < 0xE0   ? 2
                        : c >= 0xE0 && c < 0xF0 ? 3
                        : c >= 0xF0 && c < 0xF5 ? 4
                                                : 1;
        if (i + l > s.size()) return 1;
        for (std::size_t k = 1; k < l; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
        return l;
    };
    std::function<bool(std::size_t, std::size_t)> match = [&](std::size_t ni, std::size_t pi) {
        if (pi == p.size()) return ni == n.size();
        if (p[pi] == '*') {
            for (std::size_t k = ni;; k += len(n, k)) {
                if (match(k, pi + 1)) return true;
                if (k >= n.size()) return false;
            }
        }
        if (ni == n.size()) return false;
        if (p[pi] == '?') return match(ni + len(n, ni), pi + 1);
        const std::size_t l = len(p, pi);
        return n.compare(ni, l, p, pi, l) == 0 && len(n, ni) == l && match(ni + l, pi + l);
    };
    return match(0, 0);
}

TEST(Masks, MatchAsFileSystemsIgnoringCase) {
    struct Row {
        const char* name;
        const char* pattern;
        bool matches;
    } rows[] = {
        {"a.txt", "*.txt", true},
        {"A.TXT", "*.txt", true},
        {"a.txt.bak", "*.txt", false},
        {".txt", "*.txt", true},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {"a.txt", "*.*", true},
        {"noext", "*.*", false},
        {"noext", "*", true},
        {"", "*", true},
        {"", "?", false},
        {"abcabd", "*abd", true},
        {"aXbXc", "a*b*c", true},
        {"aXbXd", "a*b*c", false},
        {"a.txt", " *.txt", false},
        {"ё.txt", "?.txt", true},
        {"Ёлка.txt", "ёлка.*", true},
        {"x", "", false},
        {"mississippi", "*sip*", true},
        {"a*b", "a*b", true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(MatchesPattern(r.name, r.pattern), r.matches) << r.name << " / " << r.pattern;
        EXPECT_EQ(ReferenceMatch(r.name, r.pattern), r.matches) << r.name << " / " << r.pattern;
    }
}

TEST(Masks, AgreeWithTheReferenceOnGeneratedInput) {
    const std::vector<Text> pieces{"a", "B", "b", ".", "*", "?", "ё", "Ё", "\xff"};
    std::mt19937 random(11);
    auto make = [&](int maxLen, bool wild) {
        Text s;
        for (int i = 0, n = int(random() % (maxLen + 1)); i < n; ++i) {
            Text p = pieces[random() % pieces.size()];
            if (!wild && (p == "*" || p == "?")) p = "a";
            s += p;
        }
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const Text name = make(7, false), pattern = make(5, true);
        ASSERT_EQ(MatchesPattern(name, pattern), ReferenceMatch(name, pattern))
            << "name " << name << " pattern " << pattern;
    }
}

TEST(Masks, SplitAtEverySemicolonKeepingBlanks) {
    EXPECT_EQ(SplitMask(""), std::vector<Text>{});
    EXPECT_EQ(SplitMask("*.txt"), std::vector<Text>{"*.txt"});
    EXPECT_EQ(SplitMask("*.txt; *.log;"), (std::vector<Text>{"*.txt", " *.log", ""}));
    EXPECT_EQ(SplitMask(";"), (std::vector<Text>{"", ""}));
}

TEST(Folders, ReadOnlyOrdinaryVisibleFiles) {
    TempDir dir;
    for (const char* f : {"a.txt", ".hidden.txt", "b.log"})
        test::PutFile(dir / f, "x");
    ASSERT_EQ(::mkdir((dir / "sub.txt").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "sub2").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / ".git").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("a.txt", (dir / "l.txt").c_str()), 0);
    ASSERT_EQ(::symlink("sub2", (dir / "ldir").c_str()), 0);
    ASSERT_EQ(::symlink("nothing", (dir / "dangling.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    auto files = ReadFileNames(dir.Path(), "*.txt;a*");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<Text>{"a.txt", "a.txt", "l.txt"}));
    EXPECT_EQ(ReadSubfolderNames(dir.Path()), (std::vector<Text>{"ldir", "sub.txt", "sub2"}));
    EXPECT_THROW(ReadFileNames(dir / "missing", "*"), FileError);
    EXPECT_EQ(ReadSubfolderNames(dir / "missing"), std::vector<Text>{});
}

TEST(Folders, AbsolutePaths) {
    const Text cwd = CurrentDirectory();
    struct Row {
        Text in, out;
    } rows[] = {
        {"/", "/"},
        {"//", "/"},
        {"/a/b/", "/a/b"},
        {"/a//b/./c", "/a/b/c"},
        {"/a/b/../c", "/a/c"},
        {"/..", "/"},
        {"x", cwd == "/" ? "/x" : cwd + "/x"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AbsolutePath(r.in), r.out) << r.in;
}

TEST(Drives, TheDeepestMountPointHoldsAPath) {
    const std::vector<Text> drives{"/", "/media/usb", "/media/usb/inner", "/mnt"};
    EXPECT_EQ(MountPointOf("/home/u", drives), "/");
    EXPECT_EQ(MountPointOf("/media/usb", drives), "/media/usb");
    EXPECT_EQ(MountPointOf("/media/usb/inner/x", drives), "/media/usb/inner");
    EXPECT_EQ(MountPointOf("/media/usb2", drives), "/");
    EXPECT_EQ(MountPointOf("/mnt/a", drives), "/mnt");
    const auto mine = MountPoints();
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine.front(), "/");
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
}

} // namespace
} // namespace strovix
