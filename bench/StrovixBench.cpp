// Headless benchmark driver: runs one of the engine's runs over the ordinary files of a directory
// through a plain window, then prints the run's own wall time and the process's peak memory.
//
//   StrovixBench replace DIR (--pair FROM TO | --table FILE) [--case] [--reverse] [--log FILE]
//   StrovixBench rename  DIR --pair FROM TO [--case] [--reverse] [--log FILE]
//   StrovixBench search  DIR --needle TEXT [--found FILE] [--log FILE]
//
// STROVIX_BENCH_THREADS=N sets how many workers the content and search runs read ahead with
// (1: the run's thread alone; unset: the default).
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "CodePage.h"
#include "ReadAhead.h"
#include "RunRename.h"
#include "RunReplace.h"
#include "RunSearch.h"
#include "RunWindow.h"
#include "SignalDispositions.h"

namespace {

using strovix::TableFields;
using strovix::Text;

// The window as the runs see it: inputs fixed by the command line, reports kept in memory so
// that recording them costs next to nothing.
struct BenchWindow : strovix::QuietRunWindow {
    std::vector<Text> files;
    Text directory;
    bool replType = false, matchCase = false, reverse = false;
    Text from, to, tablePath;
    TableFields table;
    std::vector<Text> log, found;

    int FileListCount() const override { return static_cast<int>(files.size()); }
    Text FileListItem(int index) const override { return files[static_cast<std::size_t>(index)]; }
    Text DirListDirectory() const override { return directory; }
    bool ReplTypeChecked() const override { return replType; }
    bool CaseChecked() const override { return matchCase; }
    bool ReverseChecked() const override { return reverse; }
    bool SaveLogChecked() const override { return false; }
    Text rFromText() const override { return from; }
    Text rToText() const override { return to; }
    Text TablePathText() const override { return tablePath; }
    Text StartDir() const override { return directory; }
    TableFields& Table() override { return table; }
    void LogAdd(const Text& line) override { log.push_back(line); }
    void FoundAdd(const Text& entry) override { found.push_back(entry); }
};

// The names of the directory's ordinary files (regular files or links to one), hidden ones
// left out as the file list leaves them out, in byte order.
std::vector<Text> OrdinaryFiles(const Text& directory) {
    std::vector<Text> names;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) throw std::runtime_error("cannot open directory " + directory);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st;
            Text path = directory + "/" + e->d_name;
            regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void WriteLines(const char* path, const std::vector<Text>& lines) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) throw std::runtime_error(std::string("cannot write ") + path);
    for (const Text& line : lines) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
    }
    if (std::fclose(f) != 0) throw std::runtime_error(std::string("cannot write ") + path);
}

int Usage() {
    std::fputs("usage: StrovixBench replace DIR (--pair FROM TO | --table FILE) [--case] "
               "[--reverse] [--log FILE]\n"
               "       StrovixBench rename DIR --pair FROM TO [--case] [--reverse] [--log FILE]\n"
               "       StrovixBench search DIR --needle TEXT [--found FILE] [--log FILE]\n",
               stderr);
    return 2;
}

int Main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    BenchWindow window;
    window.directory = argv[2];
    const char* logPath = nullptr;
    const char* foundPath = nullptr;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        auto more = [&](int n) { return i + n < argc; };
        if (arg == "--pair" && more(2)) {
            window.from = argv[++i];
            window.to = argv[++i];
        } else if (arg == "--table" && more(1)) {
            window.replType = true;
            window.tablePath = argv[++i];
        } else if (arg == "--needle" && more(1)) {
            window.from = argv[++i];
        } else if (arg == "--case") {
            window.matchCase = true;
        } else if (arg == "--reverse") {
            window.reverse = true;
        } else if (arg == "--log" && more(1)) {
            logPath = argv[++i];
        } else if (arg == "--found" && more(1)) {
            foundPath = argv[++i];
        } else {
            return Usage();
        }
    }
    // The texts of the command line are in the locale's character set, as the window's are.
    window.files = OrdinaryFiles(window.directory);

    const auto start = std::chrono::steady_clock::now();
    if (mode == "replace") {
        strovix::RunReplace(window);
    } else if (mode == "rename") {
        strovix::RunRename(window);
    } else if (mode == "search") {
        strovix::RunSearch(window);
    } else {
        return Usage();
    }
    const std::chrono::duration<double> run = std::chrono::steady_clock::now() - start;

    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    if (logPath) WriteLines(logPath, window.log);
    if (foundPath) WriteLines(foundPath, window.found);
    std::fprintf(stderr, "run_seconds=%.6f peak_rss_kib=%ld files=%zu log_lines=%zu found=%zu\n",
                 run.count(), usage.ru_maxrss, window.files.size(), window.log.size(),
                 window.found.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    strovix::SetSignalDispositions();
    std::setlocale(LC_ALL, "");
    strovix::InitCodePage();
    if (const char* threads = std::getenv("STROVIX_BENCH_THREADS"))
        strovix::SetReadAheadThreads(static_cast<unsigned>(std::strtoul(threads, nullptr, 10)));
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "StrovixBench: %s\n", e.what());
        return 1;
    }
}
