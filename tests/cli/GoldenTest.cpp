// strovix-cli end to end: a table of command lines, each with the standard output, standard
// error, exit status and folder tree it must leave, compared whole.
#include <sys/stat.h>

#include "CliSupport.h"

namespace strovix::test {
namespace {

// "@" in arguments and texts is the test's root folder, "%" the same with every "/" doubled (as
// the content run shows a full path): the file set lives in @/w, other files in @/t, where the
// program runs.
struct Golden {
    const char* name;
    Tree before;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    Tree changed;                           // entries that differ afterwards; "<gone>" when removed
    std::vector<std::string> readOnly = {}; // made mode 0444 before the run
    std::vector<std::string> env = {};
    long fileSizeLimit = 0; // a real RLIMIT_FSIZE for the run, in bytes
};

#ifdef STROVIX_FAULTSHIM
#define FAULTSHIM STROVIX_FAULTSHIM
#else
#define FAULTSHIM ""
#endif

void PrintTo(const Golden& row, std::ostream* os) {
    *os << row.name;
}

const std::string Total = "Всего файлов:\n"; // the run's tests work in C.UTF-8

std::string Usage(const std::string& message) {
    return "strovix-cli: " + message + "\nTry 'strovix-cli --help' for more information.\n";
}

const Tree Letters = {{"w/a.txt", "hello world"},    {"w/b.txt", "nothing here"},
                      {"w/C.txt", "Hello\r\nHELLO"}, {"w/d.log", "hello"},
                      {"w/.hidden.txt", "hello"},    {"w/sub.txt", "<dir>"},
                      {"w/sub.txt/e.txt", "hello"}};

const std::vector<Golden> Cases = {
    // Content runs.
    {"the typical request: mask *.txt, sorted as the window sorts, hidden files and folders out",
     Letters,
     {"replace", "@/w", "--from", "hello", "--to", "bye"},
     "-------------\nFrom \"hello\" to \"bye\":\n\n@/w/a.txt\n@/w/C.txt\n" + Total + "2\n",
     "",
     0,
     {{"w/a.txt", "bye world"}, {"w/C.txt", "bye\r\nbye"}}},
    {"match case",
     Letters,
     {"replace", "@/w", "--from", "hello", "--to", "bye", "--match-case"},
     "-------------\nFrom \"hello\" to \"bye\":\n\n@/w/a.txt\n" + Total + "1\n",
     "",
     0,
     {{"w/a.txt", "bye world"}}},
    {"reverse replaces the to-text by the from-text; the header keeps its order",
     {{"w/a.txt", "one two"}},
     {"replace", "@/w", "--from", "ONE", "--to", "two", "--reverse"},
     "-------------\nFrom \"ONE\" to \"two\":\n\n@/w/a.txt\n" + Total + "1\n",
     "",
     0,
     {{"w/a.txt", "one ONE"}}},
    {"masks: several pieces, case ignored, a name two pieces match is handled twice",
     {{"w/a.TXT", "x"}, {"w/b.log", "x"}, {"w/c.md", "x"}},
     {"replace", "@/w", "--from", "x", "--to", "xy", "--mask", "*.txt;?.log;*"},
     "-------------\nFrom \"x\" to \"xy\":\n\n@/w/a.TXT\n@/w/a.TXT\n@/w/b.log\n@/w/b.log\n"
     "@/w/c.md\n" +
         Total + "5\n",
     "",
     0,
     {{"w/a.TXT", "xyy"}, {"w/b.log", "xyy"}, {"w/c.md", "xy"}}},
    {"an empty mask makes an empty set",
     Letters,
     {"replace", "@/w", "--from", "hello", "--to", "bye", "--mask", ""},
     "-------------\nFrom \"hello\" to \"bye\":\n\n" + Total + "0\n",
     "",
     0,
     {}},
    {"--file adds a full path at its sorted place; the content run doubles its separators",
     {{"w/a.txt", "x"}, {"t/added.txt", "x"}},
     {"replace", "../w", "--from", "x", "--to", "y", "--file", "../t/./added.txt"},
     "-------------\nFrom \"x\" to \"y\":\n\n%//t//added.txt\n@/w/a.txt\n" + Total + "2\n",
     "",
     0,
     {{"w/a.txt", "y"}, {"t/added.txt", "y"}}},
    {"a table: relative to where the program runs, trimmed entries in file order, chained",
     {{"t/tab.txt", "cat = dog\r\n\r\n  dog=cow \r\nred=blue"},
      {"w/one.txt", "red cat"},
      {"w/two.txt", "Dog"},
      {"w/three.txt", "none"}},
     {"replace", "@/w", "--table", "tab.txt"},
     "-------------\nTable \"tab.txt\" used:\n\n@/w/one.txt\n@/w/two.txt\n" + Total + "2\n",
     "",
     0,
     {{"w/one.txt", "blue cow"}, {"w/two.txt", "cow"}}},
    // Fault: a table written on Linux (LF) was one entry whose to-text held the rest of it.
    {"a table written on Linux: LF line breaks, a UTF-8 byte order mark",
     {{"t/tab.txt", "\xEF\xBB\xBFx=y\nc=d\n"}, {"w/one.txt", "x c"}},
     {"replace", "@/w", "--table", "@/t/tab.txt"},
     "-------------\nTable \"@/t/tab.txt\" used:\n\n@/w/one.txt\n" + Total + "1\n",
     "",
     0,
     {{"w/one.txt", "y d"}}},
    {"\"O\": doubled CR LF deleted; the header holds the line breaks",
     {{"w/f.txt", "one\r\n\r\ntwo\r\n\r\n\r\nthree"}},
     {"replace", "@/w", "--from", "\r\n\r\n", "--to", ""},
     "-------------\nFrom \"\r\n\r\n\" to \"\":\n\n@/w/f.txt\n" + Total + "1\n",
     "",
     0,
     {{"w/f.txt", "onetwo\r\nthree"}}},
    {"--result-file appends the window's block to what the file held",
     {{"w/a.txt", "x"}, {"w/b.txt", "y"}, {"t/log.txt", "earlier"}},
     {"replace", "@/w", "--from", "x", "--to", "z", "--result-file", "log.txt"},
     "-------------\nFrom \"x\" to \"z\":\n\n@/w/a.txt\n" + Total + "1\n",
     "",
     0,
     {{"w/a.txt", "z"},
      {"t/log.txt", "earlier\r\n\r\n-------------\r\nFrom \"x\" to \"z\":\r\n\r\n@/w/a.txt"}}},
    {"--result-file that cannot be written: the run is done, the failure reported, status 1",
     {{"w/a.txt", "x"}, {"t/log.txt", "<dir>"}},
     {"replace", "@/w", "--from", "x", "--to", "z", "--result-file", "log.txt"},
     "-------------\nFrom \"x\" to \"z\":\n\n@/w/a.txt\n" + Total + "1\n",
     "Cannot write \"log.txt\": Is a directory\n",
     1,
     {{"w/a.txt", "z"}}},
    {"a read-only file is refused (also as root) and not counted; the others are done",
     {{"w/a.txt", "x"}, {"w/b.txt", "x"}, {"w/c.txt", "x"}},
     {"replace", "@/w", "--from", "x", "--to", "y"},
     "-------------\nFrom \"x\" to \"y\":\n\n@/w/a.txt\n@/w/c.txt\n" + Total + "2\n",
     "Cannot write \"@/w/b.txt\": File access denied\n",
     1,
     {{"w/a.txt", "y"}, {"w/c.txt", "y"}},
     {"w/b.txt"}},
    {"a replacement that fails (fault shim): the failure in the window's words, status 1",
     {{"w/a.txt", "x"}, {"w/b.txt", "x"}},
     {"replace", "@/w", "--from", "x", "--to", "y"},
     "-------------\nFrom \"x\" to \"y\":\n\n" + Total + "0\n",
     "Cannot write \"@/w/a.txt\": Disk full\nCannot write \"@/w/b.txt\": Disk full\n",
     1,
     {},
     {},
     {"STROVIX_FAULTS=rename:*:ENOSPC;renameat:*:ENOSPC", "LD_PRELOAD=" FAULTSHIM}},
    {"a real file size limit: the write fails with EFBIG, the process is not killed",
     {{"w/a.txt", std::string(1000, 'x')}, {"w/b.txt", "x"}},
     {"replace", "@/w", "--from", "x", "--to", "xx"},
     "-------------\nFrom \"x\" to \"xx\":\n\n@/w/b.txt\n" + Total + "1\n",
     "Cannot write \"@/w/a.txt\": I/O error 27\n",
     1,
     {{"w/b.txt", "xx"}},
     {},
     {},
     1500},
    {"a FIFO named by --file is reported, never opened",
     {{"w/a.txt", "x"}, {"t/pipe", "<fifo>"}},
     {"replace", "@/w", "--from", "x", "--to", "y", "--file", "pipe"},
     "-------------\nFrom \"x\" to \"y\":\n\n@/w/a.txt\n" + Total + "1\n",
     "Cannot read \"%//t//pipe\": Not an ordinary file\n",
     1,
     {{"w/a.txt", "y"}}},
    {"CP1251: Cyrillic letters fold in the locale's own code page",
     {{"w/r.txt", "\xcf\xd0\xc8\xc2\xc5\xd2 \xec\xe8\xf0"}},
     {"replace", "@/w", "--from", "\xef\xf0\xe8\xe2\xe5\xf2", "--to",
      "\xe7\xe4\xf0\xe0\xe2\xf1\xf2"
      "\xe2\xf3\xe9"},
     "-------------\nFrom \"\xef\xf0\xe8\xe2\xe5\xf2\" to \"\xe7\xe4\xf0\xe0\xe2\xf1\xf2\xe2\xf3"
     "\xe9\":\n\n@/w/r.txt\n\xc2\xf1\xe5\xe3\xee \xf4\xe0\xe9\xeb\xee\xe2:\n1\n",
     "",
     0,
     {{"w/r.txt", "\xe7\xe4\xf0\xe0\xe2\xf1\xf2\xe2\xf3\xe9 \xec\xe8\xf0"}},
     {},
     {"LC_ALL=ru_RU.CP1251"}},

    {"KOI8-R: the same in another single-byte code page",
     {{"w/r.txt", "\xf0\xf2\xe9\xf7\xe5\xf4 \xcd\xc9\xd2"}},
     {"replace", "@/w", "--from", "\xd0\xd2\xc9\xd7\xc5\xd4", "--to",
      "\xda\xc4\xd2\xc1\xd7\xd3\xd4\xd7\xd5\xca"},
     "-------------\nFrom \"\xd0\xd2\xc9\xd7\xc5\xd4\" to \"\xda\xc4\xd2\xc1\xd7\xd3\xd4\xd7\xd5"
     "\xca\":\n\n@/w/r.txt\n\xf7\xd3\xc5\xc7\xcf \xc6\xc1\xca\xcc\xcf\xd7:\n1\n",
     "",
     0,
     {{"w/r.txt", "\xda\xc4\xd2\xc1\xd7\xd3\xd4\xd7\xd5\xca \xcd\xc9\xd2"}},
     {},
     {"LC_ALL=ru_RU.KOI8-R"}},

    // Rename runs: nothing on standard output; refused renames on standard error.
    {"rename by a pair, case matched",
     {{"w/draft_1.txt", "1"}, {"w/Draft_2.txt", "2"}},
     {"rename", "@/w", "--from", "draft", "--to", "final", "--match-case"},
     "",
     "",
     0,
     {{"w/draft_1.txt", "<gone>"}, {"w/final_1.txt", "1"}}},
    {"rename never overwrites: the second of two names that meet is refused",
     {{"w/a.txt", "A"}, {"w/b.txt", "B"}},
     {"rename", "@/w", "--from", "b", "--to", "a"},
     "",
     "Cannot rename \"@/w/b.txt\" to \"@/w/a.txt\": File exists\n",
     1,
     {}},
    {"rename by a table",
     {{"t/tab.txt", "one=two\r\ntwo=three"}, {"w/one.txt", "1"}},
     {"rename", "@/w", "--table", "@/t/tab.txt"},
     "",
     "",
     0,
     {{"w/one.txt", "<gone>"}, {"w/three.txt", "1"}}},

    // Search runs: hits by their entry's text.
    {"search lists the entries whose files hold the text, case ignored, in list order",
     {{"w/a.txt", "xxABCxx"},
      {"w/b.txt", "ab c"},
      {"w/c.txt", "abc"},
      {"t/far.txt", "aBc"},
      {"w/e.txt", ""}},
     {"search", "@/w", "--text", "abc", "--file", "@/t/far.txt"},
     "@/t/far.txt\na.txt\nc.txt\n",
     "",
     0,
     {}},

    // Dry runs: nothing written, what would change listed.
    {"a dry run lists each file that would change and its count, then the total",
     Letters,
     {"replace", "@/w", "--from", "hello", "--to", "bye", "--dry-run"},
     "@/w/a.txt: 1 replacement\n@/w/C.txt: 2 replacements\nTotal: 3 replacements in 2 files\n",
     "",
     0,
     {}},
    {"a dry run leaves out a file that the table's entries give back as it was",
     {{"t/tab.txt", "a=b\r\nb=a"}, {"w/x.txt", "a"}},
     {"replace", "@/w", "--table", "tab.txt", "--dry-run"},
     "Total: 0 replacements in 0 files\n",
     "",
     0,
     {}},
    {"a rename dry run: a name taken by a file not yet renamed is refused",
     {{"t/tab.txt", "b=c\r\na=b"}, {"w/a.txt", "A"}, {"w/b.txt", "B"}},
     {"rename", "@/w", "--table", "tab.txt", "--dry-run"},
     "@/w/b.txt -> @/w/c.txt\nTotal: 1 file to rename\n",
     "Cannot rename \"@/w/a.txt\" to \"@/w/b.txt\": File exists\n",
     1,
     {}},
    {"the same rename for real",
     {{"t/tab.txt", "b=c\r\na=b"}, {"w/a.txt", "A"}, {"w/b.txt", "B"}},
     {"rename", "@/w", "--table", "tab.txt"},
     "",
     "Cannot rename \"@/w/a.txt\" to \"@/w/b.txt\": File exists\n",
     1,
     {{"w/b.txt", "<gone>"}, {"w/c.txt", "B"}}},
    {"a rename dry run: a name freed by an earlier rename is free",
     {{"t/tab.txt", "a=z\r\nb=a"}, {"w/a.txt", "A"}, {"w/b.txt", "B"}},
     {"rename", "@/w", "--table", "tab.txt", "--dry-run"},
     "@/w/a.txt -> @/w/z.txt\n@/w/b.txt -> @/w/a.txt\nTotal: 2 files to rename\n",
     "",
     0,
     {}},
    {"the same rename for real",
     {{"t/tab.txt", "a=z\r\nb=a"}, {"w/a.txt", "A"}, {"w/b.txt", "B"}},
     {"rename", "@/w", "--table", "tab.txt"},
     "",
     "",
     0,
     {{"w/a.txt", "B"}, {"w/b.txt", "<gone>"}, {"w/z.txt", "A"}}},

    // Usage errors: status 2, nothing written.
    {"--dry-run together with --result-file",
     Letters,
     {"replace", "@/w", "--from", "a", "--to", "b", "--dry-run", "--result-file", "r.txt"},
     "",
     Usage("--dry-run excludes --result-file"),
     2,
     {}},
    {"--diff is no option of rename",
     Letters,
     {"rename", "@/w", "--from", "a", "--to", "b", "--diff"},
     "",
     Usage("The following argument was not expected: --diff"),
     2,
     {}},
    {"no command", Letters, {}, "", Usage("A subcommand is required"), 2, {}},
    {"an unknown command",
     Letters,
     {"frob", "@/w"},
     "",
     Usage("unknown command \"frob\" (replace, rename or search)"),
     2,
     {}},
    {"an unknown option",
     Letters,
     {"replace", "@/w", "--from", "a", "--to", "b", "--frm", "x"},
     "",
     Usage("The following arguments were not expected: x --frm"),
     2,
     {}},
    {"a missing folder",
     Letters,
     {"replace", "@/nowhere", "--from", "a", "--to", "b"},
     "",
     "strovix-cli: Cannot open folder \"@/nowhere\": File not found\n",
     2,
     {}},
    {"--from together with --table",
     Letters,
     {"replace", "@/w", "--from", "a", "--to", "b", "--table", "t.txt"},
     "",
     Usage("--from excludes --table"),
     2,
     {}},
    {"--from without --to",
     Letters,
     {"rename", "@/w", "--from", "a"},
     "",
     Usage("--from needs --to (which may be \"\")"),
     2,
     {}},
    {"neither a pair nor a table",
     Letters,
     {"replace", "@/w"},
     "",
     Usage("give --from and --to, or --table"),
     2,
     {}},
    {"a missing table",
     Letters,
     {"replace", "@/w", "--table", "none.txt"},
     "",
     "strovix-cli: Cannot read \"none.txt\": File not found\n",
     2,
     {}},
    {"a table that cannot be read stops the run before any file",
     {{"w/a.txt", "x"}, {"t/tab", "<fifo>"}},
     {"replace", "@/w", "--table", "tab"},
     "",
     "strovix-cli: Cannot read \"tab\": Not an ordinary file\n",
     2,
     {}},
    {"a missing --file",
     Letters,
     {"search", "@/w", "--text", "a", "--file", "gone.txt"},
     "",
     "strovix-cli: Cannot read \"@/t/gone.txt\": File not found\n",
     2,
     {}},
    {"search without --text", Letters, {"search", "@/w"}, "", Usage("--text is required"), 2, {}},
    {"--version", {}, {"--version"}, "strovix-cli 2.0\n", "", 0, {}},
};

std::string ExpandBoth(const std::string& text, const std::string& root) {
    std::string doubled;
    for (char ch : root)
        doubled += ch == '/' ? "//" : std::string(1, ch);
    std::string out;
    for (char ch : text)
        out += ch == '@' ? root : ch == '%' ? doubled : std::string(1, ch);
    return out;
}

class GoldenTest : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenTest, OutputStatusAndFiles) {
    const Golden& c = GetParam();
    TempDir root;
    MakeTree(root.Path(), {{"w", "<dir>"}, {"t", "<dir>"}});
    MakeTree(root.Path(), c.before);
    for (const std::string& rel : c.readOnly)
        ::chmod((root / rel).c_str(), 0444);
    std::vector<std::string> args, env = c.env;
    for (const std::string& a : c.args)
        args.push_back(Expand(a, root.Path()));
    env.insert(env.begin(), "LC_ALL=C.UTF-8");
    for (const std::string& e : c.env) {
        if (e == "LD_PRELOAD=") GTEST_SKIP() << "the fault shim is not built in this build";
        if (e.rfind("LC_ALL=", 0) == 0) {
            LocaleScope locale(e.substr(7).c_str());
            STROVIX_REQUIRE_LOCALE(locale);
        }
    }

    const CliResult r = RunCli(args, root / "t", env, c.fileSizeLimit);
    EXPECT_EQ(r.out, ExpandBoth(c.out, root.Path()));
    EXPECT_EQ(r.err, ExpandBoth(c.err, root.Path()));
    EXPECT_EQ(r.status, c.status);
    Tree expected = c.before;
    expected["w"] = expected["t"] = "<dir>";
    for (const auto& [rel, bytes] : c.changed) {
        if (bytes == "<gone>") {
            expected.erase(rel);
        } else {
            expected[rel] = Expand(bytes, root.Path());
        }
    }
    EXPECT_EQ(ReadTree(root.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cli, GoldenTest, ::testing::ValuesIn(Cases), RowName<Golden>);

} // namespace
} // namespace strovix::test
