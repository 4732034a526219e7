// --dry-run and --diff: a dry run changes nothing at all, and the diff it prints, applied with
// patch to a copy of the old files, gives exactly the files the real run writes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "CliSupport.h"

namespace strovix::test {
namespace {

// What a dry run must not move: the bytes, the inode (a replacement makes a new one), the
// modification and change times of every entry, the folder's own among them. (The access time
// is the kernel's to move on any read, as for grep.)
std::map<std::string, std::string> Stamps(const std::string& root) {
    std::map<std::string, std::string> stamps;
    auto add = [&](const std::string& rel, const std::string& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        stamps[rel] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) +
                      "." + std::to_string(st.st_ctim.tv_nsec) + " " + std::to_string(st.st_mode);
    };
    add(".", root);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        add(e.path().lexically_relative(root).string(), e.path().string());
    return stamps;
}

void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
}

// Files that the runs change in every way a diff can get wrong, and some they leave alone.
const Tree Mixed = {
    {"crlf.txt", "first colour\r\nsecond\r\nthird COLOUR\r\n"},
    {"no-break.txt", "line\nlast colour"},
    {"both.txt", "colour\r\nlone\rcr colour\nend colour"},
    {"many.txt", "colour\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\ncolour\n"},
    {"empty-after.txt", "colour"},
    {"same.txt", "nothing to do\n"},
    {"skip.log", "colour"},
    {"sub", "<dir>"},
    {"sub/deep.txt", "colour"},
};

struct DryRunCase {
    const char* name;
    Tree files;
    std::vector<std::string> args; // after "replace DIR"
    const char* locale;
};

void PrintTo(const DryRunCase& row, std::ostream* os) {
    *os << row.name;
}

const DryRunCase DryRuns[] = {
    {"a pair over CR LF, lone CR and missing final breaks",
     Mixed,
     {"--from", "colour", "--to", "color", "-i"},
     "C.UTF-8"},
    {"a pair that empties a file", Mixed, {"--from", "colour", "--to", ""}, "C.UTF-8"},
    {"CP1251, Cyrillic case ignored",
     {{"r.txt", "\xcf\xd0\xc8\xc2\xc5\xd2\r\n\xef\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0"},
      {"s.txt", "\xec\xe8\xf0\r\n"}},
     {"--from", "\xef\xf0\xe8\xe2\xe5\xf2", "--to", "\xe7\xe4\xf0\xe0\xe2\xf1\xf2\xe2\xf3\xe9",
      "-i"},
     "ru_RU.CP1251"},
};

class DryRun : public ::testing::TestWithParam<DryRunCase> {};

TEST_P(DryRun, ChangesNothingAndItsDiffPatchesTheOldFilesIntoTheNew) {
    const DryRunCase& c = GetParam();
    {
        LocaleScope locale(c.locale);
        STROVIX_REQUIRE_LOCALE(locale);
    }
    const std::vector<std::string> env{std::string("LC_ALL=") + c.locale};
    TempDir root;
    const std::string dir = root / "w", copy = root / "copy";
    MakeTree(dir, c.files);
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> all{"replace", dir};
        all.insert(all.end(), c.args.begin(), c.args.end());
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    Copy(dir, copy);
    const auto before = Stamps(dir);
    const Tree oldFiles = ReadTree(dir);

    const CliResult dry = RunCli(args({"--dry-run", "--diff"}), root.Path(), env);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(Stamps(dir), before) << "the dry run touched the folder";
    EXPECT_EQ(RunCli(args({"--dry-run"}), root.Path(), env).status, 0);
    EXPECT_EQ(Stamps(dir), before);

    const CliResult real = RunCli(args({}), root.Path(), env);
    ASSERT_EQ(real.status, 0) << real.err;
    const Tree newFiles = ReadTree(dir);
    ASSERT_NE(newFiles, oldFiles);

    PutFile(root / "dry.diff", dry.out);
    const std::string patch = "cd '" + copy + "' && patch -s -p0 <'" + root / "dry.diff" + "'";
    ASSERT_EQ(std::system(patch.c_str()), 0) << dry.out;
    EXPECT_EQ(ReadTree(copy), newFiles) << dry.out;
}

INSTANTIATE_TEST_SUITE_P(Cli, DryRun, ::testing::ValuesIn(DryRuns), RowName<DryRunCase>);

// A file the set holds twice: the real run applies the pair at each turn, so the dry run's second
// turn starts from what its first would have written (it once started from the file on disk,
// and its diff and count told of one step where the real run made two).
struct Repeat {
    const char* name;
    Tree files;
    std::vector<std::string> args; // after "replace -n --diff" or "replace", run in the folder
};

void PrintTo(const Repeat& row, std::ostream* os) {
    *os << row.name;
}

// Fault: a link was named by itself in the diff's header, which patch refuses ("not a regular
// file") where the link comes first, so the target kept its old text: the diff names the file
// that is written, the link's target. (A walk follows links only with -L.)
const Repeat Repeats[] = {
    {"two masks that both match", {{"a.txt", "a\n"}}, {".", "-g", "*.txt;*.TXT"}},
    {"--file plus the mask", {{"a.txt", "a\n"}, {"b.txt", "a\n"}}, {".", "--file", "a.txt"}},
    {"a link after its target", {{"a.txt", "a\nb\n"}, {"b.txt", "<link>a.txt"}}, {"-L", "."}},
    {"a link before its target", {{"a.txt", "<link>b.txt"}, {"b.txt", "a\nb\n"}}, {"-L", "."}},
    {"a link alone in the set", {{"a.txt", "<link>sub/b.md"}, {"sub/b.md", "a\n"}}, {"-L", "."}},
    {"-R: a link in a subfolder to a file above it",
     {{"sub/a.txt", "<link>../b.txt"}, {"b.txt", "a\n"}},
     {"-R", "-L", "sub"}},
    {"a file named twice among the operands", {{"a.txt", "a\n"}}, {"a.txt", "./a.txt"}},
};

class DryRunRepeat : public ::testing::TestWithParam<Repeat> {};

TEST_P(DryRunRepeat, ItsDiffPatchedGivesTheRealRunsBytes) {
    const Repeat& c = GetParam();
    TempDir root;
    const std::string dir = root / "w", copy = root / "copy";
    MakeTree(dir, c.files);
    Copy(dir, copy);
    auto args = [&](std::vector<std::string> first) {
        first.insert(first.end(), c.args.begin(), c.args.end());
        return first;
    };
    const CliResult dry =
        RunCli(args({"replace", "--from", "a", "--to", "aa", "-n", "--diff"}), dir);
    ASSERT_EQ(dry.status, 0) << dry.err;
    const CliResult count = RunCli(args({"replace", "--from", "a", "--to", "aa", "-n"}), dir);
    const CliResult real = RunCli(args({"replace", "--from", "a", "--to", "aa"}), dir);
    ASSERT_EQ(real.status, 0) << real.err;
    // Both runs count the same turns.
    EXPECT_EQ(std::count(count.out.begin(), count.out.end(), '\n') - 1,
              std::count(real.out.begin(), real.out.end(), '\n') - 5)
        << count.out << real.out;
    PutFile(root / "dry.diff", dry.out);
    const std::string patch = "cd '" + copy + "' && patch -s -p0 <'" + root / "dry.diff" + "'";
    ASSERT_EQ(std::system(patch.c_str()), 0) << dry.out;
    // Links stay links, their targets get the new text.
    EXPECT_EQ(ReadTree(copy), ReadTree(dir)) << dry.out;
    EXPECT_EQ(dry.err, "");
}

// A link whose target lies outside the folder the names are taken from: the diff names the
// target by its full path, and says so on standard error.
TEST(DryRun, LinkOutsideTheFolderIsNamedByItsTargetsFullPath) {
    TempDir root;
    MakeTree(root.Path(), {{"w/a.txt", "<link>../t/b.txt"}, {"t/b.txt", "a\n"}});
    const CliResult r =
        RunCli({"replace", "-n", "--diff", "-L", "--from", "a", "--to", "b", "w"}, root.Path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\t')), "--- " + root / "t/b.txt");
    EXPECT_EQ(r.err, "strovix-cli: w/a.txt: a link to \"" + root / "t/b.txt" +
                         "\", outside \"w\": the diff names the file written by its full path\n");
}

INSTANTIATE_TEST_SUITE_P(Cli, DryRunRepeat, ::testing::ValuesIn(Repeats), RowName<Repeat>);

// A file large enough to stream through the replacement in pieces is counted, never written: no
// temporary file, no new inode, no new time.
TEST(DryRun, LargeFileIsCountedInPiecesAndNotWritten) {
    TempDir root;
    const std::string dir = root / "w";
    ::mkdir(dir.c_str(), 0755);
    std::string big;
    for (int i = 0; big.size() < (std::size_t(9) << 20); ++i)
        big += i % 1000 == 0 ? "a needle here\r\n" : "filler line of text\r\n";
    PutFile(dir + "/big.txt", big);
    const auto before = Stamps(dir);
    const CliResult r =
        RunCli({"replace", dir, "--from", "NEEDLE", "--to", "pin", "-i", "--dry-run"}, root.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t needles = 0;
    for (std::size_t at = big.find("needle"); at != std::string::npos;
         at = big.find("needle", at + 1))
        ++needles;
    EXPECT_EQ(r.out, dir + "/big.txt: " + std::to_string(needles) + " replacements\nTotal: " +
                         std::to_string(needles) + " replacements in 1 file\n");
    EXPECT_EQ(Stamps(dir), before);
}

// --diff without --dry-run writes the files and prints the same hunks.
TEST(DryRun, DiffOfARealRunIsTheDiffOfItsDryRun) {
    TempDir root;
    const std::string dir = root / "w";
    MakeTree(dir, Mixed);
    const std::vector<std::string> pair{"replace", dir, "--from", "colour", "--to", "color", "-i"};
    auto withOut = [](std::vector<std::string> a, const char* more) {
        a.push_back(more);
        return a;
    };
    const CliResult dry = RunCli(withOut(withOut(pair, "--dry-run"), "--diff"), root.Path());
    const CliResult real = RunCli(withOut(pair, "--diff"), root.Path());
    EXPECT_EQ(real.status, 0);
    // Only the time in each "+++" line may differ: the new file's, or the moment of the dry run.
    auto hunks = [](const std::string& diff) {
        std::string out;
        for (const std::string& line : {diff}) {
            std::size_t at = 0;
            while (at < line.size()) {
                std::size_t end = line.find('\n', at);
                if (end == std::string::npos) end = line.size();
                const std::string l = line.substr(at, end - at);
                out += l.rfind("+++ ", 0) == 0 ? l.substr(0, l.find('\t')) : l;
                out += "\n";
                at = end + 1;
            }
        }
        return out;
    };
    EXPECT_EQ(hunks(real.out), hunks(dry.out));
    EXPECT_NE(dry.out, "");
    EXPECT_EQ(GetFile(dir + "/crlf.txt"), "first color\r\nsecond\r\nthird color\r\n");
}

} // namespace
} // namespace strovix::test
