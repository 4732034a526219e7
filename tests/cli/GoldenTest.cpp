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
    // Shown by PrintTo when a row is reported, so it should say what the row proves. It need not
    // be unique: "the same for real" stands in the table twice, each time right after the dry run
    // it repeats.
    const char* name;
    // Paths are relative to the root. A value is the file's bytes or a marker: "<dir>", "<fifo>",
    // or "<link>" followed by the link's target. The folders w and t need no entry, and neither do
    // the folders on the way to a file. The values also serve, exactly as written here, as the
    // expected state of everything that "changed" doesn't name.
    Tree before;
    // The arguments after the program's name, so an empty list is a call without a command. Each
    // goes through Expand on its own. Relative ones count from t, which is why "../w" and "@/w"
    // name the same folder; the output repeats whichever spelling the row used.
    std::vector<std::string> args;
    // Both are compared whole after ExpandBoth, so a literal "@" or "%" can't be expected here.
    // Text holding NULs needs the std::string constructor with a length, because the plain one
    // stops at the first NUL. Count the bytes before expansion: "@/w/a.txt\0@/w/c.txt\0" is twice
    // 9 characters and a NUL, so 20. A digit from 0 to 7 right after "\0" would be read as part of
    // the escape.
    std::string out, err;
    // The scale depends on the command. For replace and rename, 1 means that some file failed or
    // that no file matched the mask. For search, 1 means no hit and 2 means trouble, even beside a
    // hit; a folder without a matching file therefore gives 1 in a replace row and 2 in a search
    // row. Usage errors give 2 for every command tested here.
    int status;
    // Laid over "before" to get the expected tree, so {} demands that the run left everything as
    // it was. A renamed file needs two entries, "<gone>" for the old path and the bytes for the
    // new one. Contents show the chaining of a table: with cat=dog, dog=cow, red=blue, the text
    // "red cat" becomes "red dog", "red cow" and at last "blue cow".
    Tree changed;                           // entries that differ afterwards; "<gone>" when removed
    // From here on the fields have defaults, so most rows can stop after "changed". Rows are
    // filled by position: one that needs a later field writes {} for those it skips, and a new
    // field belongs at the end, or the existing rows would shift.
    std::vector<std::string> readOnly = {}; // made mode 0444 before the run
    // Entries of the form NAME=VALUE, added after the default LC_ALL. The test body also reads
    // them: an LC_ALL entry makes it check for that locale first, and a bare LD_PRELOAD entry
    // makes it skip the row.
    std::vector<std::string> env = {};
    // The one row that sets it uses 1500 so that a single run shows both outcomes: a.txt would
    // grow from 1000 to 2000 bytes and is refused, while b.txt grows from 1 to 2 bytes and is
    // written. A limit outside 1000 to 1999 would no longer separate the old size of a.txt from
    // its new one.
    long fileSizeLimit = 0; // a real RLIMIT_FSIZE for the run, in bytes
    // Read by the run that is given "--files-from -". Like the expected output, a list with NULs
    // in it needs an explicit length.
    std::string input = {}; // standard input
};

#ifdef STROVIX_FAULTSHIM
// A macro and not a constant, because the table joins it to "LD_PRELOAD=" as adjacent string
// literals. The build must therefore define STROVIX_FAULTSHIM with its quotes, as a string
// literal.
#define FAULTSHIM STROVIX_FAULTSHIM
#else
// The table uses the name in every build, so it has to exist here too. The test body recognises
// the row that needs the shim and skips it.
#define FAULTSHIM ""
#endif

// GoogleTest finds this overload through the namespace of Golden, so the two must stay together.
// Without it a failing row would be printed as the raw bytes of the struct, which say nothing
// about the case.
void PrintTo(const Golden& row, std::ostream* os) {
    *os << row.name;
}

// A std::string and not a literal, so that the rows can join it with "+" to the literals around
// it. It must stay above Cases, as must Letters: globals of one file are built in the order they
// are defined, and the table reads both while it is being built. The count follows on a line of
// its own; dry runs end with a different total line.
const std::string Total = "Total files:\n"; // the run's tests work in C.UTF-8

// Gives the whole standard error of a command line that is refused for its form: the message with
// the program's name before it, then the hint. Pass the message without the name and without a
// line break. Rows about a path or table that can't be read spell out their text instead, since no
// hint follows there.
std::string Usage(const std::string& message) {
    return "strovix-cli: " + message + "\nTry 'strovix-cli --help' for more information.\n";
}

// Each entry tests one reason to be taken or left. C.txt holds the word in other cases only, twice
// and across a CR LF, so it counts just with -i: 1 replacement in a.txt and 2 in C.txt make the
// dry run's total of 3. d.log has the word but not the mask, .hidden.txt is hidden, and sub.txt is
// a folder whose name fits the mask. C.txt sorting after a.txt shows that the order isn't by byte
// value. Many rows share this set, so a new file here can alter their output.
const Tree Letters = {{"w/a.txt", "hello world"},    {"w/b.txt", "nothing here"},
                      {"w/C.txt", "Hello\r\nHELLO"}, {"w/d.log", "hello"},
                      {"w/.hidden.txt", "hello"},    {"w/sub.txt", "<dir>"},
                      {"w/sub.txt/e.txt", "hello"}};

// Dry runs are paired with the same run for real, and both rows of a pair must change together.
// Files are handled in list order and later ones see the effect of earlier ones. With a=z and b=a,
// a.txt first becomes z.txt, so b.txt may become a.txt; with b=c and a=b, a.txt comes first, finds
// b.txt still there and is refused. Two masks that match one file handle it twice: "a" to "aa"
// makes 1 and then 2 replacements, 3 in "2 files", and leaves "aaaa".
const std::vector<Golden> Cases = {
    // Content runs.
    {"the typical request: mask *.txt, sorted as the window sorts, case matched by default",
     Letters,
     {"replace", "@/w", "--from", "hello", "--to", "bye"},
     "-------------\nFrom \"hello\" to \"bye\":\n\n@/w/a.txt\n" + Total + "1\n",
     "",
     0,
     {{"w/a.txt", "bye world"}}},
    {"-i ignores case; hidden files and folders stay out",
     Letters,
     {"replace", "@/w", "--from", "hello", "--to", "bye", "-i"},
     "-------------\nFrom \"hello\" to \"bye\":\n\n@/w/a.txt\n@/w/C.txt\n" + Total + "2\n",
     "",
     0,
     {{"w/a.txt", "bye world"}, {"w/C.txt", "bye\r\nbye"}}},
    {"--match-case after -i: the last one holds; -is groups the two",
     Letters,
     {"replace", "-i", "@/w", "--from", "hello", "--to", "bye", "--match-case", "-is"},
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
    {"a folder with no matching file says so, and the status says it",
     Letters,
     {"replace", "@/w", "--from", "hello", "--to", "bye", "-g", "*.md"},
     "-------------\nFrom \"hello\" to \"bye\":\n\n" + Total + "0\n",
     "strovix-cli: @/w: no file matches \"*.md\" (see --mask)\n",
     1,
     {}},
    {"--file adds a full path at its sorted place; the content run doubles its separators",
     {{"w/a.txt", "x"}, {"t/added.txt", "x"}},
     {"replace", "../w", "--from", "x", "--to", "y", "--file", "../t/./added.txt"},
     "-------------\nFrom \"x\" to \"y\":\n\n%//t//added.txt\n../w/a.txt\n" + Total + "2\n",
     "",
     0,
     {{"w/a.txt", "y"}, {"t/added.txt", "y"}}},
    {"a table: relative to where the program runs, trimmed entries in file order, chained",
     {{"t/tab.txt", "cat = dog\r\n\r\n  dog=cow \r\nred=blue"},
      {"w/one.txt", "red cat"},
      {"w/two.txt", "Dog"},
      {"w/three.txt", "none"}},
     {"replace", "@/w", "-it", "tab.txt"},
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
     "strovix-cli: Cannot write \"log.txt\": Is a directory\n",
     1,
     {{"w/a.txt", "z"}}},
    {"a read-only file is refused (also as root) and not counted; the others are done",
     {{"w/a.txt", "x"}, {"w/b.txt", "x"}, {"w/c.txt", "x"}},
     {"replace", "@/w", "--from", "x", "--to", "y"},
     "-------------\nFrom \"x\" to \"y\":\n\n@/w/a.txt\n@/w/c.txt\n" + Total + "2\n",
     "strovix-cli: Cannot write \"@/w/b.txt\": Permission denied\n",
     1,
     {{"w/a.txt", "y"}, {"w/c.txt", "y"}},
     {"w/b.txt"}},
    {"a replacement that fails (fault shim): the failure in the window's words, status 1",
     {{"w/a.txt", "x"}, {"w/b.txt", "x"}},
     {"replace", "@/w", "--from", "x", "--to", "y"},
     "-------------\nFrom \"x\" to \"y\":\n\n" + Total + "0\n",
     "strovix-cli: Cannot write \"@/w/a.txt\": No space left on device\n"
     "strovix-cli: Cannot write \"@/w/b.txt\": No space left on device\n",
     1,
     {},
     {},
     {"STROVIX_FAULTS=rename:*:ENOSPC;renameat:*:ENOSPC", "LD_PRELOAD=" FAULTSHIM}},
    {"a real file size limit: the write fails with EFBIG, the process is not killed",
     {{"w/a.txt", std::string(1000, 'x')}, {"w/b.txt", "x"}},
     {"replace", "@/w", "--from", "x", "--to", "xx"},
     "-------------\nFrom \"x\" to \"xx\":\n\n@/w/b.txt\n" + Total + "1\n",
     "strovix-cli: Cannot write \"@/w/a.txt\": File too large\n",
     1,
     {{"w/b.txt", "xx"}},
     {},
     {},
     1500},
    {"a FIFO named by --file is reported, never opened",
     {{"w/a.txt", "x"}, {"t/pipe", "<fifo>"}},
     {"replace", "@/w", "--from", "x", "--to", "y", "--file", "pipe"},
     "-------------\nFrom \"x\" to \"y\":\n\n@/w/a.txt\n" + Total + "1\n",
     "strovix-cli: Cannot read \"%//t//pipe\": Not an ordinary file\n",
     1,
     {{"w/a.txt", "y"}}},
    {"CP1251: Cyrillic letters fold in the locale's own code page",
     {{"w/r.txt", "\xcf\xd0\xc8\xc2\xc5\xd2 \xec\xe8\xf0"}},
     {"replace", "@/w", "-i", "--from", "\xef\xf0\xe8\xe2\xe5\xf2", "--to",
      "\xe7\xe4\xf0\xe0\xe2\xf1\xf2"
      "\xe2\xf3\xe9"},
     "-------------\nFrom \"\xef\xf0\xe8\xe2\xe5\xf2\" to \"\xe7\xe4\xf0\xe0\xe2\xf1\xf2\xe2\xf3"
     "\xe9\":\n\n@/w/r.txt\n" +
         Total + "1\n",
     "",
     0,
     {{"w/r.txt", "\xe7\xe4\xf0\xe0\xe2\xf1\xf2\xe2\xf3\xe9 \xec\xe8\xf0"}},
     {},
     {"LC_ALL=ru_RU.CP1251"}},

    {"KOI8-R: the same in another single-byte code page",
     {{"w/r.txt", "\xf0\xf2\xe9\xf7\xe5\xf4 \xcd\xc9\xd2"}},
     {"replace", "@/w", "-i", "--from", "\xd0\xd2\xc9\xd7\xc5\xd4", "--to",
      "\xda\xc4\xd2\xc1\xd7\xd3\xd4\xd7\xd5\xca"},
     "-------------\nFrom \"\xd0\xd2\xc9\xd7\xc5\xd4\" to \"\xda\xc4\xd2\xc1\xd7\xd3\xd4\xd7\xd5"
     "\xca\":\n\n@/w/r.txt\n" +
         Total + "1\n",
     "",
     0,
     {{"w/r.txt", "\xda\xc4\xd2\xc1\xd7\xd3\xd4\xd7\xd5\xca \xcd\xc9\xd2"}},
     {},
     {"LC_ALL=ru_RU.KOI8-R"}},

    // Options the GNU way.
    {"--to= is an empty value, never the next argument (it once ran this dry run for real)",
     {{"w/a.txt", "colour red"}},
     {"replace", "@/w", "--from=colour", "--to=", "--dry-run"},
     "@/w/a.txt: 1 replacement\nTotal: 1 replacement in 1 file\n",
     "",
     0,
     {}},
    {"--from= is an empty pattern, which matches nothing",
     {{"w/a.txt", "colour"}},
     {"replace", "@/w", "--from=", "--to=b"},
     "-------------\nFrom \"\" to \"b\":\n\n" + Total + "0\n",
     "",
     0,
     {}},
    {"--opt VALUE takes a value that begins with '-'; grouped short options, -t last with its "
     "value",
     {{"w/a.txt", "Hello"}, {"t/tab.txt", "hello=-x"}},
     {"replace", "@/w", "-nit", "tab.txt"},
     "@/w/a.txt: 1 replacement\nTotal: 1 replacement in 1 file\n",
     "",
     0,
     {}},
    {"-- ends the options: a folder named like an option",
     {{"t/-w/x.txt", "x"}},
     {"replace", "--from", "x", "--to", "--", "--", "-w"},
     "-------------\nFrom \"x\" to \"--\":\n\n-w/x.txt\n" + Total + "1\n",
     "",
     0,
     {{"t/-w/x.txt", "--"}}},
    {"a shortened long option that is still unambiguous",
     {{"w/a.txt", "x"}},
     {"replace", "@/w", "--fr", "x", "--to", "y", "--dry"},
     "@/w/a.txt: 1 replacement\nTotal: 1 replacement in 1 file\n",
     "",
     0,
     {}},

    // Operands: files, folders, trees, lists.
    {"operands in their order: a folder's files sorted, a file as itself, each by its path",
     {{"w/b.txt", "x"}, {"w/a.txt", "x"}, {"t/u.txt", "x"}, {"t/v/c.txt", "x"}, {"t/v/d.md", "x"}},
     {"search", "-e", "x", "../w", "u.txt", "v/", "v/d.md"},
     "../w/a.txt\n../w/b.txt\nu.txt\nv/c.txt\nv/d.md\n",
     "",
     0,
     {}},
    {"-R walks subfolders after each folder's files, sorted; hidden folders and links out",
     {{"w/z.txt", "x"},
      {"w/a.txt", "x"},
      {"w/sub/b.txt", "x"},
      {"w/sub/deep/c.txt", "x"},
      {"w/Sub2/e.txt", "x"},
      {"w/.hid/d.txt", "x"},
      {"w/link", "<link>sub"},
      {"w/file-link.txt", "<link>sub/b.txt"}},
     {"search", "-R", "-e", "x", "../w"},
     "../w/a.txt\n../w/z.txt\n../w/sub/b.txt\n../w/sub/deep/c.txt\n../w/Sub2/e.txt\n",
     "",
     0,
     {}},
    {"-L follows the links met in the walk, to files and to folders",
     {{"w/z.txt", "x"},
      {"w/sub/b.txt", "x"},
      {"w/link", "<link>sub"},
      {"w/file-link.txt", "<link>sub/b.txt"}},
     {"search", "-R", "-L", "-e", "x", "../w"},
     "../w/file-link.txt\n../w/z.txt\n../w/link/b.txt\n../w/sub/b.txt\n",
     "",
     0,
     {}},
    {"a folder operand lists no link to a file unless -L",
     {{"w/a.txt", "x"}, {"w/b.txt", "<link>a.txt"}},
     {"search", "-e", "x", "../w"},
     "../w/a.txt\n",
     "",
     0,
     {}},
    {"--hidden walks hidden folders too",
     {{"w/a.txt", "x"}, {"w/.hid/d.txt", "x"}, {"w/.h.txt", "x"}},
     {"search", "-R", "--hidden", "-e", "x", "@/w"},
     "@/w/a.txt\n@/w/.hid/d.txt\n",
     "",
     0,
     {}},
    {"the rename run renames files in a tree, never folders",
     {{"w/draft.txt", "1"}, {"w/draft/draft.txt", "2"}},
     {"rename", "-R", "--from", "draft", "--to", "final", "../w"},
     "",
     "",
     0,
     {{"w/draft.txt", "<gone>"},
      {"w/final.txt", "1"},
      {"w/draft/draft.txt", "<gone>"},
      {"w/draft/final.txt", "2"}}},
    {"--files-from: one path a line, folders and files alike",
     {{"w/a.txt", "x"}, {"w/b.txt", "y"}, {"t/list", "../w/b.txt\n\n../w\n"}},
     {"search", "-e", "x", "--files-from", "list"},
     "../w/a.txt\n",
     "",
     0,
     {}},
    {"-0 --files-from -: NUL-separated names holding newlines, reported NUL-ended",
     {{"w/a\nb.txt", "x"}, {"w/c.txt", "x"}, {"w/d.txt", "none"}},
     {"search", "-0", "-e", "x", "--files-from", "-"},
     std::string("../w/a\nb.txt\0../w/c.txt\0", 24),
     "",
     0,
     {},
     {},
     {},
     0,
     std::string("../w/a\nb.txt\0../w/c.txt\0../w/d.txt\0", 34)},
    // Fault: the header and the count were glued to the first and last path of the NUL list.
    {"-0 in a content run and its dry run: the changed paths NUL-ended, nothing else",
     {{"w/a.txt", "x"}, {"w/b.txt", "x"}},
     {"replace", "-0n", "--from", "x", "--to", "y", "../w/b.txt", "../w/a.txt"},
     std::string("../w/b.txt\0../w/a.txt\0", 22),
     "",
     0,
     {}},
    {"-0 of a real run: the paths on standard output; --verbose puts the rest on standard error",
     {{"w/a.txt", "x"}, {"w/b.txt", "y"}, {"w/c.txt", "x"}},
     {"replace", "-0", "--verbose", "--from", "x", "--to", "z", "@/w"},
     std::string("@/w/a.txt\0@/w/c.txt\0", 20),
     "-------------\nFrom \"x\" to \"z\":\n\n" + Total + "2\n",
     0,
     {{"w/a.txt", "z"}, {"w/c.txt", "z"}}},
    {"-0 of a real rename: the new names NUL-ended",
     {{"w/a1.txt", "1"}, {"w/b.txt", "2"}, {"w/a2.txt", "3"}},
     {"rename", "-0", "--from", "a", "--to", "c", "@/w"},
     std::string("@/w/c1.txt\0@/w/c2.txt\0", 22),
     "",
     0,
     {{"w/a1.txt", "<gone>"}, {"w/a2.txt", "<gone>"}, {"w/c1.txt", "1"}, {"w/c2.txt", "3"}}},
    {"--json: one object a line, each file, then the summary; a name that is not UTF-8 as bytes",
     {{"w/a.txt", "x"}, {"w/b.txt", "none"}, {"w/\xff.txt", "xx"}},
     {"replace", "--json", "--from", "x", "--to", "y", "-g", "*", "../w"},
     "{\"type\":\"file\",\"path\":{\"text\":\"../w/a.txt\"},\"status\":\"changed\","
     "\"replacements\":1}\n"
     "{\"type\":\"file\",\"path\":{\"text\":\"../w/b.txt\"},\"status\":\"unchanged\","
     "\"replacements\":0}\n"
     "{\"type\":\"file\",\"path\":{\"bytes\":\"Li4vdy//LnR4dA==\"},\"status\":\"changed\","
     "\"replacements\":2}\n"
     "{\"type\":\"summary\",\"command\":\"replace\",\"files\":3,\"dry_run\":false,\"changed\":2,"
     "\"replacements\":3,\"failed\":0}\n",
     "",
     0,
     {{"w/a.txt", "y"}, {"w/\xff.txt", "yy"}}},
    {"--json of a rename, a refused one among them",
     {{"w/a.txt", "A"}, {"w/b.txt", "B"}, {"w/c.txt", "C"}},
     {"rename", "--json", "--from", "b", "--to", "a", "@/w"},
     "{\"type\":\"file\",\"path\":{\"text\":\"@/w/a.txt\"},\"status\":\"unchanged\"}\n"
     "{\"type\":\"file\",\"path\":{\"text\":\"@/w/b.txt\"},\"status\":\"failed\","
     "\"message\":\"Cannot rename \\\"@/w/b.txt\\\" to \\\"@/w/a.txt\\\": File exists\"}\n"
     "{\"type\":\"file\",\"path\":{\"text\":\"@/w/c.txt\"},\"status\":\"unchanged\"}\n"
     "{\"type\":\"summary\",\"command\":\"rename\",\"files\":3,\"dry_run\":false,\"renamed\":0,"
     "\"failed\":1}\n",
     "",
     1,
     {}},
    {"--json of a search",
     {{"w/a.txt", "x"}, {"w/b.txt", "y"}},
     {"search", "--json", "-e", "x", "@/w"},
     "{\"type\":\"file\",\"path\":{\"text\":\"@/w/a.txt\"},\"status\":\"found\"}\n"
     "{\"type\":\"file\",\"path\":{\"text\":\"@/w/b.txt\"},\"status\":\"not found\"}\n"
     "{\"type\":\"summary\",\"command\":\"search\",\"files\":2,\"found\":1,\"failed\":0}\n",
     "",
     0,
     {}},

    // Rename runs: nothing on standard output; refused renames on standard error.
    {"rename by a pair, case matched",
     {{"w/draft_1.txt", "1"}, {"w/Draft_2.txt", "2"}},
     {"rename", "@/w", "--from", "draft", "--to", "final"},
     "",
     "",
     0,
     {{"w/draft_1.txt", "<gone>"}, {"w/final_1.txt", "1"}}},
    {"rename never overwrites: the second of two names that meet is refused",
     {{"w/a.txt", "A"}, {"w/b.txt", "B"}},
     {"rename", "@/w", "--from", "b", "--to", "a"},
     "",
     "strovix-cli: Cannot rename \"@/w/b.txt\" to \"@/w/a.txt\": File exists\n",
     1,
     {}},
    {"rename by a table",
     {{"t/tab.txt", "one=two\r\ntwo=three"}, {"w/one.txt", "1"}},
     {"rename", "@/w", "--table", "@/t/tab.txt"},
     "",
     "",
     0,
     {{"w/one.txt", "<gone>"}, {"w/three.txt", "1"}}},

    // Search runs: hits by their entry's text; the status as grep's.
    {"search lists the entries whose files hold the text, -i ignoring case, in list order",
     {{"w/a.txt", "xxABCxx"},
      {"w/b.txt", "ab c"},
      {"w/c.txt", "abc"},
      {"t/far.txt", "aBc"},
      {"w/e.txt", ""}},
     {"search", "@/w", "--text", "abc", "-i", "--file", "@/t/far.txt"},
     "@/t/far.txt\n@/w/a.txt\n@/w/c.txt\n",
     "",
     0,
     {}},
    {"search matches case by default",
     {{"w/a.txt", "xxABCxx"}, {"w/c.txt", "abc"}},
     {"search", "@/w", "-e", "abc"},
     "@/w/c.txt\n",
     "",
     0,
     {}},
    {"search that finds nothing: status 1",
     {{"w/a.txt", "x"}},
     {"search", "@/w", "-e", "y"},
     "",
     "",
     1,
     {}},
    {"search in trouble: status 2, also with a hit",
     {{"w/a.txt", "x"}, {"t/pipe", "<fifo>"}},
     {"search", "-e", "x", "../w/a.txt", "pipe"},
     "../w/a.txt\n",
     "strovix-cli: Cannot read \"pipe\": Not an ordinary file\n",
     2,
     {}},
    {"search in a folder with no matching file: status 2",
     {{"w/a.md", "x"}},
     {"search", "@/w", "-e", "x"},
     "",
     "strovix-cli: @/w: no file matches \"*.txt\" (see --mask)\n",
     2,
     {}},

    // Dry runs: nothing written, what would change listed.
    {"a dry run lists each file that would change and its count, then the total",
     Letters,
     {"replace", "@/w", "--from", "hello", "--to", "bye", "-i", "--dry-run"},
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
    {"a dry run of a file in the set twice (two masks): the second turn starts from the first's",
     {{"w/a.txt", "a"}},
     {"replace", "@/w", "--from", "a", "--to", "aa", "-n", "-g", "*.txt;*.TXT"},
     "@/w/a.txt: 1 replacement\n@/w/a.txt: 2 replacements\nTotal: 3 replacements in 2 files\n",
     "",
     0,
     {}},
    {"the same for real",
     {{"w/a.txt", "a"}},
     {"replace", "@/w", "--from", "a", "--to", "aa", "-g", "*.txt;*.TXT"},
     "-------------\nFrom \"a\" to \"aa\":\n\n@/w/a.txt\n@/w/a.txt\n" + Total + "2\n",
     "",
     0,
     {{"w/a.txt", "aaaa"}}},
    {"a dry run of a link and its target",
     {{"w/a.txt", "a"}, {"w/b.txt", "<link>a.txt"}},
     {"replace", "@/w", "-L", "--from", "a", "--to", "ab", "-n"},
     "@/w/a.txt: 1 replacement\n@/w/b.txt: 1 replacement\nTotal: 2 replacements in 2 files\n",
     "",
     0,
     {}},
    {"the same for real",
     {{"w/a.txt", "a"}, {"w/b.txt", "<link>a.txt"}},
     {"replace", "@/w", "-L", "--from", "a", "--to", "ab"},
     "-------------\nFrom \"a\" to \"ab\":\n\n@/w/a.txt\n@/w/b.txt\n" + Total + "2\n",
     "",
     0,
     {{"w/a.txt", "abb"}}},
    {"a rename dry run: a name taken by a file not yet renamed is refused",
     {{"t/tab.txt", "b=c\r\na=b"}, {"w/a.txt", "A"}, {"w/b.txt", "B"}},
     {"rename", "@/w", "--table", "tab.txt", "--dry-run"},
     "@/w/b.txt -> @/w/c.txt\nTotal: 1 file to rename\n",
     "strovix-cli: Cannot rename \"@/w/a.txt\" to \"@/w/b.txt\": File exists\n",
     1,
     {}},
    {"the same rename for real",
     {{"t/tab.txt", "b=c\r\na=b"}, {"w/a.txt", "A"}, {"w/b.txt", "B"}},
     {"rename", "@/w", "--table", "tab.txt"},
     "",
     "strovix-cli: Cannot rename \"@/w/a.txt\" to \"@/w/b.txt\": File exists\n",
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
    {"a rename dry run, -0: the new names NUL-ended",
     {{"w/a.txt", "A"}},
     {"rename", "@/w", "--from", "a", "--to", "b", "-n0"},
     std::string("@/w/b.txt\0", 10),
     "",
     0,
     {}},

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
     Usage("option '--diff' is not an option of rename"),
     2,
     {}},
    {"no command",
     Letters,
     {},
     "",
     Usage("a command is needed: replace, rename, search, undo or runs"),
     2,
     {}},
    {"an unknown command, the nearest one suggested",
     Letters,
     {"serch", "@/w"},
     "",
     Usage("unknown command \"serch\" (replace, rename, search, undo or runs); did you mean "
           "'search'?"),
     2,
     {}},
    {"an unknown option names itself and the nearest one",
     Letters,
     {"replace", "@/w", "--from", "a", "--to", "b", "--frm", "x"},
     "",
     Usage("unrecognized option '--frm'; did you mean '--from'?"),
     2,
     {}},
    {"an unknown short option",
     Letters,
     {"replace", "@/w", "--from", "a", "--to", "b", "-q"},
     "",
     Usage("invalid option -- 'q'"),
     2,
     {}},
    {"an ambiguous shortened option",
     Letters,
     {"search", "@/w", "-e", "a", "--fi", "x"},
     "",
     Usage("option '--fi' is ambiguous; possibilities: '--files-from' '--file'"),
     2,
     {}},
    {"an option without its argument",
     Letters,
     {"replace", "@/w", "--from", "a", "--to"},
     "",
     Usage("option '--to' requires an argument"),
     2,
     {}},
    {"a flag given a value",
     Letters,
     {"replace", "@/w", "--from", "a", "--to", "b", "--reverse=yes"},
     "",
     Usage("option '--reverse' doesn't allow an argument"),
     2,
     {}},
    {"no path",
     Letters,
     {"replace", "--from", "a", "--to", "b"},
     "",
     Usage("no PATH given: name the folders or files, or --files-from a list"),
     2,
     {}},
    {"a missing path: nothing is done",
     Letters,
     {"replace", "@/w", "@/nowhere", "--from", "hello", "--to", "b"},
     "",
     "strovix-cli: Cannot read \"@/nowhere\": No such file or directory\n",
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
     "strovix-cli: Cannot read \"none.txt\": No such file or directory\n",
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
     "strovix-cli: Cannot read \"@/t/gone.txt\": No such file or directory\n",
     2,
     {}},
    {"a missing --files-from list",
     Letters,
     {"search", "--text", "a", "-T", "gone.txt"},
     "",
     "strovix-cli: Cannot read \"gone.txt\": No such file or directory\n",
     2,
     {}},
    {"search without --text",
     Letters,
     {"search", "@/w"},
     "",
     Usage("--text is required (-e TEXT)"),
     2,
     {}},
    {"--version", {}, {"--version"}, "strovix-cli 2.0\n", "", 0, {}},
};

// Fills in both marks for the expected output. With the root /tmp/x, "@/w/a.txt" becomes
// "/tmp/x/w/a.txt" and "%//t//pipe" becomes "//tmp//x//t//pipe". The mark covers the root alone,
// so the row itself must double the separators that come after "%".
std::string ExpandBoth(const std::string& text, const std::string& root) {
    // Built once up front, as a text may hold the mark several times.
    std::string doubled;
    for (char ch : root)
        doubled += ch == '/' ? "//" : std::string(1, ch);
    // The result goes into a new string in a single pass, so an "@" or "%" that happens to be in
    // the root's own path isn't expanded again.
    std::string out;
    // Walking the string by its length, not up to a NUL, keeps the NUL-ended lists of the -0 rows
    // whole.
    for (char ch : text)
        out += ch == '@' ? root : ch == '%' ? doubled : std::string(1, ch);
    return out;
}

// Holds no state of its own; it only ties the row type to TEST_P and to the instantiation at the
// end. What a row needs is set up in the test body.
class GoldenTest : public ::testing::TestWithParam<Golden> {};

// Runs once for each row: build the folders, start the program, then compare output, status and
// tree. The comparisons are EXPECTs, so one that fails doesn't hide the others; a wrong status is
// easier to understand with the error text and the tree beside it.
TEST_P(GoldenTest, OutputStatusAndFiles) {
    const Golden& c = GetParam();
    // Declared first because the arguments, the working folder and the expected texts are all
    // formed from its path, and it has to last until the tree has been read back.
    TempDir root;
    // Made apart from the row's own files, since the program is started in t even when a row puts
    // nothing there, as the --version row does.
    MakeTree(root.Path(), {{"w", "<dir>"}, {"t", "<dir>"}});
    MakeTree(root.Path(), c.before);
    // Only after MakeTree has written the contents: on a file already set to 0444 that write could
    // be refused.
    for (const std::string& rel : c.readOnly)
        ::chmod((root / rel).c_str(), 0444);
    // The environment is a copy because the row is const and shared, and because the loop below
    // must see the row's own entries without the default added here.
    std::vector<std::string> args, env = c.env;
    for (const std::string& a : c.args)
        args.push_back(Expand(a, root.Path()));
    // Put in front, so that a row's own LC_ALL comes after the default. The KOI8-R row, for
    // example, passes LC_ALL=C.UTF-8 and then LC_ALL=ru_RU.KOI8-R.
    env.insert(env.begin(), "LC_ALL=C.UTF-8");
    // These checks come before the program is started, so a row whose shim or locale this machine
    // lacks ends here and isn't reported as a failure of the program.
    for (const std::string& e : c.env) {
        // Compares the whole entry: nothing after the equals sign means the build supplied no shim
        // path, while an entry with a path doesn't match and the row runs. GTEST_SKIP returns from
        // the test body at once.
        if (e == "LD_PRELOAD=") GTEST_SKIP() << "the fault shim is not built in this build";
        // A test for the prefix: with the start position 0, rfind can match only at the beginning
        // of the entry.
        if (e.rfind("LC_ALL=", 0) == 0) {
            // The 7 is the length of "LC_ALL=", so "LC_ALL=ru_RU.CP1251" leaves "ru_RU.CP1251".
            // The object lives only inside this block and is gone before the program runs; the
            // program itself learns of the locale from its environment.
            LocaleScope locale(e.substr(7).c_str());
            STROVIX_REQUIRE_LOCALE(locale);
        }
    }

    // Starting in t is what gives relative names their meaning: "tab.txt" is @/t/tab.txt and
    // "../w" is the file set. Everything that is compared below is read after this call has
    // returned.
    const CliResult r = RunCli(args, root / "t", env, c.fileSizeLimit, 0, c.input);
    // Equality of whole strings, so a missing last line break, a stray CR or an extra NUL fails
    // the row. ExpandBoth is needed because a content run prints a file added by --file with its
    // separators doubled.
    EXPECT_EQ(r.out, ExpandBoth(c.out, root.Path()));
    // Compared even when the row expects nothing, so an unexpected warning fails a run that
    // otherwise succeeded. Doubled paths occur here too, as in the message about the FIFO.
    EXPECT_EQ(r.err, ExpandBoth(c.err, root.Path()));
    // Checked apart from the texts, as the output alone doesn't settle it: the search that lists a
    // hit and also meets a FIFO must still end with 2.
    EXPECT_EQ(r.status, c.status);
    // Starting from the state before the run means that whatever a row leaves out of "changed"
    // must still be there, byte for byte.
    Tree expected = c.before;
    // The tree read back has entries for folders as well, so these two are added by hand, and the
    // loop below adds the parents of each path: "w/sub/deep/c.txt" gives "w", "w/sub" and
    // "w/sub/deep".
    expected["w"] = expected["t"] = "<dir>";
    // The folders that MakeTree made on the way.
    for (const auto& [rel, bytes] : c.before)
        for (std::size_t slash = rel.find('/'); slash != std::string::npos;
             slash = rel.find('/', slash + 1))
            expected[rel.substr(0, slash)] = "<dir>";
    // Applied last, so that a row's changes win over the state before the run. Parent folders
    // aren't worked out for these paths; a run that made a new folder would need an entry for it
    // in the row.
    for (const auto& [rel, bytes] : c.changed) {
        // The marker is taken for a removal whatever the path, so no row can expect a file whose
        // content is exactly this text.
        if (bytes == "<gone>") {
            // Dropping the entry is enough to demand that the file is gone, because the comparison
            // below also fails on an entry too many.
            expected.erase(rel);
        } else {
            // Replaces the old bytes or adds a new path. Contents are expanded because a file may
            // name paths under the root: the log of --result-file ends with "@/w/a.txt". That log
            // has CR LF line breaks and no count, unlike the standard output of the same run.
            expected[rel] = Expand(bytes, root.Path());
        }
    }
    // Comparing the whole root, not just the files a row names, also catches a temporary file left
    // behind, a hidden file touched by mistake, or a file created by a run that was to be refused.
    EXPECT_EQ(ReadTree(root.Path()), expected);
}

// GoogleTest wants unique test names made of letters, digits and underscores, whereas the rows'
// names are sentences and some repeat. The names therefore come from RowName and not straight from
// the name field.
INSTANTIATE_TEST_SUITE_P(Cli, GoldenTest, ::testing::ValuesIn(Cases), RowName<Golden>);

} // namespace
} // namespace strovix::test
