// Benchmark: the file list's re-read of a 50,000-file folder (read through the mask, then
// sorted as the list sorts) against `ls -1 | sort` on the same folder.
// Usage: FileListRead [files]   Exit code 1 when the re-read takes over twice as long.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include "CodePage.h"
#include "Folders.h"
#include "SignalDispositions.h"

using namespace strovix;

namespace {

double Seconds(const std::function<void()>& work) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    SetSignalDispositions();
    std::setlocale(LC_ALL, "");
    InitCodePage();
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    char templ[] = "/tmp/strovix-bench-XXXXXX";
    const std::string dir = ::mkdtemp(templ);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/%s%05d.%s", dir.c_str(), i % 3 ? "Notes_" : "log ",
                      (i * 7919) % count, i % 10 ? "txt" : "TXT");
        ::close(::open(name, O_CREAT | O_WRONLY, 0644));
    }
    std::size_t listed = 0;
    const double reread = Seconds([&] { listed = ReadFileList(dir, "*.txt").size(); });
    const std::string command = "ls -1 '" + dir + "' | sort > /dev/null";
    const double peer = Seconds([&] {
        if (std::system(command.c_str()) != 0) std::perror("ls | sort");
    });
    std::filesystem::remove_all(dir);
    std::printf(
        "file list re-read of %d files (%zu listed): %.3f s; ls -1 | sort: %.3f s; ratio %.2f\n",
        count, listed, reread, peer, reread / peer);
    return reread <= 2 * peer ? 0 : 1;
}
