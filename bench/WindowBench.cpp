// Benchmark: the window's share of the work, offscreen. A folder of 50,000 files, a pattern in
// every tenth: the file list's re-read against `ls -1 | sort`, and a content run started by
// "Replace!" against the same run through a plain RunWindow (no window at all). Then `Log`,
// `Found` and the file list take many lines, timed per line at the start and at the end.
// "Find" runs against strovix-cli's search of the same folder (STROVIX_CLI, else the one beside
// this program's folder).
// Usage: WindowBench [files] [--find]   Exit code 1 when a ratio misses its target. With
// --find only "Find" against strovix-cli is measured, in more rounds (for profiling it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "CodePage.h"
#include "Folders.h"
#include "Main.h"
#include "RunReplace.h"
#include "SignalDispositions.h"

using namespace strovix;

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time and the process's processor time in user space and in the kernel, of one run.
struct Cost {
    double wall = 1e9, user = 0, system = 0;
    long faults = 0, waits = 0, preempted = 0; // minor page faults, context switches
};

double CpuSeconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Every run starts with the files written out, as in bench/run.sh: otherwise the run that goes
// second waits for the write-back of the first one's files, whichever side it is.
Cost Measure(const std::function<void()>& work) {
    ::sync();
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    Cost cost;
    cost.wall = Seconds(work);
    ::getrusage(RUSAGE_SELF, &after);
    cost.user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
    cost.system = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
    cost.faults = after.ru_minflt - before.ru_minflt;
    cost.waits = after.ru_nvcsw - before.ru_nvcsw;
    cost.preempted = after.ru_nivcsw - before.ru_nivcsw;
    return cost;
}

// The headless reference: the run's inputs as plain fields, its reports dropped.
struct PlainWindow : QuietRunWindow {
    std::vector<Text> files;
    Text directory, from, to, startDir;
    TableFields table;
    int FileListCount() const override { return static_cast<int>(files.size()); }
    Text FileListItem(int i) const override { return files[static_cast<std::size_t>(i)]; }
    Text DirListDirectory() const override { return directory; }
    bool ReplTypeChecked() const override { return false; }
    bool CaseChecked() const override { return false; }
    bool ReverseChecked() const override { return false; }
    bool SaveLogChecked() const override { return true; }
    Text rFromText() const override { return from; }
    Text rToText() const override { return to; }
    Text TablePathText() const override { return {}; }
    Text StartDir() const override { return startDir; }
    TableFields& Table() override { return table; }
};

// Seconds per line for the first and the last `batch` of `total` lines added one by one.
std::pair<double, double> PerLine(int total, int batch, const std::function<void(int)>& add) {
    double first = 0, last = 0;
    for (int i = 0; i < total; ++i) {
        const double t = Seconds([&] { add(i); });
        if (i < batch) first += t;
        if (i >= total - batch) last += t;
    }
    return {first / batch, last / batch};
}

} // namespace

int main(int argc, char** argv) {
    strovix::SetSignalDispositions();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    const bool findOnly = argc > 2 && std::string(argv[2]) == "--find";
    char dirTemplate[] = "/tmp/strovix-window-bench-XXXXXX";
    char startTemplate[] = "/tmp/strovix-window-start-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);
    const std::string start = ::mkdtemp(startTemplate);
    const std::string body(180, 'x');
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/file%05d.txt", dir.c_str(), i);
        const std::string text = body + (i % 10 == 0 ? " alpha " : " omega ") + body + "\r\n";
        const int fd = ::open(name, O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) return 2;
        ::close(fd);
    }
    if (::chdir(start.c_str()) != 0) return 2;

    Application->Initialize();
    Application->SetTitle(SystemText("Стровикс Текста"));
    Application->CreateForm(Form1);
    Form1->Show();
    QApplication::processEvents(); // shown for real: every repaint below costs what it costs

    // The re-read: a move of the directory list into the folder, best of five.
    double reread = 1e9;
    for (int round = 0; round < (findOnly ? 1 : 5); ++round) {
        Form1->DirList->SetDirectory(start);
        reread = std::min(reread, Seconds([&] { Form1->DirList->SetDirectory(dir); }));
    }
    const int listed = Form1->FileList->Items().Count();
    double peer = 1e9;
    const std::string command = "ls -1 '" + dir + "' | sort > /dev/null";
    for (int round = 0; round < (findOnly ? 0 : 5); ++round)
        peer = std::min(peer, Seconds([&] {
                            if (std::system(command.c_str()) != 0) std::perror("ls | sort");
                        }));

    // The run: "Replace!" turns alpha into gamma, the plain run turns it back; best of four,
    // each going first in turn so that neither gains from the other's cache.
    Form1->ReplType->SetChecked(false);
    auto* replace = static_cast<QPushButton*>(Form1->Btn_Replace->Widget());
    PlainWindow plain;
    for (int i = 0; i < listed; ++i)
        plain.files.push_back(Form1->FileList->Items().Strings(i));
    plain.directory = dir;
    plain.startDir = start;
    Cost fromWindow, headless;
    for (int round = 0; round < (findOnly ? 0 : 4); ++round) {
        Form1->Log->Clear();
        const bool windowFirst = round % 2 == 0;
        Form1->rFrom->SetText(windowFirst ? "alpha" : "gamma");
        Form1->rTo->SetText(windowFirst ? "gamma" : "alpha");
        plain.from = windowFirst ? "gamma" : "alpha";
        plain.to = windowFirst ? "alpha" : "gamma";
        const auto runWindow = [&] {
            const Cost c = Measure([&] {
                replace->click();
                QApplication::processEvents(); // Log shows its lines
            });
            if (c.wall < fromWindow.wall) fromWindow = c;
        };
        const auto runPlain = [&] {
            const Cost c = Measure([&] { RunReplace(plain); });
            if (c.wall < headless.wall) headless = c;
        };
        if (windowFirst) {
            runWindow();
            runPlain();
        } else {
            runPlain();
            runWindow();
        }
    }
    const int logLines = Form1->Log->Lines().Count();

    // "Find" against strovix-cli's search of the same folder, best of seven, taking turns.
    const char* cliSet = std::getenv("STROVIX_CLI");
    const std::string cli =
        cliSet ? cliSet
               : std::filesystem::path(argv[0]).parent_path().parent_path() / "strovix-cli";
    const std::string search = "'" + cli + "' search -i -e alpha '" + dir + "' > /dev/null";
    auto* find = static_cast<QPushButton*>(Form1->Btn_Find->Widget());
    Form1->rFrom->SetText("alpha");
    double findWindow = 1e9, findCli = 1e9;
    int hits = 0;
    for (int round = 0; round < (findOnly ? 21 : 7); ++round) {
        const auto runWindow = [&] {
            Form1->Found->Clear();
            findWindow = std::min(findWindow, Seconds([&] {
                                      find->click();
                                      QApplication::processEvents(); // Found shows its lines
                                  }));
            hits = Form1->Found->Items().Count();
        };
        const auto runCli = [&] {
            findCli = std::min(findCli, Seconds([&] {
                                   if (std::system(search.c_str()) != 0)
                                       std::perror(search.c_str());
                               }));
        };
        if (round % 2 == 0) {
            runWindow();
            runCli();
        } else {
            runCli();
            runWindow();
        }
    }
    const double findRatio = findWindow / findCli;
    const auto reportFind = [&] {
        std::printf("\"Find\" over %d files (%d found): %.3f s; strovix-cli search: %.3f s; "
                    "ratio %.2f (target 1.2)\n",
                    listed, hits, findWindow, findCli, findRatio);
    };
    if (findOnly) {
        delete Form1;
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(start);
        reportFind();
        return findRatio <= 1.2 ? 0 : 1;
    }

    // Many lines, one at a time: the cost of a line must not grow with the lines before it.
    Form1->Log->Clear();
    Form1->Found->Clear();
    Form1->FileList->Clear();
    const int lines = 20000, batch = 1000;
    QApplication::processEvents();
    Form1->PB->SetMax(lines);
    const auto steps = PerLine(lines, batch, [&](int i) { Form1->RunView().SetPBPosition(i + 1); });
    const auto log = PerLine(lines, batch, [&](int i) {
        Form1->RunView().LogAdd(dir + "/file" + std::to_string(i) + ".txt");
    });
    const double logShown = Seconds([] { QApplication::processEvents(); });
    const auto found = PerLine(lines, batch, [&](int i) {
        Form1->RunView().FoundAdd("file" + std::to_string(i) + ".txt");
    });
    const auto files = PerLine(lines, batch, [&](int i) {
        Form1->FileList->Items().Add("file" + std::to_string((i * 7919) % lines) + ".txt");
    });

    std::printf("Log shows its %d added lines in %.3f s when the message loop has a turn\n", lines,
                logShown);
    delete Form1;
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(start);

    const double rereadRatio = reread / peer, runRatio = fromWindow.wall / headless.wall;
    std::printf("window re-read of %d files (%d listed): %.3f s; ls -1 | sort: %.3f s; "
                "ratio %.2f (target 1.5)\n",
                count, listed, reread, peer, rereadRatio);
    std::printf("\"Replace!\" over %d files (%d lines in Log): %.3f s; headless RunReplace: "
                "%.3f s; ratio %.2f (target 1.1)\n",
                listed, logLines, fromWindow.wall, headless.wall, runRatio);
    reportFind();
    for (const auto& [what, c] :
         {std::pair{"\"Replace!\"", fromWindow}, std::pair{"headless", headless}})
        std::printf("  best %s run: %.3f s user, %.3f s kernel, %ld page faults, %ld waits, "
                    "%ld times preempted\n",
                    what, c.user, c.system, c.faults, c.waits, c.preempted);
    for (const auto& [what, t] :
         {std::pair{"Log", log}, std::pair{"Found", found}, std::pair{"PB steps", steps},
          std::pair{"file list (sorted)", files}})
        std::printf("%s: %d lines; per line %.1f us at the start, %.1f us at the end\n", what,
                    lines, t.first * 1e6, t.second * 1e6);
    return rereadRatio <= 1.5 && runRatio <= 1.1 && findRatio <= 1.2 ? 0 : 1;
}
