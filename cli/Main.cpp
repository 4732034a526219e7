// strovix-cli: the window's three runs (replace, rename, search) from the command line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "CodePage.h"
#include "Console.h"
#include "FileError.h"
#include "FileRoutines.h"
#include "Folders.h"
#include "Options.h"
#include "Paths.h"
#include "ReadAhead.h"
#include "RunRename.h"
#include "RunReplace.h"
#include "RunSearch.h"
#include "SearchReads.h"
#include "SignalDispositions.h"
#include "StandardDescriptors.h"
#include "Steps.h"

namespace strovix::cli {
namespace {

int UsageError(const Text& message) {
    std::fputs("strovix-cli: ", stderr);
    WriteBytes(stderr, message);
    std::fputc('\n', stderr);
    return 2;
}

// Why a path that the user named as a file names none, in the window's words; empty when it
// names an existing file.
Text WhyNoFile(const Text& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ErrorText(errno);
    if (S_ISDIR(st.st_mode)) return "Is a directory";
    return Text();
}

// The folder as the directory list would show it, checked as the list checks a move into it.
bool EnterableFolder(const Text& folder, Text& message) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        message = "Cannot open folder \"" + folder + "\": " + ErrorText(errno);
        return false;
    }
    ::close(fd);
    return true;
}

int Run(const CliOptions& options) {
    const Text directory = AbsolutePath(options.directory);
    Text message;
    if (!EnterableFolder(directory, message)) return UsageError(message);
    if (options.useTable) {
        const Text why = WhyNoFile(options.table);
        if (!why.empty()) return UsageError("Cannot read \"" + options.table + "\": " + why);
    }
    std::vector<Text> files;
    const auto listing = std::chrono::steady_clock::now();
    // A search reads the folder's files on other threads while their list is still being made.
    std::optional<EarlyReads> early;
    if (options.command == Command::Search) early.emplace(directory, options.text, SearchThreads());
    std::vector<std::size_t> places;
    std::function<void(const Text&)> onName;
    if (early) onName = [&early](const Text& name) { early->Add(name); };
    try {
        files = ReadFileNames(directory, options.mask, onName);
        if (early) early->Listed();
    } catch (const FileError& e) {
        return UsageError(e.what());
    }
    SortAsList(files, places);
    // As "Add" does: the file's full path, at its sorted place.
    for (const Text& file : options.files) {
        const Text path = AbsolutePath(file);
        const Text why = WhyNoFile(path);
        if (!why.empty()) return UsageError("Cannot read \"" + path + "\": " + why);
        const auto at = static_cast<std::ptrdiff_t>(SortedPlace(files, path));
        files.insert(files.begin() + at, path);
        places.insert(places.begin() + at, EarlyReads::NotListed);
    }
    if (early) early->SetPlaces(std::move(places));

    Console console(options, directory, std::move(files));
    CliSteps steps(options, console, directory);
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::duration<double> listed = start - listing;
    try {
        switch (options.command) {
        case Command::Replace:
            RunReplaceWith(console, steps);
            break;
        case Command::Rename:
            RunRenameWith(console, steps);
            break;
        case Command::Search:
            RunSearch(console, early ? &*early : nullptr);
            break;
        }
    } catch (const FileError& e) {
        // The one failure that stops a run: a table that cannot be read, before any file.
        console.Finish();
        return UsageError(e.what());
    }
    if (options.dryRun && !options.diff) steps.PrintTotal();
    console.Finish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    bool failed = console.Failed();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "strovix-cli: Cannot write the report: %s\n",
                     ErrorText(errno).c_str());
        failed = true;
    }
    if (options.benchStats) {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr,
                     "run_seconds=%.6f list_seconds=%.6f peak_rss_kib=%ld files=%d lines=%zu "
                     "found=%zu\n",
                     took.count(), listed.count(), usage.ru_maxrss, console.FileListCount(),
                     console.LinesOut(), console.Found());
    }
    return failed ? 1 : 0;
}

} // namespace
} // namespace strovix::cli

int main(int argc, char** argv) {
    strovix::OpenStandardDescriptors();
    // A file size limit gives EFBIG, reported like any failed write, as in the window.
    strovix::SetSignalDispositions();
    // Texts of the command line and of the files are in the locale's character set.
    std::setlocale(LC_ALL, "");
    strovix::InitCodePage();
    int status = 0;
    const auto options = strovix::cli::ParseCommandLine(argc, argv, status);
    if (!options) return status;
    try {
        return strovix::cli::Run(*options);
    } catch (const std::bad_alloc&) {
        std::fputs("strovix-cli: Not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strovix-cli: %s\n", e.what());
    }
    return 1;
}
