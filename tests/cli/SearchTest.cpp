// strovix-cli's search, which reads the folder's files on other threads while it still lists
// them and goes on reading them so beside the run: the same report as a search on one thread,
// with few descriptors to spare too, and with files those reads leave to the run.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace strovix::test {
namespace {

TEST(CliSearch, ReportsWhatTheSearchOnOneThreadReports) {
    TempDir root;
    const std::string dir = root / "w";
    std::filesystem::create_directories(dir);
    // Enough files for the early reads and the workers to overlap, some unreadable ones, a
    // link, a folder and a FIFO among them.
    for (int i = 0; i < 600; ++i) {
        // In steps: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary.
        std::string name = "f";
        name += std::to_string(1000 + i);
        name += ".txt";
        PutFile(dir + "/" + name,
                std::string(100 + i * 7 % 3000, 'x') + (i % 7 == 0 ? "Needle" : ""));
        if (i % 97 == 5) ::chmod((dir + "/" + name).c_str(), 0);
    }
    ASSERT_EQ(::symlink("f1007.txt", (dir + "/link.txt").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/folder.txt").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir + "/pipe.txt").c_str(), 0644), 0);
    // Past the size the early reads take, one of them first in the list: the entries read
    // early wait behind it.
    for (const char* name : {"a-big.txt", "g-big.txt", "h-big.txt"})
        PutFile(dir + "/" + name,
                std::string(std::size_t(3) << 19, 'y') + (name[0] == 'g' ? "" : "NEEDLE"));
    PutFile(root / "added.txt", "a needle");
    const std::vector<std::vector<std::string>> runs{
        {"search", dir, "--text", "needle", "-i"},
        // A file the listing does not give, and one it gives again.
        {"search", dir, "--text", "needle", "-i", "--file", root / "added.txt", "--file",
         dir + "/f1014.txt"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args.size() > 5 ? "with --file" : "the folder alone");
        const CliResult alone = RunCli(args, root.Path(), {"STROVIX_THREADS=1"});
        ASSERT_NE(alone.out.find("f1007.txt"), std::string::npos) << alone.out << alone.err;
        ASSERT_NE(alone.out.find("h-big.txt"), std::string::npos) << alone.out << alone.err;
        for (const long openFiles : {0L, 16L, 24L}) {
            std::string trace = "open descriptors allowed: ";
            trace += std::to_string(openFiles);
            SCOPED_TRACE(trace);
            const CliResult pooled = RunCli(args, root.Path(), {}, 0, openFiles);
            EXPECT_EQ(pooled.status, alone.status);
            EXPECT_EQ(pooled.out, alone.out);
            EXPECT_EQ(pooled.err, alone.err);
        }
    }
}

} // namespace
} // namespace strovix::test
