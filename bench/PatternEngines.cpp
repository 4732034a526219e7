// PCRE2 (through strovix-cli's own matcher, JIT and all) against RE2 on the same texts in
// memory: every file of a folder replaced by a pattern, and searched for it, on one thread, so
// that the engines alone are timed and not the files' reading or writing.
//
//   PatternEngines DIR PATTERN TO      (PATTERN in the syntax both take; multiline for both)
#include <re2/re2.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Pattern.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: PatternEngines DIR PATTERN TO\n", stderr);
        return 2;
    }
    std::setlocale(LC_ALL, "");
    strovix::InitCodePage();
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        texts.push_back(s.str());
        bytes += texts.back().size();
    }
    const std::string pattern = argv[2], to = argv[3];

    const auto pcre = strovix::MakePatternMatcher(
        {{pattern, to}}, strovix::PatternRules{true, false, strovix::MatchCase::Respect});
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 re2("(?m)" + pattern, options);
    if (!re2.ok()) {
        std::fprintf(stderr, "RE2 takes no \"%s\": %s\n", pattern.c_str(), re2.error().c_str());
        return 1;
    }
    // RE2 writes \1 where PCRE2 writes $1.
    std::string rewrite;
    for (std::size_t i = 0; i < to.size(); ++i)
        rewrite += to[i] == '$' && i + 1 < to.size() ? '\\' : to[i];

    std::size_t pcreHits = 0, re2Hits = 0, pcreN = 0, re2N = 0, differ = 0;
    auto t = std::chrono::steady_clock::now();
    for (const std::string& text : texts)
        pcreHits += pcre->Found(text);
    const double pcreSearch = Seconds(t);
    t = std::chrono::steady_clock::now();
    for (const std::string& text : texts)
        re2Hits += RE2::PartialMatch(text, re2);
    const double re2Search = Seconds(t);

    std::vector<std::string> pcreOut(texts.size()), re2Out(texts);
    t = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const strovix::Applied a = pcre->ApplyInto(texts[i], pcreOut[i]);
        if (!a.occurred) pcreOut[i] = texts[i];
        pcreN += a.replacements;
    }
    const double pcreReplace = Seconds(t);
    t = std::chrono::steady_clock::now();
    for (std::string& text : re2Out)
        re2N += static_cast<std::size_t>(RE2::GlobalReplace(&text, re2, rewrite));
    const double re2Replace = Seconds(t);
    for (std::size_t i = 0; i < texts.size(); ++i)
        differ += pcreOut[i] != re2Out[i];

    std::printf("%zu files, %.1f MiB, pattern %s\n", texts.size(), bytes / 1048576.0,
                pattern.c_str());
    std::printf("search:  PCRE2 %.4f s (%zu files)  RE2 %.4f s (%zu files)  RE2/PCRE2 %.2f\n",
                pcreSearch, pcreHits, re2Search, re2Hits, re2Search / pcreSearch);
    std::printf("replace: PCRE2 %.4f s (%zu matches)  RE2 %.4f s (%zu matches)  RE2/PCRE2 %.2f"
                "  (%zu texts differ)\n",
                pcreReplace, pcreN, re2Replace, re2N, re2Replace / pcreReplace, differ);
    return 0;
}
