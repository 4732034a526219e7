// strovix-cli's patterns (-P) and whole words (-w), held against the peers that have them: perl
// (s///gm over the whole file) for replace, grep -lP for search, and the literal texts of the
// program itself for a text written as an escaped pattern, in each locale the tests build.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace strovix::test {
namespace {

namespace fs = std::filesystem;

// The result of a peer's run in RunProgram: the bytes it wrote to standard output and its exit
// code. A run killed by a signal is folded into the same number, so one comparison of status
// covers both ways of ending.
struct Program {
    std::string out;
    int status = -1;
};

// Runs a peer (perl, grep) in cwd with extra environment entries; its standard output whole.
Program RunProgram(const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::string>& env) {
    // The output goes to a file and not through a pipe, so the parent can simply wait: a peer that
    // prints a lot can't block on a full pipe. Standard error stays the test's own, so the peer's
    // complaints show up in the test log.
    TempDir io;
    const std::string outPath = io / "out";
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child reports its own trouble by exit codes in the shell's manner: 126 when the
        // output file or the folder can't be had, 127 when execvp returns, which it does only on
        // failure. It leaves by _exit, so the parent's exit handlers don't run a second time.
        if (out < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(out, 1);
        // putenv keeps the pointer it is given and makes no copy. The strings belong to env, which
        // stays alive until execvp hands the environment over. An entry here replaces an inherited
        // one of the same name.
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        // execvp takes an array of char* closed by a null pointer. The pointers reach into args,
        // which must not change before the call. No shell is involved, so patterns with $, quotes
        // or backslashes arrive as they are.
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal end gives the exit code itself; a signal gives 128 plus its number, so a peer
    // killed by signal 9 shows as 137 and can't be taken for success.
    return {GetFile(outPath), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// LC_ALL outranks LANG and the other LC_ variables, so the locale of a run doesn't depend on the
// environment the tests were started in.
std::string LocaleEnv(const std::string& locale) {
    return "LC_ALL=" + locale;
}

// Goes by the spelling of the name alone and is case-sensitive: "ru_RU.UTF-8" counts, "ru_RU.utf8"
// would not. Rows must write their locales the first way, or the tests would try to recode for
// them.
bool Utf8Locale(const std::string& locale) {
    return locale.find("UTF-8") != std::string::npos;
}

// Texts of the generated files: words, blanks at line ends, empty lines, Cyrillic, digits and
// punctuation, in LF lines.
std::vector<std::string> GeneratedUtf8() {
    // Near misses stand beside the words the patterns look for: "foobar" and "foo_1" beside "foo"
    // for word boundaries, three casings of one word for ignoring case, "$HOME" and "(foo)" for
    // characters special in patterns.
    const std::vector<std::string> words{
        "foo",    "bar",    "foobar", "foo_1", "Foo",         "FOO",         "baz",
        "x",      "xx",     "x1",     "x22",   "a1b",         "ab",          "abcabc",
        "привет", "Привет", "ПРИВЕТ", "мир",   "приветствие", "ёж",          "Ёлка",
        "(foo)",  "foo.",   "-foo-",  "$HOME", "a.b",         "caf\xc3\xa9", "12",
    };
    const std::vector<std::string> gaps{" ", " ", "  ", "\t", " \t", "\n", "\n\n", "  \n", ", "};
    // The seed is fixed, so repeated runs of one build work on the same texts and a failing row
    // fails again on the same bytes.
    std::mt19937 rng(31);
    std::vector<std::string> texts;
    for (int f = 0; f < 12; ++f) {
        std::string text;
        // Between 5 and 64 words, since the remainder lies in 0 to 59. With at least five words,
        // no text from this loop is empty.
        const int n = 5 + static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i)
            text += words[rng() % words.size()] + gaps[rng() % gaps.size()];
        // File ends and starts vary by index: texts 0, 3, 6 and 9 get an extra line break at the
        // end, texts 1, 5 and 9 two leading blanks, so text 9 has both.
        if (f % 3 == 0) text += "\n";
        if (f % 4 == 1) text = "  " + text;
        texts.push_back(text);
    }
    // The edges come last, after the twelve random texts: an empty file, a file of line breaks
    // only, and one whose last line ends in blanks with no line break after them, where `$` has to
    // match at the very end.
    texts.push_back("");
    texts.push_back("\n\n\n");
    texts.push_back("no newline at the end  ");
    return texts;
}

// The same in CP1251 or KOI8-R, through iconv.
std::string Recode(const std::string& utf8, const std::string& to) {
    // The text passes through a file because RunProgram gives its child no input of its own.
    TempDir io;
    PutFile(io / "in", utf8);
    return RunProgram({"iconv", "-f", "UTF-8", "-t", to, io / "in"}, io.Path(), {}).out;
}

// A few files of the project itself, as real text.
std::vector<std::string> RealFiles() {
    // These files change as the project does, so they suit only tests that compare two programs on
    // the same bytes, not ones with a fixed expected output.
    std::vector<std::string> texts;
    for (const char* rel :
         {"README.md", "docs/command-line.md", "cli/Options.cpp", "engine/Pattern.cpp"})
        texts.push_back(GetFile(std::string(STROVIX_SOURCE_DIR) + "/" + rel));
    return texts;
}

// Tells whether a piece cut at an arbitrary byte holds whole characters. A cut after the lead byte
// 0xD0 fails because the second byte it announces lies past the end; a piece starting at 0xBF
// fails because that is no lead byte. An empty text passes.
bool ValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const std::size_t n = b < 0x80         ? 1
                              : (b >> 5) == 6  ? 2
                              : (b >> 4) == 14 ? 3
                              : (b >> 3) == 30 ? 4
                                               : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// One comparison with perl. An empty perlPattern means that perl gets the same pattern. perlTo may
// stay empty only where the to-text has no `$`; a row with one must spell perlTo out even if it is
// the same, as in "$2 ${1}", because the test then takes perlTo as it stands.
struct OracleRow {
    const char* name;
    std::string pattern, to;
    std::string perlPattern, perlTo; // perl's own spelling, where it differs
    bool ignoreCase = false;
    std::string locale = "C.UTF-8";
    bool crlf = false; // the files with CR LF lines
};

// In the CR LF rows perl needs a pattern of its own, as its `$` stops before LF alone. In "ab
// \r\n" a plain [ \t]+$ finds nothing in perl, since the CR stands between the blanks and the LF;
// the lookahead \r?$ steps over it without taking it into the match.
const std::vector<OracleRow>& OracleRows() {
    static const std::vector<OracleRow> rows{
        {"anchored start", "^\\s+", "", "", ""},
        {"trailing blanks", "[ \\t]+$", "", "", ""},
        {"class", "[0-9]+", "<$0>", "", "<$&>"},
        {"alternation", "foo|bar|baz", "X", "", ""},
        {"groups swapped", "(\\w+) (\\w+)", "$2 ${1}", "", "$2 ${1}"},
        {"named groups", "(?<first>\\w)(?<rest>\\w*)", "${rest}${first}", "", "$+{rest}$+{first}"},
        {"lazy", "f.*?o", "[$0]", "", "[$&]"},
        {"possessive", "x++1?", "N", "", ""},
        {"lookbehind", "(?<=foo)bar", "BAR", "", ""},
        {"lookahead to a line's end", "\\w+(?=\\s*$)", "<$0>", "", "<$&>"},
        {"word boundaries", "\\bfoo\\b", "X", "", ""},
        {"empty matches", "x*", "-", "", ""},
        {"every line's start", "^", "> ", "", ""},
        {"every line's end", "$", ";", "", ""},
        {"a line break", "\\n\\n+", "\n", "", "\\n"},
        {"dot over lines", "(?s)foo.*?bar", "[$0]", "", "[$&]"},
        {"a group that took no part", "(a)?b", "[$1]", "", "[$1]"},
        {"dollar", "bar", "$$", "", "\\$"},
        {"Cyrillic ignoring case", "привет", "hello", "", "", true},
        {"Cyrillic words", "\\w+", "<$0>", "", "<$&>"},
        {"Cyrillic classes ignoring case", "[а-я]+", "_", "", "", true},
        {"Cyrillic in a Russian UTF-8 locale", "ПРИВЕТ|ёж", "*", "", "", true, "ru_RU.UTF-8"},
        // CR LF lines: `$` comes before the CR, and `.` takes neither CR nor LF.
        {"CR LF: trailing blanks", "[ \\t]+$", "", "[ \\t]+(?=\\r?$)", "", false, "C.UTF-8", true},
        {"CR LF: last word of a line", "\\w+$", "<$0>", "\\w+(?=\\r?$)", "<$&>", false, "C.UTF-8",
         true},
        {"CR LF: a whole line", "^.+", "[$0]", "^[^\\r\\n]+", "[$&]", false, "C.UTF-8", true},
        {"CP1251: Cyrillic ignoring case", "привет", "hello", "", "", true, "ru_RU.CP1251"},
        {"CP1251: words by the locale", "\\w+", "<$0>", "", "<$&>", false, "ru_RU.CP1251"},
        {"CP1251: a class ignoring case", "[а-я]+", "_", "", "", true, "ru_RU.CP1251"},
        {"KOI8-R: Cyrillic ignoring case", "привет|мир", "hello", "", "", true, "ru_RU.KOI8-R"},
    };
    return rows;
}

// GoogleTest finds this function by the argument's type and uses it to show the parameter, so a
// failure names the row instead of dumping the object.
void PrintTo(const OracleRow& row, std::ostream* os) {
    *os << row.name;
}

class PatternOracle : public ::testing::TestWithParam<OracleRow> {};

// Replace by a pattern gives byte for byte what perl -0777 -pi -e 's/P/T/gm' gives, over
// generated files and real ones.
TEST_P(PatternOracle, ReplacesAsPerl) {
    const OracleRow& row = GetParam();
    const bool utf8 = Utf8Locale(row.locale);
    // The part after the dot doubles as iconv's name for the character set: "ru_RU.CP1251" gives
    // "CP1251". It stays empty for UTF-8, where encode hands its text back and never looks at it.
    const std::string charset = utf8 ? "" : row.locale.substr(row.locale.find('.') + 1);
    const auto encode = [&](const std::string& text) {
        return utf8 ? text : Recode(text, charset);
    };
    std::vector<std::string> texts = GeneratedUtf8();
    if (utf8) {
        for (std::string& real : RealFiles())
            texts.push_back(std::move(real));
    }
    TempDir root;
    // Both programs edit in place, so each gets its own copy of the same files; the equal names in
    // the two folders are what pairs the results later.
    const std::string ours = root / "ours", perls = root / "perl";
    fs::create_directories(ours);
    fs::create_directories(perls);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string text = encode(texts[i]);
        // The CR is added after recoding, byte by byte. This can't split a character, because the
        // byte 0x0A is nothing but a line break in UTF-8, CP1251 and KOI8-R.
        if (row.crlf) {
            std::string crlf;
            for (const char c : text)
                crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            text = crlf;
        }
        const std::string name = "f" + std::to_string(100 + i) + ".txt";
        PutFile(ours + "/" + name, text);
        PutFile(perls + "/" + name, text);
    }
    // The arguments are recoded like the files, since a program under a CP1251 locale reads its
    // command line in CP1251 too.
    const std::string pattern = encode(row.pattern), to = encode(row.to);
    std::vector<std::string> args{"replace", "-P", "--from", pattern, "--to", to, ours};
    if (row.ignoreCase) args.push_back("-i");
    const CliResult r = RunCli(args, root.Path(), {LocaleEnv(row.locale)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // perl's own delimiter, a control byte no row uses; its locale rules where not UTF-8.
    const std::string perlPattern = encode(row.perlPattern.empty() ? row.pattern : row.perlPattern);
    // Three cases: "X" goes to perl unchanged; "<$0>" has a `$`, so perl gets the row's "<$&>";
    // the line break row has no `$` but sets perlTo, so perl gets its escape \n in place of a raw
    // line break.
    const std::string perlTo =
        row.perlTo.empty() && row.to.find('$') == std::string::npos ? to : encode(row.perlTo);
    // The m flag lets `^` and `$` match at each line although the whole file is one string. The
    // last literal relies on g not being a hex digit: a flag from a to f placed right after \x01
    // would be read as part of the escape.
    const std::string program =
        "s\x01" + perlPattern + "\x01" + perlTo + "\x01gm" + (row.ignoreCase ? "i" : "");
    std::vector<std::string> perl{"perl"};
    if (utf8) {
        // -CSD makes perl decode and encode the files as UTF-8, and -Mutf8 does the same for the
        // program text given by -e. With only one of them, Cyrillic in the pattern and in the
        // files would not be the same characters.
        perl.insert(perl.end(), {"-CSD", "-Mutf8"});
    } else {
        perl.push_back("-Mlocale");
    }
    // -0777 reads each file as one string, without which patterns over line breaks could not
    // match. The file names follow one by one, relative to the folder perl runs in, as no shell is
    // there to expand a wildcard.
    perl.insert(perl.end(), {"-0777", "-pi", "-e", program});
    for (const auto& e : fs::directory_iterator(perls))
        perl.push_back(e.path().filename().string());
    const Program p = RunProgram(perl, perls, {LocaleEnv(row.locale)});
    ASSERT_EQ(p.status, 0);
    const Tree want = ReadTree(perls), got = ReadTree(ours);
    for (const auto& [name, bytes] : want)
        EXPECT_EQ(got.at(name), bytes) << name;
    // Something was matched at all: a row that matches nothing proves nothing.
    EXPECT_NE(r.out.find(".txt"), std::string::npos) << r.out;
}

// A row added to OracleRows becomes a test of its own without any change here.
INSTANTIATE_TEST_SUITE_P(Rows, PatternOracle, ::testing::ValuesIn(OracleRows()),
                         RowName<OracleRow>);

// The search lists the files that grep -lP lists, with -i and -w too.
TEST(CliPattern, SearchListsWhatGrepLists) {
    TempDir root;
    const std::string dir = root / "w";
    fs::create_directories(dir);
    std::vector<std::string> texts = GeneratedUtf8();
    for (std::string& real : RealFiles())
        texts.push_back(std::move(real));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // grep lists no empty file, which holds no line to match.
        if (texts[i].empty()) continue;
        // The number is the text's index, so the skipped empty text leaves a gap at f112.txt. Only
        // names of files really written are collected, because grep gets this list as its
        // arguments.
        names.push_back("f" + std::to_string(100 + i) + ".txt");
        PutFile(dir + "/" + names.back(), texts[i]);
    }
    // The first item is the pattern, the rest are options that both programs spell alike. grep
    // looks at one line at a time, so a pattern that must cross a line break doesn't belong here.
    const std::vector<std::vector<std::string>> rows{
        {"\\bfoo\\b"},    {"[ \\t]+$"}, {"^\\d"},      {"привет", "-i"},   {"(?<=a)b\\b"},
        {"x{2}\\b"},      {"^$"},       {"foo", "-w"}, {"\\$HOME"},        {"Ёлка|ёж", "-i"},
        {"foo\\.", "-w"}, {"^  \\S"},   {"quux"},      {"[^\\x00-\\x7f]"}, {"a.b", "-w", "-i"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0] + (row.size() > 1 ? " " + row[1] : std::string()));
        std::vector<std::string> args{"search", "-P", "-e", row[0], "-g", "*", dir};
        std::vector<std::string> grep{"grep", "-lP"};
        for (std::size_t k = 1; k < row.size(); ++k) {
            args.push_back(row[k]);
            grep.push_back(row[k]);
        }
        // After "--" grep takes the next argument as the pattern even if it begins with a dash.
        grep.push_back("--");
        grep.push_back(row[0]);
        grep.insert(grep.end(), names.begin(), names.end());
        const CliResult r = RunCli(args, root.Path(), {"LC_ALL=C.UTF-8"});
        const Program g = RunProgram(grep, dir, {"LC_ALL=C.UTF-8"});
        // grep ends with 0 on a hit and 1 on none, both good answers here. Anything higher is an
        // error, and its empty list must not pass for "no file matches".
        ASSERT_LE(g.status, 1);
        // Sets, because the two programs need not list the files in the same order.
        std::set<std::string> want, got;
        std::istringstream gs(g.out), rs(r.out);
        // grep ran in the folder; the search names each hit by the path it was reached by.
        for (std::string line; std::getline(gs, line);)
            want.insert(dir + "/" + line);
        for (std::string line; std::getline(rs, line);)
            got.insert(line);
        EXPECT_EQ(got, want);
        // The exit status follows grep's convention as well: 1 when nothing was found.
        EXPECT_EQ(r.status, want.empty() ? 1 : 0) << r.err;
    }
}

// A text and the same text as an escaped pattern choose the same files and give the same bytes
// and report, case matched and ignored, as whole words or not, in every locale the tests build.
TEST(CliPattern, ALiteralTextAndItsEscapedPatternAgree) {
    // The corpus: the tests' own sources and the fuzz targets' seeds, and Cyrillic of each
    // locale's own code page.
    std::vector<std::string> corpus;
    for (const char* folder : {"tests/cli", "tests/engine", "fuzz/corpus/replace",
                               "fuzz/corpus/chain", "fuzz/corpus/upper"})
        for (const auto& e : fs::directory_iterator(std::string(STROVIX_SOURCE_DIR) + "/" + folder))
            if (e.is_regular_file()) corpus.push_back(GetFile(e.path().string()));
    // A directory is listed in no fixed order, and the pieces below are chosen by index. Sorting
    // by content makes the same sources give the same pieces each time.
    std::sort(corpus.begin(), corpus.end());
    const std::string cyrillic = "Привет, мир! привет ПРИВЕТ приветствие Ёж ёж_1 ёжик\n";
    // Texts to look for: pieces of the corpus at fixed places, and words.
    std::vector<std::string> texts{"TEST", "the",    "Text", "$",      "\\E", "a.b", "(",
                                   "\\",   "привет", "ёж",   "ПРИВЕТ", "e",   "x"};
    for (std::size_t i = 0; i < corpus.size(); i += 7) {
        const std::string& c = corpus[i];
        // At least 16 bytes keep the divisor c.size() - 8 at 8 or more; for a shorter text the
        // unsigned subtraction could give zero or wrap round.
        if (c.size() < 16) continue;
        // The start is at most size - 9 and a piece has at most 6 bytes, so it lies within the
        // text. For i = 7 and 1000 bytes, 917 % 992 gives start 917 and the length is 1 + 7 % 6 =
        // 2; for i = 14 they are 842 and 3.
        std::size_t at = (i * 131) % (c.size() - 8);
        std::string piece = c.substr(at, 1 + i % 6);
        // Whole characters: a pattern must be valid UTF-8 where the locale is.
        if (piece.find('\0') == std::string::npos && piece.find('\n') == std::string::npos &&
            ValidUtf8(piece))
            texts.push_back(piece);
    }
    // Puts a backslash before each ASCII character that is no letter or digit: "a.b" becomes
    // "a\.b". Letters and digits stay bare, since a backslash would give some of them a meaning,
    // as in \b or \d. Bytes from 0x80 up stay bare too, so a character of several bytes is not
    // torn apart.
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            const unsigned char b = static_cast<unsigned char>(c);
            if (b < 0x80 && !std::isalnum(b)) out += '\\';
            out += c;
        }
        return out;
    };
    std::size_t runs = 0, changing = 0;
    for (const std::string locale : {"C.UTF-8", "ru_RU.UTF-8", "ru_RU.CP1251", "ru_RU.KOI8-R"}) {
        SCOPED_TRACE(locale);
        const bool utf8 = Utf8Locale(locale);
        const std::string charset = locale.substr(locale.find('.') + 1);
        const auto encode = [&](const std::string& t) { return utf8 ? t : Recode(t, charset); };
        TempDir root;
        Tree files;
        for (std::size_t i = 0; i < corpus.size(); ++i)
            files["w/c" + std::to_string(1000 + i) + ".txt"] = corpus[i];
        // Only this file is recoded for the locale; the corpus goes in with its own bytes under
        // each of the four.
        files["w/cyrillic.txt"] = encode(cyrillic);
        for (const std::string& utf8Text : texts) {
            const std::string text = encode(utf8Text);
            for (const std::vector<std::string>& extra :
                 std::vector<std::vector<std::string>>{{}, {"-i"}, {"-w"}, {"-w", "-i"}}) {
                SCOPED_TRACE("[" + text + "]" + (extra.empty() ? "" : " " + extra[0]) +
                             (extra.size() > 1 ? " " + extra[1] : ""));
                const std::string a = root / "a", b = root / "b";
                // A replace run edits its tree, so both are made anew for each text and set of
                // options; otherwise a later run would start from "<X>" where the earlier one had
                // matched.
                fs::remove_all(a);
                fs::remove_all(b);
                MakeTree(a, files);
                MakeTree(b, files);
                // Both runs name the folder "w" relative to their own working directory, which
                // gives the same paths in both reports and lets them be compared as text.
                std::vector<std::string> literal{"replace", "--from", text, "--to", "<X>", "w"};
                std::vector<std::string> pattern{"replace", "-P",  "--from", escaped(text),
                                                 "--to",    "<X>", "w"};
                literal.insert(literal.end(), extra.begin(), extra.end());
                pattern.insert(pattern.end(), extra.begin(), extra.end());
                const CliResult lr = RunCli(literal, a, {LocaleEnv(locale)});
                const CliResult pr = RunCli(pattern, b, {LocaleEnv(locale)});
                ++runs;
                EXPECT_EQ(lr.status, 0) << lr.err;
                EXPECT_EQ(pr.status, 0) << pr.err;
                // The comparison below cuts each report at its first ":\n", the end of the header,
                // as no from-text holds a line break. A failed run may print no header; find would
                // then give npos and substr would throw, ending the whole test.
                if (lr.status != 0 || pr.status != 0) continue;
                // The reports differ only in the header that shows the from-text.
                EXPECT_EQ(lr.out.substr(lr.out.find(":\n")), pr.out.substr(pr.out.find(":\n")));
                const Tree la = ReadTree(a), pb = ReadTree(b);
                // A plain truth check, since EXPECT_EQ would print both trees, the whole corpus
                // twice, on a mismatch.
                EXPECT_TRUE(la == pb);
                if (la != files) ++changing;
                // The search chooses the same files too.
                std::vector<std::string> find{"search", "-e", text, "-g", "*", "w"},
                    findP{"search", "-P", "-e", escaped(text), "-g", "*", "w"};
                find.insert(find.end(), extra.begin(), extra.end());
                findP.insert(findP.end(), extra.begin(), extra.end());
                EXPECT_EQ(RunCli(find, a, {LocaleEnv(locale)}).out,
                          RunCli(findP, b, {LocaleEnv(locale)}).out);
            }
        }
    }
    std::printf("literal and pattern runs compared: %zu, of which changed files: %zu\n", runs,
                changing);
    EXPECT_GT(changing, runs / 4);
}

const std::string Total = "Total files:\n";

// One whole run with its exact output, errors and exit status. An entry in after replaces the one
// of the same path in before or adds a new one; "<missing>" says that the file must be gone, as
// the old name is after a rename.
struct GoldenRow {
    const char* name;
    Tree before;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    Tree after; // what changes; the rest stays as before
};

// The three tasks that want patterns, and the rules around them, each run whole.
TEST(CliPattern, GoldenRuns) {
    // Some results worth tracing: "x*" to "x" on "xx" replaces "xx" and then the empty match at
    // the end, giving "xx" again, hence 0 files. In the table of patterns, \s+$ takes the blanks
    // after "a2" but not the line break, as "x" follows it, while the break at the file's end does
    // go.
    const std::string header = "-------------\nFrom ";
    const GoldenRow rows[] = {
        {"trailing blanks stripped, CR LF kept",
         {{"w/a.txt", "one  \r\ntwo\t\r\nthree \nfour"}},
         {"replace", "-P", "--from", "[ \\t]+$", "--to", "", "w"},
         header + "\"[ \\t]+$\" to \"\":\n\nw/a.txt\n" + Total + "1\n",
         "",
         0,
         {{"w/a.txt", "one\r\ntwo\r\nthree\nfour"}}},
        {"matches of other lengths that make the text again leave the file as it was",
         {{"w/a.txt", "xx"}},
         {"replace", "-P", "--from", "x*", "--to", "x", "w"},
         header + "\"x*\" to \"x\":\n\n" + Total + "0\n",
         "",
         0,
         {}},
        {"a whole word only, as a text",
         {{"w/a.txt", "cat concat cat_1 cat-cat (cat) Cat"}},
         {"replace", "-w", "--from", "cat", "--to", "dog", "w"},
         header + "\"cat\" to \"dog\":\n\nw/a.txt\n" + Total + "1\n",
         "",
         0,
         {{"w/a.txt", "dog concat cat_1 dog-dog (dog) Cat"}}},
        {"a whole word only, Cyrillic letters are word characters",
         {{"w/a.txt", "кот котик Кот _кот кот."}},
         {"replace", "-w", "-i", "--from", "кот", "--to", "пёс", "w"},
         header + "\"кот\" to \"пёс\":\n\nw/a.txt\n" + Total + "1\n",
         "",
         0,
         {{"w/a.txt", "пёс котик пёс _кот пёс."}}},
        {"a pattern as a whole word: neither side may touch a word character",
         {{"w/a.txt", "-x- a-x-b -x-"}},
         {"replace", "-Pw", "--from", "-x-", "--to", "Y", "w"},
         header + "\"-x-\" to \"Y\":\n\nw/a.txt\n" + Total + "1\n",
         "",
         0,
         {{"w/a.txt", "Y a-x-b Y"}}},
        {"rename by a pattern on the name, never the folder",
         {{"IMG_9/IMG_1234.JPG", "a"}, {"IMG_9/xIMG_1.JPG", "b"}, {"IMG_9/IMG_77.JPG.bak", "c"}},
         {"rename", "-g", "*", "-P", "--from", "^IMG_(\\d+)\\.JPG$", "--to", "$1.jpg", "IMG_9"},
         "",
         "",
         0,
         {{"IMG_9/IMG_1234.JPG", "<missing>"}, {"IMG_9/1234.jpg", "a"}}},
        {"a rename by pattern never takes a name in use",
         {{"w/IMG_1.JPG", "a"}, {"w/1.jpg", "b"}, {"w/IMG_2.JPG", "c"}},
         {"rename", "-g", "*.JPG", "-P", "--from", "^IMG_(\\d+)\\.JPG$", "--to", "$1.jpg", "w"},
         "",
         "strovix-cli: Cannot rename \"w/IMG_1.JPG\" to \"w/1.jpg\": File exists\n",
         1,
         {{"w/IMG_2.JPG", "<missing>"}, {"w/2.jpg", "c"}}},
        {"the rename's dry run lists old and new names",
         {{"w/IMG_1.JPG", "a"}, {"w/IMG_2.JPG", "c"}},
         {"rename", "-n", "-g", "*", "-P", "--from", "^IMG_(\\d+)\\.JPG$", "--to", "$1.jpg", "w"},
         "w/IMG_1.JPG -> w/1.jpg\nw/IMG_2.JPG -> w/2.jpg\nTotal: 2 files to rename\n",
         "",
         0,
         {}},
        {"a table of patterns applies in order, each on what the ones before made",
         {{"t.txt", "^a(\\d)=b$1\r\nb(\\d)=[$1]\r\n\\s+$=\r\n"}, {"w/a.txt", "a1 a2  \nxa3\n"}},
         {"replace", "-P", "-t", "t.txt", "w"},
         "-------------\nTable \"t.txt\" used:\n\nw/a.txt\n" + Total + "1\n",
         "",
         0,
         {{"w/a.txt", "[1] a2\nxa3"}}},
        // The fault: the empty entries a table's last line break makes matched at every place.
        {"an empty from-text matches nothing, in a table too",
         {{"t.txt", "b=c\r\n\r\n=x\r\n"}, {"w/a.txt", "ab"}},
         {"replace", "-P", "--json", "-t", "t.txt", "w"},
         "{\"type\":\"file\",\"path\":{\"text\":\"w/a.txt\"},\"status\":\"changed\","
         "\"replacements\":1}\n{\"type\":\"summary\",\"command\":\"replace\",\"files\":1,"
         "\"dry_run\":false,\"changed\":1,\"replacements\":1,\"failed\":0}\n",
         "",
         0,
         {{"w/a.txt", "ac"}}},
        {"groups: numbered, braced, named, $$, one that took no part, $ before anything else",
         {{"w/a.txt", "k=v k= =v"}},
         {"replace", "-P", "--from", "(?<key>\\w*)=(\\w)?", "--to", "${2}$1<${key}>$$ US$ 5$", "w"},
         header + "\"(?<key>\\w*)=(\\w)?\" to \"${2}$1<${key}>$$ US$ 5$\":\n\nw/a.txt\n" + Total +
             "1\n",
         "",
         0,
         {{"w/a.txt", "vk<k>$ US$ 5$ k<k>$ US$ 5$ v<>$ US$ 5$"}}},
        {"nothing from a file's first zero byte on is matched or changed",
         {{"w/a.txt", std::string("foo foo\0foo", 11)}},
         {"replace", "-P", "--from", "fo+$|foo", "--to", "X", "w"},
         header + "\"fo+$|foo\" to \"X\":\n\nw/a.txt\n" + Total + "1\n",
         "",
         0,
         {{"w/a.txt", std::string("X X\0foo", 7)}}},
        {"a pattern that does not compile is a usage error and touches nothing",
         {{"w/a.txt", "a(b"}},
         {"replace", "-P", "--from", "a(b", "--to", "x", "w"},
         "",
         "strovix-cli: pattern \"a(b\": missing closing parenthesis at offset 3\n",
         2,
         {}},
        {"a table's bad pattern too, before any file",
         {{"t.txt", "a=b\r\n[z=y\r\n"}, {"w/a.txt", "a"}},
         {"replace", "-P", "-t", "t.txt", "w"},
         "",
         "strovix-cli: pattern \"[z\": missing terminating ] for character class at offset 2\n",
         2,
         {}},
        {"a to-text that names a group the pattern lacks",
         {{"w/a.txt", "ab"}},
         {"replace", "-P", "--from", "(a)b", "--to", "$2${x}", "w"},
         "",
         "strovix-cli: to-text \"$2${x}\": no group 2 (write $$ for a dollar sign) (in pattern "
         "\"(a)b\")\n",
         2,
         {}},
        {"search: whole words",
         {{"w/a.txt", "concatenate"}, {"w/b.txt", "a cat."}},
         {"search", "-w", "-e", "cat", "w"},
         "w/b.txt\n",
         "",
         0,
         {}},
        {"search: a bad pattern",
         {{"w/a.txt", "x"}},
         {"search", "-P", "-e", "x{2,1}", "w"},
         "",
         "strovix-cli: pattern \"x{2,1}\": numbers out of order in {} quantifier at offset 5\n",
         2,
         {}},
    };
    // Rows with a zero byte give std::string an explicit length, as a literal alone would end at
    // that byte: 11 counts all of "foo foo", the zero and "foo", and 7 the shorter result.
    for (const GoldenRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir root;
        MakeTree(root.Path(), row.before);
        const CliResult r = RunCli(row.args, root.Path());
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
        Tree want = row.before;
        for (const auto& [path, bytes] : row.after)
            want[path] = bytes;
        Tree got;
        // Reading by the expected names first gives a removed file its "<missing>" entry, which a
        // listing of the tree alone could not show.
        for (const auto& [path, bytes] : want)
            got[path] = GetFile(root / path);
        // Then all files actually present are added, so one that no entry expects, such as a
        // leftover, makes the comparison fail. Folders are left out because the rows don't list
        // them.
        for (const auto& [path, bytes] : ReadTree(root.Path()))
            if (bytes != "<dir>") got[path] = bytes;
        EXPECT_EQ(got, want);
    }
}

// Runs strovix-cli with a CPU time limit on the child alone: a run that hangs is killed by it and
// fails the test instead of the suite's time-out.
CliResult RunCliWithin(const std::vector<std::string>& args, const std::string& cwd,
                       rlim_t cpuSeconds) {
    rlimit old{};
    ::getrlimit(RLIMIT_CPU, &old);
    rusage own{};
    ::getrusage(RUSAGE_SELF, &own);
    // The child's CPU time counts from zero; the parent's, kept below the new soft limit, goes
    // on under it only while the child runs.
    rlimit limit = old;
    // The limit is inherited by the child, whose own count starts at zero, so it may use
    // cpuSeconds plus what the parent has already spent: after 5 seconds here, 60 becomes 65.
    // Fractions of a second are dropped, so cpuSeconds should be well above a second or two.
    limit.rlim_cur = static_cast<rlim_t>(own.ru_utime.tv_sec + own.ru_stime.tv_sec) + cpuSeconds;
    // A soft limit above the hard one would be refused by setrlimit, leaving the run without the
    // new limit.
    if (old.rlim_max != RLIM_INFINITY) limit.rlim_cur = std::min(limit.rlim_cur, old.rlim_max);
    ::setrlimit(RLIMIT_CPU, &limit);
    // Only the soft limit was changed, so the old values can be put back afterwards without
    // special rights.
    CliResult r = RunCli(args, cwd);
    ::setrlimit(RLIMIT_CPU, &old);
    return r;
}

// A pattern that backtracks without end on one file fails that file, in each run, and the run
// goes on to the others (the fault: the run hung on the first such file).
TEST(CliPattern, ARunawayPatternFailsItsFileAndTheRunGoesOn) {
    TempDir root;
    // The group can split a run of a's into ones and twos in many ways: 3 for "aaa", 5 for four, 8
    // for five, growing like the Fibonacci numbers. The "!" keeps `$` from matching, so a
    // backtracking matcher would have to try them all for 4000 letters. In "aaa\n" the first try
    // succeeds.
    const std::string runaway = std::string(4000, 'a') + "!\n";
    MakeTree(root.Path(), {{"w/a.txt", "aaa\n"}, {"w/b.txt", runaway}, {"w/c.txt", "a\n"}});
    const std::string pattern = "(a|aa)+$";
    // The exit statuses differ by command for the same trouble: replace ends with 1, search with
    // 2, since 1 already means "nothing found" there. Both still report the files on either side
    // of the failing one.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out, err;
        int status;
        Tree tree;
    } rows[] = {
        {"replace",
         {"replace", "-P", "--from", pattern, "--to", "X", "w"},
         "-------------\nFrom \"" + pattern + "\" to \"X\":\n\nw/a.txt\nw/c.txt\nTotal files:\n2\n",
         "strovix-cli: Cannot replace in \"w/b.txt\": the pattern needs too much work here\n",
         1,
         {{"w", "<dir>"}, {"w/a.txt", "X\n"}, {"w/b.txt", runaway}, {"w/c.txt", "X\n"}}},
        {"search",
         {"search", "-P", "-e", pattern, "w"},
         "w/a.txt\nw/c.txt\n",
         "strovix-cli: Cannot search \"w/b.txt\": the pattern needs too much work here\n",
         2,
         {{"w", "<dir>"}, {"w/a.txt", "aaa\n"}, {"w/b.txt", runaway}, {"w/c.txt", "a\n"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The replace row turns a.txt and c.txt into "X", so the files are written again before
        // each row; without this the search would find no "a" in them.
        MakeTree(root.Path(), {{"w/a.txt", "aaa\n"}, {"w/b.txt", runaway}, {"w/c.txt", "a\n"}});
        const CliResult r = RunCliWithin(row.args, root.Path(), 60);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
        // The whole tree is compared, folder included, so the failed file must keep its bytes and
        // no temporary file may stay behind.
        EXPECT_EQ(ReadTree(root.Path()), row.tree);
    }
    // The same for a name.
    TempDir names;
    // On the long name each split satisfies the lookahead and then fails at `$`, so the first
    // alternative runs away. "aa" fails that alternative quickly and matches ^a+$ instead,
    // becoming "z", which shows that the run went on.
    MakeTree(names.Path(), {{"w/" + std::string(200, 'a') + "!", "x"}, {"w/aa", "y"}});
    const CliResult r = RunCliWithin(
        {"rename", "-P", "-g", "*", "--from", "^(a|aa)+(?=[a!])b?$|^a+$", "--to", "z", "w"},
        names.Path(), 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the pattern needs too much work here"), std::string::npos) << r.err;
    EXPECT_EQ(GetFile(names / "w/z"), "y");
}

} // namespace
} // namespace strovix::test
