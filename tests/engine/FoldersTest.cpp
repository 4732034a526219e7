// Masks, folder reading, drives and absolute paths.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CodePage.h"
#include "Cores.h"
#include "FileError.h"
#include "Folders.h"
#include "Masks.h"
#include "Paths.h"
#include "Reference.h"
#include "Support.h"

namespace strovix {
namespace {

using test::TempDir;

// Up to maxLen of the pieces, drawn at random; in a name (not wild), "a" stands for "*" and "?".
Text Drawn(std::mt19937& random, const std::vector<Text>& pieces, int maxLen, bool wild) {
    Text s;
    for (int i = 0, n = int(random() % (maxLen + 1)); i < n; ++i) {
        Text p = pieces[random() % pieces.size()];
        if (!wild && (p == "*" || p == "?")) p = "a";
        s += p;
    }
    return s;
}

TEST(Masks, MatchAsFileSystemsIgnoringCase) {
    test::LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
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
        // Every name, as on the file systems the masks come from.
        {"noext", "*.*", true},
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
        // "?" is one character as the upper-casing and the searches count them (found by the
        // mask target): a valid UTF-8 sequence, or a single byte that begins none, so an
        // overlong form, a surrogate and a value past U+10FFFF are three and four characters.
        {"\xD1\x8F", "?", true},
        {"\xF0\x9F\x98\x80", "?", true},
        {"\xE0\x80\x80", "?", false},
        {"\xE0\x80\x80", "???", true},
        {"\xE0\x80\xAF.txt", "?.txt", false},
        {"\xE0\x80\xAF.txt", "???.txt", true},
        {"\xED\xA0\x80.txt", "?.txt", false},
        {"\xED\xA0\x80", "???", true},
        {"\xF4\x90\x80\x80.txt", "?.txt", false},
        {"\xF4\x90\x80\x80", "????", true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(MatchesPattern(r.name, r.pattern), r.matches) << r.name << " / " << r.pattern;
        EXPECT_EQ(reference::MatchesMask(r.name, r.pattern), r.matches)
            << r.name << " / " << r.pattern;
    }
}

TEST(Masks, AgreeWithTheReferenceOnGeneratedInput) {
    test::LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    const std::vector<Text> pieces{"a",
                                   "B",
                                   "b",
                                   ".",
                                   "*",
                                   "?",
                                   "ё",
                                   "Ё",
                                   "\xff",
                                   "\xE0\x80\xAF",
                                   "\xED\xA0\x80",
                                   "\xF4\x90\x80\x80"};
    std::mt19937 random(11);
    auto make = [&](int maxLen, bool wild) { return Drawn(random, pieces, maxLen, wild); };
    for (int i = 0; i < 20000; ++i) {
        const Text name = make(7, false), pattern = make(5, true);
        ASSERT_EQ(MatchesPattern(name, pattern), reference::MatchesMask(name, pattern))
            << "name " << name << " pattern " << pattern;
    }
}

// "*" and a plain tail, the commonest mask, is matched by the name's last bytes alone: names
// whose tail bytes belong to longer characters or are no character, in each kind of code page.
TEST(Masks, AStarAndATailAgreeWithTheReference) {
    for (const char* name : {"C.UTF-8", "ru_RU.UTF-8", "ru_RU.CP1251", "ru_RU.KOI8-R"}) {
        test::LocaleScope locale(name);
        STROVIX_REQUIRE_LOCALE(locale);
        std::vector<Text> pieces{"a", "T", "t", "x", ".", "*", "?", "\xff", "\x80", "\xE0\x80"};
        for (const char* cyrillic : {"ё", "Ё", "я", "т"})
            pieces.push_back(SystemText(cyrillic));
        std::mt19937 random(5);
        auto make = [&](int maxLen, bool wild) { return Drawn(random, pieces, maxLen, wild); };
        for (int i = 0; i < 20000; ++i) {
            const Text tail = make(3, i % 4 == 0), pattern = "*" + tail, n = make(6, false) + tail;
            const Text other = make(6, false);
            ASSERT_EQ(MatchesPattern(n, pattern), reference::MatchesMask(n, pattern))
                << name << ": name " << n << " pattern " << pattern;
            ASSERT_EQ(MatchesPattern(other, pattern), reference::MatchesMask(other, pattern))
                << name << ": name " << other << " pattern " << pattern;
        }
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
    // Each name is handed on as it comes, in the order of the names returned.
    for (const char* mask : {"*.txt;a*", "*.txt"}) {
        std::vector<Text> handed;
        const auto got =
            ReadFileNames(dir.Path(), mask, [&](const Text& name) { handed.push_back(name); });
        EXPECT_EQ(handed, got) << mask;
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<Text>{"a.txt", "a.txt", "l.txt"}));
    // A mask of one piece matches the names as they are read, the kinds still checked.
    files = ReadFileNames(dir.Path(), "*.txt");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<Text>{"a.txt", "l.txt"}));
    EXPECT_EQ(ReadSubfolderNames(dir.Path()), (std::vector<Text>{"ldir", "sub.txt", "sub2"}));
    EXPECT_THROW(ReadFileNames(dir / "missing", "*"), FileError);
    EXPECT_EQ(ReadSubfolderNames(dir / "missing"), std::vector<Text>{});
}

TEST(Folders, EachPieceOfTheMaskMatchesAsMatchesPatternDoes) {
    test::LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    TempDir dir;
    // Long names between short ones: one pattern's buffer serves every name in turn.
    const std::vector<Text> files{"a.txt", "A.TXT",     "a-rather-long-name-of-a-file.txt",
                                  "b.t",   "Ёлка.txt",  "ёлка.log",
                                  "noext", "x.txt.bak", "another-long-name-of-a-file.log"};
    for (const Text& f : files)
        test::PutFile(dir / f, "x");
    for (const char* mask :
         {"*.txt", "*.*", "?.txt", "ёлка.*", "", "*.txt;*.TXT", "a*;*;x", "*.log;"}) {
        std::vector<Text> expected;
        for (const Text& piece : reference::SplitMask(mask))
            for (const Text& f : files)
                if (reference::MatchesMask(f, piece)) expected.push_back(f);
        std::sort(expected.begin(), expected.end());
        std::vector<Text> got = ReadFileNames(dir.Path(), mask);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << mask;
    }
}

// The sort of the lists, chunked on threads and merged, against one plain sort on one thread:
// names that differ only by case (equal keys), duplicates, empty names, Cyrillic in the
// locale's own code page, bytes that are no character, at sizes around where the threads start
// and with counts of threads that leave odd chunks to merge.
// A tree of many small folders with what the walk decides on: names whose case and bytes
// sort them, hidden files and folders, links to files and folders, ignore files of a work tree
// (negation, a folder's rules under its parent's, one that cannot be read) and a mask's two
// pieces that both take a name.
void MakeWalkTree(const std::string& top) {
    std::mt19937 random(33);
    const char* const names[] = {"a", "B", "c.txt", "D.TXT", "é", "_x", "10", "9"};
    auto made = [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); };
    made(top + "/.git");
    test::PutFile(top + "/.gitignore", "*.log\nbuild/\n!keep.log\n");
    std::vector<std::string> folders{top};
    for (int i = 0; i < 120; ++i) {
        const std::string parent = folders[random() % folders.size()];
        const std::string path = parent + "/" + names[random() % 8] + std::to_string(i);
        made(path);
        folders.push_back(path);
    }
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const std::string& f = folders[k];
        for (int j = 0, n = int(random() % 12); j < n; ++j)
            test::PutFile(f + "/" + names[random() % 8] + std::to_string(j) + ".txt", "x");
        test::PutFile(f + "/a" + std::to_string(k) + ".log", "x");
        test::PutFile(f + "/keep.log", "x");
        test::PutFile(f + "/.hidden.txt", "x");
        if (k % 7 == 1) made(f + "/build");
        if (k % 7 == 1) test::PutFile(f + "/build/in-build.txt", "x");
        if (k % 9 == 2) made(f + "/.dot");
        if (k % 9 == 2) test::PutFile(f + "/.dot/in-dot.txt", "x");
        if (k % 11 == 3) test::PutFile(f + "/.ignore", "c*\n!c1.txt\n");
        if (k % 13 == 4 && k % 11 != 3) made(f + "/.ignore"); // cannot be read: said once
        if (k % 5 == 0 && k > 0) {
            ASSERT_EQ(::symlink(folders[k - 1].c_str(), (f + "/to-folder").c_str()), 0);
            ASSERT_EQ(::symlink("keep.log", (f + "/link.txt").c_str()), 0);
        }
    }
}

// Fault the order guards: the walk's threads list folders in any order, and what they found
// must come out as the one-thread walk gives it, troubles and numbers with it.
TEST(Folders, TheWalkOnManyThreadsGivesTheOneThreadWalk) {
    TempDir dir;
    MakeWalkTree(dir.Path());
    struct Row {
        const char* name;
        const char* mask;
        bool recursive, hidden;
        FollowLinks follow;
        IgnoreFiles ignore;
    };
    const Row rows[] = {
        {"the ignore files", "*.txt", true, false, FollowLinks::No, IgnoreFiles::Honour},
        {"hidden folders, two pieces", "*.txt;a*", true, true, FollowLinks::No,
         IgnoreFiles::Honour},
        {"links followed", "*", true, false, FollowLinks::Yes, IgnoreFiles::Honour},
        {"all walked", "*.log;*.txt", true, true, FollowLinks::No, IgnoreFiles::WalkAll},
        {"one folder", "*", false, false, FollowLinks::No, IgnoreFiles::Honour},
    };
    struct Walked {
        std::vector<Text> paths, troubles;
        std::vector<std::size_t> numbers;
        std::map<std::size_t, Text> handed; // by number: the path the read was handed
    };
    // A read that says it read `bytes` a file: as many as LargeReadBytes let the walk take more
    // threads on its way, where the machine has the cores.
    auto walk = [&](const Row& row, unsigned threads, std::size_t bytes = 0) {
        Walked w;
        std::mutex mutex;
        WalkOptions options{.mask = row.mask,
                            .recursive = row.recursive,
                            .hidden = row.hidden,
                            .follow = row.follow,
                            .ignore = row.ignore,
                            .memory = nullptr,
                            .threads = threads,
                            .read = {},
                            .numberFrom = 5};
        options.read = [&](const ListedFiles& files) {
            struct stat st {};
            const std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t k = files.from; k < files.to; ++k) {
                const Text name(files.names[k]);
                // The folder is open and its names are there while they are handed over.
                EXPECT_EQ(::fstatat(files.folder.value, name.c_str(), &st, 0), 0);
                EXPECT_TRUE(
                    w.handed.emplace(files.first + k - files.from, files.path + "/" + name).second);
            }
            return bytes * (files.to - files.from);
        };
        EXPECT_TRUE(WalkFolder(
            dir.Path(), options, w.paths,
            [&](const FileError& e) { w.troubles.push_back(e.what()); }, &w.numbers));
        return w;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Walked one = walk(row, 1);
        ASSERT_EQ(one.numbers.size(), one.paths.size());
        ASSERT_EQ(one.handed.size(), one.paths.size());
        for (std::size_t k = 0; k < one.paths.size(); ++k)
            EXPECT_EQ(one.handed.at(one.numbers[k]), one.paths[k]);
        if (row.recursive) {
            EXPECT_GT(one.paths.size(), 100u);
        }
        if (row.recursive && WalkThreads(true, true) == WalkThreads(true))
            std::printf("The walk cannot take more threads here (%u cores)\n", UsableCores());
        for (int round = 0; round < 12; ++round) {
            const Walked many = round % 4 == 3 ? walk(row, 0, LargeReadBytes)
                                               : walk(row, 2 + unsigned(round % 3) * 4);
            EXPECT_EQ(many.paths, one.paths);
            EXPECT_EQ(many.troubles, one.troubles);
            ASSERT_EQ(many.numbers.size(), many.paths.size());
            for (std::size_t k = 0; k < many.paths.size(); ++k)
                EXPECT_EQ(many.handed.at(many.numbers[k]), many.paths[k]);
            std::vector<std::size_t> sorted = many.numbers;
            std::sort(sorted.begin(), sorted.end());
            for (std::size_t k = 0; k < sorted.size(); ++k)
                EXPECT_EQ(sorted[k], 5 + k);
        }
    }
}

// A file set's paths held as (folder, name) give back each path as it was joined: "/" joins
// once at the root, no folder leaves the name whole, an empty name stays empty.
TEST(Folders, APathListGivesEachPathBack) {
    PathList list(std::vector<Text>{"a.txt", "/x/b.txt"});
    const std::size_t root = list.AddFolder("/"), docs = list.AddFolder("docs/sub");
    list.Add(root, "c");
    list.Add(docs, "d.txt");
    list.Add(docs, "e f");
    list.Add(PathList::NoFolder, "");
    list.Add("g");
    const std::vector<Text> want{"a.txt",        "/x/b.txt", "/c", "docs/sub/d.txt",
                                 "docs/sub/e f", "",         "g"};
    ASSERT_EQ(list.Size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(list.At(k), want[k]) << k;
    const PackedNames names(std::vector<Text>{"", "ab", "c"});
    ASSERT_EQ(names.Size(), 3u);
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[1], "ab");
    EXPECT_EQ(names[2], "c");
}

TEST(Folders, SortAsListGivesWhatOnePlainSortGives) {
    for (const char* name : {"C.UTF-8", "ru_RU.UTF-8", "ru_RU.CP1251"}) {
        test::LocaleScope locale(name);
        STROVIX_REQUIRE_LOCALE(locale);
        std::vector<Text> pieces{"a", "A", "b", "B", "1", ".", " ", "-", "_", "~", "\xff"};
        for (const char* cyrillic : {"ё", "Ё", "е", "Е", "я", "Я", "ж"})
            pieces.push_back(SystemText(cyrillic));
        std::mt19937 random(7);
        auto make = [&] { return Drawn(random, pieces, 6, true); };
        for (const std::size_t size :
             {std::size_t(0), std::size_t(1), std::size_t(2), ParallelSortFrom - 1,
              ParallelSortFrom, ParallelSortFrom + 1, 3 * ParallelSortFrom + 5}) {
            std::vector<Text> texts;
            for (std::size_t i = 0; i < size; ++i)
                texts.push_back(i % 10 == 3 && i > 0 ? texts[random() % i] : make());
            std::vector<Text> expected = texts;
            reference::SortAsList(expected);
            for (const unsigned threads : {1u, 2u, 3u, 5u, 8u, 64u}) {
                std::vector<Text> sorted = texts;
                SortAsList(sorted, threads);
                ASSERT_EQ(sorted, expected) << name << ", " << size << " texts, " << threads;
            }
            // The order given with the sort leads back to where each text stood.
            std::vector<Text> withOrder = texts;
            std::vector<std::size_t> order;
            SortAsList(withOrder, order);
            ASSERT_EQ(withOrder, expected) << name << ", " << size << " texts";
            ASSERT_EQ(order.size(), size);
            std::vector<bool> seen(size);
            for (std::size_t i = 0; i < size; ++i) {
                ASSERT_LT(order[i], size);
                ASSERT_FALSE(seen[order[i]]) << "place " << order[i] << " given twice";
                seen[order[i]] = true;
                ASSERT_EQ(texts[order[i]], withOrder[i]);
            }
            SortAsList(texts);
            ASSERT_EQ(texts, expected) << name << ", " << size << " texts";
        }
    }
}

// Where no thread can be had (a real limit of processes, which binds only an ordinary user),
// the chunks are sorted and merged on the caller's thread, to the same list.
TEST(Folders, SortAsListWithoutThreadsGivesTheSameList) {
    if (!test::RunningAsRoot()) GTEST_SKIP() << "needs root to run the sort as another user";
    test::LocaleScope locale("C.UTF-8");
    STROVIX_REQUIRE_LOCALE(locale);
    std::mt19937 random(3);
    const std::vector<Text> pieces{"a", "A", "b", "ё", "Ё", "1", "."};
    std::vector<Text> texts;
    for (std::size_t i = 0; i < 3 * ParallelSortFrom; ++i)
        texts.push_back(Drawn(random, pieces, 6, true));
    std::vector<Text> expected = texts;
    reference::SortAsList(expected);
    const int rc = test::InChild([&] {
        const struct rlimit none { 0, 0 };
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 3;
        try {
            std::thread([] {}).join();
            return 2; // the limit does not bind here
        } catch (const std::system_error&) {
        }
        SortAsList(texts, 8);
        return texts == expected ? 0 : 1;
    });
    if (rc == 2) GTEST_SKIP() << "a limit of processes does not stop threads here";
    EXPECT_EQ(rc, 0);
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
