// The ignore files of a -R walk, held against git itself: repositories made by the test with
// the real git, each kind of rule, nested files, negation under an ignored folder, escapes,
// info/exclude and the excludes file, and a real tree of some ten thousand files; .ignore files
// outside a repository against `git check-ignore --no-index`. Then what git cannot say: .ignore
// over .gitignore, files named outright, --no-ignore, a repository inside another, files
// tracked though ignored, and ignore files that cannot be read.
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdio>
#include <random>
#include <set>

#include "CliSupport.h"

namespace strovix::test {
namespace {

bool HaveGit() {
    return std::system("git --version >/dev/null 2>&1") == 0;
}

// Runs a shell command in cwd and gives its standard output.
std::string Output(const std::string& command, const std::string& cwd) {
    std::FILE* pipe = ::popen(("cd '" + cwd + "' && " + command).c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::set<std::string> SplitNul(const std::string& text, const std::string& dropPrefix = "") {
    std::set<std::string> items;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        if (item.rfind(dropPrefix, 0) == 0) item.erase(0, dropPrefix.size());
        items.insert(item);
        at = end + 1;
    }
    return items;
}

// What the walk lists: hidden files are never in a walk, so git's list loses them too.
std::set<std::string> Visible(std::set<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) {
        const std::size_t slash = p.rfind('/');
        return p[slash == std::string::npos ? 0 : slash + 1] == '.';
    });
    return paths;
}

// The environment both git and strovix-cli run in: a home of the test's own, no system
// config, no XDG_CONFIG_HOME.
struct Home {
    std::string path;
    std::vector<std::string> Env() const {
        return {"HOME=" + path, "XDG_CONFIG_HOME=", "GIT_CONFIG_NOSYSTEM=1"};
    }
    std::string Prefix() const {
        std::string prefix = "env";
        for (const std::string& e : Env())
            prefix += " '" + e + "'";
        return prefix + " ";
    }
};

// Every file gets this text, so that a search for it lists every file walked.
constexpr const char* Needle = "QZQ";

std::set<std::string> Walked(const std::string& start, const std::string& cwd,
                             const std::vector<std::string>& env,
                             const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"search", "-R", "--hidden", "-g", "*", "-0", "-e", Needle};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(start);
    const CliResult r = RunCli(args, cwd, env);
    EXPECT_EQ(r.err, "");
    std::set<std::string> walked = SplitNul(r.out, start == "." ? "./" : "");
    walked.erase("");
    // git lists nothing of its own folder; the walk with --hidden does.
    std::erase_if(walked, [](const std::string& p) {
        return p.rfind(".git/", 0) == 0 || p.find("/.git/") != std::string::npos;
    });
    return walked;
}

struct IgnoreRow {
    const char* name;
    std::vector<std::string> files; // each holds the needle
    Tree ignores = {};              // .gitignore files (and others) with their text
    const char* exclude = nullptr;  // .git/info/exclude
    Tree home = {};                 // files in the home folder ("@" is its path)
    const char* start = ".";        // the folder walked, from the repository's top
};

const IgnoreRow IgnoreRows[] = {
    {"a name rule matches at every depth",
     {"a.o", "x/b.o", "x/y/c.o", "keep.c", "x/keep.c", "x.o/in.c"},
     {{".gitignore", "*.o\n"}}},
    {"a trailing slash matches folders only",
     {"build/a.c", "src/build/b.c", "other/build", "logs", "t/logs/l.c"},
     {{".gitignore", "build/\nlogs/\n"}}},
    {"a name without slash matches files and folders",
     {"node_modules/a.js", "x/node_modules/b.js", "y/node_modules", "z/keep.js"},
     {{".gitignore", "node_modules\n"}}},
    {"a leading or middle slash anchors to the file's folder",
     {"top.txt", "sub/top.txt", "a/mid.txt", "sub/a/mid.txt", "sub/x/a/mid.txt", "sub/x/b.txt",
      "x/a/mid.txt"},
     {{".gitignore", "/top.txt\na/mid.txt\n"}, {"sub/.gitignore", "x/a/mid.txt\n/x/b.txt\n"}}},
    {"double stars",
     {"doc/x.txt", "doc/a/x.txt", "doc/a/b/x.txt", "q/logs/l.txt", "logs/m.txt", "r/s/logs/n.txt",
      "lib/p/q.txt", "lib/r.txt", "a/b.txt", "a/x/y/b.txt", "foox/bar/z.txt", "foo/a/bar/z.txt",
      "m/nxo.txt", "m/n/o.txt", "deep/1/2/3/end.c"},
     {{".gitignore",
       "doc/**/x.txt\n**/logs\nlib/**\na/**/b.txt\nfoo**/bar\nm/n**o.txt\n**/2/**/*.c\n"}}},
    {"star and question mark never match a slash",
     {"a/b/c.txt", "ab/c.txt", "a.txt", "x/y.md", "xzy.md", "x/yy/z.md", "k/l/y.md"},
     {{".gitignore", "a*/c.txt\n?.txt\nx?y.md\n*/y.md\nx/*/z.md\n"}}},
    {"brackets: ranges, classes, negation, a leading bracket",
     {"a.txt", "b.txt", "d.txt", "1x.log", "ax.log", "].txt", "-.txt", "!.cfg", "e.cfg", "f.cfg",
      "B.dat", "b.dat", "[.x", "q.x"},
     {{".gitignore", "[a-c].txt\n[[:digit:]]*.log\n[]-].txt\n[!e].cfg\n[[:upper:]].dat\n[[].x\n"}}},
    {"the last rule wins, a deeper file over a higher one",
     {"a.log", "keep.log", "sub/a.log", "sub/keep.log", "sub/deep/z.log", "sub/deep/y.log"},
     {{".gitignore", "*.log\n!keep.log\n"},
      {"sub/.gitignore", "!a.log\nkeep.log\n"},
      {"sub/deep/.gitignore", "!z.log\n"}}},
    {"nothing under an ignored folder is taken back",
     {"build/keep.txt", "build/x.txt", "build/sub/keep.txt", "out/keep.txt", "out/x.txt",
      "out/in/keep.txt"},
     {{".gitignore", "build/\n!build/keep.txt\n!keep.txt\nout/*\n!out/keep.txt\n"},
      {"build/.gitignore", "!*\n"}}},
    {"escapes, comments, blank lines and trailing blanks",
     {"#hash.txt", "!bang.txt", "trail.txt", "sp ", "sp", "a*b.txt", "axb.txt", "q.txt", "# c"},
     {{".gitignore", "# comment\n\n\\#hash.txt\n\\!bang.txt\ntrail.txt   \nsp\\ \na\\*b.txt\n  \n"
                     " # c\n"}}},
    {"CR LF lines and a byte order mark",
     {"a.tmp", "notes.txt", "b.txt"},
     {{".gitignore", "\xEF\xBB\xBF*.tmp\r\nnotes.txt\r\n"}}},
    {"info/exclude under .gitignore, the excludes file under info/exclude",
     {"a.tmp", "b.tmp", "g.tmp", "c.bak", "d.bak", "keep.bak", "e.swp", "sub/f.swp"},
     {{".gitignore", "!a.tmp\n"}},
     "*.tmp\n!g.tmp\n*.bak\n",
     {{".config/git/ignore", "g.tmp\nc.bak\n!keep.bak\n*.swp\n"}}},
    {"core.excludesFile from ~/.gitconfig, ~ expanded, in place of the default",
     {"a.one", "b.two", "c.three"},
     {},
     nullptr,
     {{".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my ignore # a comment\n"},
      {"my ignore", "*.one\n"},
      {".config/git/ignore", "*.two\n"}}},
    {"core.excludesFile in the XDG config, quoted, a later ~/.gitconfig unset of nothing",
     {"a.one", "b.two", "c.three"},
     {},
     nullptr,
     {{".config/git/config", "[core \"x\"]\n\texcludesfile = @/no\n[Core]\n"
                             "\tExcludesFile = \"@/ig\\\"n\"\n"},
      {"ig\"n", "*.three\n"},
      {".gitconfig", "[alias]\n\texcludesfile = @/no\n"},
      {"no", "*\n"}}},
    {"a relative core.excludesFile is the work tree's",
     {"a.one", "b.two"},
     {{".rel-ignore", "*.one\n"}},
     nullptr,
     {{".gitconfig", "[core]\n\texcludesFile = .rel-ignore\n"}}},
    {"the walk from a subfolder: the rules above it count",
     {"sub/a.o", "sub/b.c", "sub/in/c.o", "top.o", "sub/anch.txt", "sub/x/anch.txt",
      "sub/in/deep.txt"},
     {{".gitignore", "*.o\n/sub/anch.txt\nsub/in/deep.txt\n"}},
     nullptr,
     {},
     "sub"},
    {"odd patterns: an open bracket, a trailing backslash, stars in a row, a lone ! or /",
     {"[abc", "abc", "b", "foo\\", "foo", "x/y/z.q", "xyz.q", "k]", "-", "a-b", "p/q/r/s.t", "m.n",
      "yy/zz"},
     {{".gitignore", "[abc\nfoo\\\n***.q\n!\n/\n[k\\]]\n[a\\-]\np/***/s.t\n[[:alpha:]-]\n"
                     "[[:nope:]]\n*/**/zz\n"}}},
    {"whitelists: all left out but what is taken back",
     {"a.txt", "b.c", "d/e.txt", "d/f.c", "d/g/h.txt", "d/g/i.md", "k/l.txt", "k/m/n.txt",
      "keep/x.c", "keep/y/z.c"},
     {{".gitignore", "*\n!*/\n!*.txt\n!/keep/\n!/keep/**\n"}, {"k/.gitignore", "/*\n!/m/\n"}}},
    {"a blank inside a name, a tab at the end, a lone **, a trailing /** and **/ with a slash",
     {"my file.txt", "tab\t", "tab", "all/x", "q/r/s/t.u", "q/v", "w/x/y", "w/z"},
     {{".gitignore", "my file.txt\ntab\t\nq/**\n**/x/**/\n"}, {"all/.gitignore", "**\n"}}},
    {"hidden folders under the rules as any other",
     {".hid/a.txt", ".hid/b.o", "c/.d/e.txt", ".cache/x.txt", "c/.cache/y.txt"},
     {{".gitignore", "*.o\n.cache/\n/c/.d\n"}}},
};

void PrintTo(const IgnoreRow& row, std::ostream* out) {
    *out << row.name;
}

class IgnoreAgainstGit : public ::testing::TestWithParam<IgnoreRow> {};

TEST_P(IgnoreAgainstGit, TheWalkIsWhatGitListsInARepository) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    const IgnoreRow& row = GetParam();
    TempDir root;
    const Home home{root / "home"};
    std::filesystem::create_directories(home.path);
    for (const auto& [rel, text] : row.home)
        MakeTree(home.path, {{Expand(rel, home.path), Expand(text, home.path)}});
    const std::string repo = root / "repo";
    std::filesystem::create_directories(repo);
    ASSERT_EQ(Output(home.Prefix() + "git init -q . && echo ok", repo), "ok\n");
    for (const std::string& f : row.files)
        MakeTree(repo, {{f, Needle}});
    MakeTree(repo, row.ignores);
    if (row.exclude) PutFile(repo + "/.git/info/exclude", row.exclude);
    const std::string cwd = repo + "/" + row.start;
    const std::set<std::string> git = Visible(SplitNul(
        Output(home.Prefix() + "git ls-files -z --cached --others --exclude-standard", cwd)));
    ASSERT_FALSE(git.empty());
    EXPECT_EQ(Walked(".", cwd, home.Env()), git);
}

// The same rules as .ignore files, outside any repository, where git says what it would
// ignore of the same tree with them as .gitignore.
TEST_P(IgnoreAgainstGit, DotIgnoreOutsideARepositoryIsWhatGitWouldIgnore) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    const IgnoreRow& row = GetParam();
    if (row.exclude || !row.home.empty() || row.ignores.empty())
        GTEST_SKIP() << "a repository's own";
    TempDir root;
    const Home home{root / "home"};
    std::filesystem::create_directories(home.path);
    const std::string plain = root / "plain", repo = root / "repo";
    std::string all;
    for (const std::string& f : row.files) {
        MakeTree(plain, {{f, Needle}});
        MakeTree(repo, {{f, Needle}});
        all += f + '\0';
    }
    for (const auto& [rel, text] : row.ignores) {
        const std::string folder = std::filesystem::path(rel).parent_path().string();
        const std::string ignore = (folder.empty() ? "" : folder + "/") + ".ignore";
        MakeTree(plain, {{ignore, text}});
        MakeTree(repo, {{rel, text}});
    }
    ASSERT_EQ(Output(home.Prefix() + "git init -q . && echo ok", repo), "ok\n");
    PutFile(root / "paths", all);
    const std::set<std::string> ignored =
        SplitNul(Output(home.Prefix() + "git check-ignore --no-index -z --stdin < ../paths", repo));
    std::set<std::string> kept;
    for (const std::string& f : row.files)
        if (!ignored.count(f)) kept.insert(f);
    const std::string cwd = plain + "/" + row.start;
    std::set<std::string> expected;
    const std::string under = std::string(row.start) == "." ? "" : std::string(row.start) + "/";
    for (const std::string& f : Visible(kept))
        if (f.rfind(under, 0) == 0) expected.insert(f.substr(under.size()));
    EXPECT_EQ(Walked(".", cwd, home.Env()), expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, IgnoreAgainstGit, ::testing::ValuesIn(IgnoreRows),
                         RowName<IgnoreRow>);

// A real tree (the names of /usr/include and /usr/share/doc, some 13,000 folders) in a
// repository, with a set of .gitignore files drawn at random (a fixed seed) from the names it
// holds: every kind of rule, in folders all over it.
TEST(IgnoreAgainstGitOnARealTree, TheWalkIsWhatGitLists) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    namespace fs = std::filesystem;
    TempDir root;
    const Home home{root / "home"};
    fs::create_directories(home.path);
    const std::string repo = root / "repo";
    fs::create_directories(repo);
    std::vector<std::pair<std::string, std::string>> files; // folder, name
    for (const auto& [source, under] :
         {std::pair{"/usr/include", "include"}, std::pair{"/usr/share/doc", "doc"}}) {
        if (!fs::is_directory(source)) continue;
        fs::create_directories(repo + "/" + under);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(source, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string rel =
                std::string(under) + "/" + it->path().lexically_relative(source).string();
            const std::string name = it->path().filename().string();
            if (name[0] == '.') {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink()) continue;
            if (it->is_directory()) {
                fs::create_directories(repo + "/" + rel);
            } else if (it->is_regular_file()) {
                PutFile(repo + "/" + rel, Needle);
                files.emplace_back(fs::path(rel).parent_path().string(), name);
            }
        }
    }
    if (files.size() < 100) GTEST_SKIP() << "neither /usr/include nor /usr/share/doc";
    std::mt19937 random(33);
    auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    auto ext = [](const std::string& name) {
        const std::size_t dot = name.rfind('.');
        return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    };
    std::map<std::string, std::string> ignores;
    for (int k = 0; k < 150; ++k) {
        const auto& [folder, name] = files[pick(files.size())];
        // The rule goes into this folder or one above it.
        std::string at = folder;
        for (std::size_t up = pick(3); up > 0 && !at.empty(); --up) {
            const std::size_t slash = at.rfind('/');
            at = slash == std::string::npos ? "" : at.substr(0, slash);
        }
        const std::string below =
            folder.size() > at.size() ? folder.substr(at.empty() ? 0 : at.size() + 1) : "";
        const std::string path = below.empty() ? name : below + "/" + name;
        std::string rule;
        switch (pick(12)) {
        case 0:
            rule = name;
            break;
        case 1:
            rule = ext(name).empty() ? name : "*" + ext(name);
            break;
        case 2:
            rule = "/" + path;
            break;
        case 3:
            rule = below.empty() ? "!" + name : below + "/";
            break;
        case 4:
            rule = "!" + (ext(name).empty() ? name : "*" + ext(name));
            break;
        case 5:
            rule = "**/" + name;
            break;
        case 6:
            rule = below.empty() ? name.substr(0, 1) + "*" : below + "/**";
            break;
        case 7:
            rule = "[" + name.substr(0, 1) + "-" + name.substr(0, 1) + "]?" +
                   name.substr(std::min<std::size_t>(2, name.size()));
            break;
        case 8:
            rule = below.empty() ? "*" + name.substr(name.size() / 2)
                                 : below.substr(0, below.find('/')) + "/**/" + name;
            break;
        case 9:
            rule = "!" + path;
            break;
        case 10:
            rule = name.substr(0, std::max<std::size_t>(1, name.size() / 2)) + "*";
            break;
        default:
            rule = "*/" + name;
            break;
        }
        ignores[at.empty() ? ".gitignore" : at + "/.gitignore"] += rule + "\n";
    }
    for (const auto& [rel, text] : ignores)
        PutFile(repo + "/" + rel, text);
    ASSERT_EQ(Output(home.Prefix() + "git init -q . && echo ok", repo), "ok\n");
    const std::string excluded = files[pick(files.size())].second;
    PutFile(repo + "/.git/info/exclude",
            (ext(excluded).empty() ? excluded : "*" + ext(excluded)) + "\n");
    const std::set<std::string> git = Visible(SplitNul(
        Output(home.Prefix() + "git ls-files -z --cached --others --exclude-standard", repo)));
    const std::set<std::string> walked = Walked(".", repo, home.Env());
    EXPECT_EQ(walked.size(), git.size());
    std::vector<std::string> onlyOurs, onlyGits;
    std::set_difference(walked.begin(), walked.end(), git.begin(), git.end(),
                        std::back_inserter(onlyOurs));
    std::set_difference(git.begin(), git.end(), walked.begin(), walked.end(),
                        std::back_inserter(onlyGits));
    EXPECT_TRUE(onlyOurs.empty()) << onlyOurs.size() << " walked that git leaves out, first "
                                  << onlyOurs.front();
    EXPECT_TRUE(onlyGits.empty()) << onlyGits.size() << " git lists that were not walked, first "
                                  << onlyGits.front();
    // The rules drawn leave out a good part, and keep a good part.
    EXPECT_LT(git.size(), files.size() * 9 / 10);
    EXPECT_GT(git.size(), files.size() / 10);
}

// A repository at root (git init with the test's home), the files each holding the needle.
void MakeRepository(const std::string& root, const Home& home, const Tree& tree) {
    std::filesystem::create_directories(root);
    ASSERT_EQ(Output(home.Prefix() + "git init -q . && echo ok", root), "ok\n");
    MakeTree(root, tree);
}

// .ignore files win over .gitignore files at any depth, as rg has it; git knows no .ignore.
TEST(CliIgnore, DotIgnoreOverGitignore) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    TempDir root;
    const Home home{root / "home"};
    MakeRepository(root / "r", home,
                   {{"keep.log", Needle},
                    {"b.log", Needle},
                    {"a/keep.log", Needle},
                    {"a/c.txt", Needle},
                    {"a/d.txt", Needle},
                    {".gitignore", "*.log\n"},
                    {".ignore", "!keep.log\nc.txt\n"},
                    {"a/.gitignore", "keep.log\n!c.txt\n"}});
    const CliResult r =
        RunCli({"search", "-R", "-g", "*", "-e", Needle, "."}, root / "r", home.Env());
    EXPECT_EQ(r.out, "./keep.log\n./a/d.txt\n./a/keep.log\n");
    EXPECT_EQ(r.err, "");
}

// Files named as operands or in a list are never left out, nor is a folder named; --no-ignore
// walks all, in the walk's order.
TEST(CliIgnore, NamedFilesAndNoIgnore) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    TempDir root;
    const Home home{root / "home"};
    MakeRepository(root / "r", home,
                   {{"x.o", Needle},
                    {"y.o", Needle},
                    {"a.c", Needle},
                    {"build/a.c", Needle},
                    {"build/b.o", Needle},
                    {"list", "y.o\n"},
                    {".gitignore", "*.o\nbuild/\n"}});
    const CliResult named =
        RunCli({"search", "-R", "-g", "*.o;*.c", "-e", Needle, "-T", "list", "x.o", "build", "."},
               root / "r", home.Env());
    EXPECT_EQ(named.out, "x.o\nbuild/a.c\n./a.c\ny.o\n");
    EXPECT_EQ(named.err, "");
    const CliResult all =
        RunCli({"search", "-R", "--no-ignore", "-g", "*.o;*.c", "-e", Needle, "."}, root / "r",
               home.Env());
    EXPECT_EQ(all.out, "./a.c\n./x.o\n./y.o\n./build/a.c\n./build/b.o\n");
    // Without -R a folder is the window's list, which never ignores anything.
    const CliResult flat =
        RunCli({"search", "-g", "*.o", "-e", Needle, "."}, root / "r", home.Env());
    EXPECT_EQ(flat.out, "./x.o\n./y.o\n");
}

// A repository inside another is a work tree of its own: the outer .gitignore stops at it,
// the outer .ignore does not. Outside any work tree .gitignore counts for nothing.
TEST(CliIgnore, WorkTreesOwnTheirGitignore) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    TempDir root;
    const Home home{root / "home"};
    MakeRepository(root / "r", home,
                   {{"c.log", Needle},
                    {"c.txt", Needle},
                    {"c.tmp", Needle},
                    {".gitignore", "*.log\n"},
                    {".ignore", "*.tmp\n"}});
    MakeRepository(
        root / "r/inner", home,
        {{"a.log", Needle}, {"b.tmp", Needle}, {"d.txt", Needle}, {".gitignore", "d.txt\n"}});
    const CliResult r =
        RunCli({"search", "-R", "-g", "*", "-e", Needle, "r"}, root.Path(), home.Env());
    EXPECT_EQ(r.out, "r/c.txt\nr/inner/a.log\n");
    MakeTree(
        root / "plain",
        {{"a.txt", Needle}, {"b.tmp", Needle}, {".gitignore", "*.txt\n"}, {".ignore", "*.tmp\n"}});
    const CliResult plain =
        RunCli({"search", "-R", "-g", "*", "-e", Needle, "plain"}, root.Path(), home.Env());
    EXPECT_EQ(plain.out, "plain/a.txt\n");
}

// A file git tracks though a rule names it is left out too, as rg leaves it out: the walk
// goes by the rules alone and reads no index (git ls-files --cached would list it).
TEST(CliIgnore, TrackedFilesUnderARuleAreLeftOut) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    TempDir root;
    const Home home{root / "home"};
    MakeRepository(root / "r", home, {{"t.txt", Needle}, {"u.txt", Needle}});
    ASSERT_EQ(Output(home.Prefix() +
                         "git add t.txt && git -c user.name=t -c user.email=t@t commit -qm t && "
                         "echo t.txt > .gitignore && git ls-files --cached",
                     root / "r"),
              "t.txt\n");
    const CliResult r = RunCli({"search", "-R", "-e", Needle, "."}, root / "r", home.Env());
    EXPECT_EQ(r.out, "./u.txt\n");
}

// A linked work tree (git worktree add) takes the info/exclude and config of the repository
// it belongs to, through its .git file and the commondir it names.
TEST(CliIgnore, LinkedWorkTreeAgainstGit) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    TempDir root;
    const Home home{root / "home"};
    MakeRepository(root / "r", home, {{"t.txt", Needle}});
    ASSERT_EQ(Output(home.Prefix() +
                         "git add t.txt && git -c user.name=t -c user.email=t@t commit -qm t && "
                         "git worktree add -q ../w && echo ok",
                     root / "r"),
              "ok\n");
    PutFile(root / "r/.git/info/exclude", "*.ex\n");
    PutFile(root / "r/.git/config", GetFile(root / "r/.git/config") +
                                        "[core]\n\texcludesFile = " + root.Path() + "/global\n");
    PutFile(root / "global", "*.gl\n");
    MakeTree(root / "w", {{"a.ex", Needle}, {"b.gl", Needle}, {"c.txt", Needle}});
    const std::set<std::string> git = Visible(SplitNul(Output(
        home.Prefix() + "git ls-files -z --cached --others --exclude-standard", root / "w")));
    EXPECT_EQ(git, (std::set<std::string>{"c.txt", "t.txt"}));
    EXPECT_EQ(Walked(".", root / "w", home.Env()), git);
}

// An ignore file that is there but cannot be read (a link, which is never followed, a FIFO,
// which must never be opened: a writer waits on it and would be let through) is named once and
// the walk goes on without it; in a folder only the user can change and in one that others can.
TEST(CliIgnore, UnreadableIgnoreFilesAreReported) {
    if (!HaveGit()) GTEST_SKIP() << "git is not installed";
    for (const mode_t mode : {0700, 0777}) {
        SCOPED_TRACE(mode);
        TempDir root;
        const Home home{root / "home"};
        MakeRepository(root / "r", home,
                       {{"a.txt", Needle},
                        {"rules", "a.txt\n"},
                        {".gitignore", "<link>rules"},
                        {"sub/b.txt", Needle},
                        {"sub/.ignore", "<fifo>"}});
        ::chmod((root / "r").c_str(), mode);
        ::chmod((root / "r/sub").c_str(), mode);
        const pid_t writer = ::fork();
        if (writer == 0) {
            const int fd = ::open((root / "r/sub/.ignore").c_str(), O_WRONLY);
            if (fd >= 0) PutFile(root / "opened", "");
            ::_exit(0);
        }
        // The walk starts once the writer waits in its open.
        const std::string waiting = std::to_string(SYS_openat) + " ";
        while (GetFile("/proc/" + std::to_string(writer) + "/syscall").rfind(waiting, 0) != 0)
            ::sched_yield();
        const CliResult r = RunCli({"search", "-R", "-e", Needle, "."}, root / "r", home.Env());
        EXPECT_FALSE(std::filesystem::exists(root / "opened"));
        // Let the writer go.
        ::close(::open((root / "r/sub/.ignore").c_str(), O_RDONLY | O_NONBLOCK));
        ::waitpid(writer, nullptr, 0);
        EXPECT_EQ(r.out, "./a.txt\n./sub/b.txt\n");
        EXPECT_EQ(r.err,
                  "strovix-cli: Cannot read ignore file \"./.gitignore\": Link not followed\n"
                  "strovix-cli: Cannot read ignore file \"./sub/.ignore\": Not a regular file\n");
        EXPECT_EQ(r.status, 2);
        // Two folders below it: the one above both is said once, by the path the kernel has.
        MakeTree(root / "r", {{"a/c.txt", Needle}, {"b/d.txt", Needle}});
        const CliResult two =
            RunCli({"search", "-R", "-e", Needle, "a", "b"}, root / "r", home.Env());
        EXPECT_EQ(two.out, "a/c.txt\nb/d.txt\n");
        EXPECT_EQ(two.err, "strovix-cli: Cannot read ignore file \"" +
                               std::filesystem::canonical(root.Path()).string() +
                               "/r/.gitignore\": Link not followed\n");
    }
}

} // namespace
} // namespace strovix::test
