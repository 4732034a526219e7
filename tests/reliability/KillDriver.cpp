// A content run for the kill suite to kill: replaces "alpha" by "OMEGA-LONGER" (case respected)
// in the files f0000.txt ... of a directory, "Result.txt" in a second one. Writes one byte to
// stdout when the run begins, so the suite times its kill from that moment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReadAhead.h"
#include "RunReplace.h"
#include "RunWindow.h"
#include "SignalDispositions.h"

namespace {

struct DriverWindow : strovix::QuietRunWindow {
    std::vector<strovix::Text> files;
    strovix::Text directory, startDir;
    strovix::TableFields table;

    int FileListCount() const override { return static_cast<int>(files.size()); }
    strovix::Text FileListItem(int i) const override { return files.at(static_cast<size_t>(i)); }
    strovix::Text DirListDirectory() const override { return directory; }
    bool ReplTypeChecked() const override { return false; }
    bool CaseChecked() const override { return true; }
    bool ReverseChecked() const override { return false; }
    bool SaveLogChecked() const override { return true; }
    strovix::Text rFromText() const override { return "alpha"; }
    strovix::Text rToText() const override { return "OMEGA-LONGER"; }
    strovix::Text TablePathText() const override { return ""; }
    strovix::Text StartDir() const override { return startDir; }
    strovix::TableFields& Table() override { return table; }
};

} // namespace

int main(int argc, char** argv) {
    strovix::SetSignalDispositions();
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIR START-DIR COUNT\n", argv[0]);
        return 2;
    }
    DriverWindow w;
    w.directory = argv[1];
    w.startDir = argv[2];
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        w.files.push_back(name);
    }
    // With workers reading ahead whatever the machine's cores: writes must still come one at a
    // time from the run's thread.
    strovix::SetReadAheadThreads(4);
    if (::write(1, "r", 1) != 1) return 3;
    strovix::RunReplace(w);
    return 0;
}
