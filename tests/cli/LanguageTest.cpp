// strovix-cli in its user's language: English in the C locale, Russian from its catalogue
// (po/ru.po, built by msgfmt) under a Russian locale, in the locale's own character set, with
// the system's words for an errno; the block --result-file appends stays the window's.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "CliSupport.h"

namespace strovix::test {
namespace {

// Every row runs in @/t with @/w holding a.txt ("x") and a read-only b.txt ("x").
struct Spoken {
    const char* name;
    const char* locale;
    std::vector<std::string> args;
    std::string out, err;
};

// The system's words for EACCES in the locale, as the program must give them.
std::string Denied(const char* locale) {
    LocaleScope scope(locale);
    return std::strerror(EACCES);
}

// Fault: under C.UTF-8 the report said "From ... to ..." and then "Всего файлов:", and the
// errors were the program's own words ("File access denied") in every language.
TEST(Language, ReportAndErrorsInTheLocalesLanguage) {
    const std::string cannotWrite = "strovix-cli: Не удаётся записать \"@/w/b.txt\": ";
    const std::vector<Spoken> rows = {
        {"C.UTF-8: English, the system's words",
         "C.UTF-8",
         {"replace", "@/w", "--from", "x", "--to", "y"},
         "-------------\nFrom \"x\" to \"y\":\n\n@/w/a.txt\nTotal files:\n1\n",
         "strovix-cli: Cannot write \"@/w/b.txt\": " + Denied("C.UTF-8") + "\n"},
        {"ru_RU.UTF-8: Russian",
         "ru_RU.UTF-8",
         {"replace", "@/w", "--from", "x", "--to", "y"},
         "-------------\nЗамена \"x\" на \"y\":\n\n@/w/a.txt\nВсего файлов:\n1\n",
         cannotWrite + Denied("ru_RU.UTF-8") + "\n"},
        {"ru_RU.UTF-8: a dry run's plural forms",
         "ru_RU.UTF-8",
         {"replace", "-n", "@/w", "--from", "x", "--to", "y"},
         "@/w/a.txt: 1 замена\n@/w/b.txt: 1 замена\nВсего: 2 замены, затронуто: 2 файла\n",
         ""},
        {"ru_RU.UTF-8: a usage error",
         "ru_RU.UTF-8",
         {"replace", "@/w", "--from", "x"},
         "",
         "strovix-cli: --from требует --to (может быть \"\")\nПодробнее: 'strovix-cli --help'.\n"},
    };
    for (const Spoken& row : rows) {
        SCOPED_TRACE(row.name);
        {
            LocaleScope scope(row.locale);
            STROVIX_REQUIRE_LOCALE(scope);
        }
        TempDir root;
        MakeTree(root.Path(), {{"t", "<dir>"}, {"w/a.txt", "x"}, {"w/b.txt", "x"}});
        ::chmod((root / "w/b.txt").c_str(), 0444);
        std::vector<std::string> args;
        for (const std::string& a : row.args)
            args.push_back(Expand(a, root.Path()));
        const CliResult r = RunCli(
            args, root / "t",
            {std::string("LC_ALL=") + row.locale, "STROVIX_TEXTDOMAINDIR=" STROVIX_CATALOGUES});
        EXPECT_EQ(r.out, Expand(row.out, root.Path()));
        EXPECT_EQ(r.err, Expand(row.err, root.Path()));
    }
}

// The catalogue is UTF-8; a single-byte Russian locale gets its texts in its own code page,
// and the window's block in the report file stays as the window writes it.
TEST(Language, SingleByteLocaleGetsItsOwnCodePage) {
    LocaleScope scope("ru_RU.CP1251");
    STROVIX_REQUIRE_LOCALE(scope);
    TempDir root;
    MakeTree(root.Path(), {{"t", "<dir>"}, {"w/a.txt", "x"}});
    const CliResult r =
        RunCli({"replace", root / "w", "--from", "x", "--to", "y", "--result-file", "log.txt"},
               root / "t", {"LC_ALL=ru_RU.CP1251", "STROVIX_TEXTDOMAINDIR=" STROVIX_CATALOGUES});
    // "Замена" and "на", "Всего файлов:" in CP1251.
    EXPECT_EQ(r.out, "-------------\n\xc7\xe0\xec\xe5\xed\xe0 \"x\" \xed\xe0 \"y\":\n\n" +
                         root / "w/a.txt" +
                         "\n\xc2\xf1\xe5\xe3\xee \xf4\xe0\xe9\xeb\xee\xe2:\n1\n");
    EXPECT_EQ(GetFile(root / "t/log.txt"),
              "\r\n\r\n-------------\r\nFrom \"x\" to \"y\":\r\n\r\n" + root / "w/a.txt");
}

TEST(Language, HelpInRussian) {
    LocaleScope scope("ru_RU.UTF-8");
    STROVIX_REQUIRE_LOCALE(scope);
    TempDir root;
    const CliResult r = RunCli({"--help"}, root.Path(),
                               {"LC_ALL=ru_RU.UTF-8", "STROVIX_TEXTDOMAINDIR=" STROVIX_CATALOGUES});
    EXPECT_EQ(r.out.rfind("Использование: strovix-cli replace", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--verbose"), std::string::npos);
    EXPECT_NE(r.out.find("с -0 заголовок и итоги отчёта в stderr"), std::string::npos);
}

} // namespace
} // namespace strovix::test
