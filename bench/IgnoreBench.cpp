// Benchmark: the -R walk with the tree's ignore files honoured, against the walk of all, on a
// tree shaped like a kernel's source (some 78,000 files in 4,800 folders, a root .gitignore of
// the kinds of rules a kernel's holds, a .gitignore in one folder of twelve); and libgit2's
// ignore API asked of every path of the same tree, as a library would be used in our place.
// Usage: IgnoreBench [folder to make the tree in]   Exit code 1 when honouring the ignore
// files costs the walk more than a quarter, or libgit2 disagrees with the walk.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#ifdef STROVIX_BENCH_LIBGIT2
#include <git2.h>
#endif

#include "CodePage.h"
#include "Folders.h"
#include "SignalDispositions.h"

using namespace strovix;

namespace {

double Seconds(const std::function<void()>& work, int rounds = 7) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void Put(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::perror(path.c_str());
    ::close(fd);
}

const char* RootRules = ".*\n!.gitignore\n!.mailmap\n*.a\n*.o\n*.o.*\n*.ko\n*.mod\n*.mod.c\n*.so\n"
                        "*.lst\n*.symtypes\n*.order\n*.elf\n*.bin\n*.tar\n*.gz\n*.bz2\n*.xz\n"
                        "*.lz4\n*.patch\n*.gcno\n*.dtb\n*.dwo\n*.su\n*.c.[012]*.*\n*.ll\n"
                        "modules.order\n/tags\n/TAGS\n/vmlinux\n/vmlinux.32\n/vmlinuz\n"
                        "/System.map\n/modules.builtin\n/debian/\n*.rej\n*.orig\n*~\n\\#*#\n"
                        "/include/config/\n/include/generated/\n/arch/*/include/generated/\n"
                        "*.tab.[ch]\n*.lex.c\n/Documentation/output/\n*.pyc\n__pycache__/\n";

// The tree: 20 folders of 15 of 16, each leaf with 16 files, one in twenty of them a build
// product; with or without the ignore files.
void MakeTree(const std::string& root, bool rules) {
    const char* kinds[] = {".c", ".h", ".S", ".c", ".h", ".c", ".rst", ".c"};
    std::size_t n = 0;
    if (rules) Put(root + "/.gitignore", RootRules);
    for (int a = 0; a < 20; ++a) {
        const std::string da = root + "/dir" + std::to_string(a);
        std::filesystem::create_directories(da);
        for (int b = 0; b < 15; ++b) {
            const std::string db = da + "/sub" + std::to_string(b);
            std::filesystem::create_directories(db);
            for (int c = 0; c < 16; ++c) {
                const std::string dc = db + "/part" + std::to_string(c);
                std::filesystem::create_directories(dc);
                if (rules && (n / 16) % 12 == 0)
                    Put(dc + "/.gitignore", "/gen_*\n*.tmp\n!keep.o\nfixdep\n");
                for (int f = 0; f < 16; ++f, ++n) {
                    std::string name = "file" + std::to_string(f);
                    name += n % 20 == 0 ? ".o" : n % 97 == 0 ? ".tmp" : kinds[n % 8];
                    Put(dc + "/" + name, "text\n");
                }
            }
        }
    }
}

std::vector<Text> Walk(const std::string& root, IgnoreFiles ignore) {
    WalkOptions options;
    options.mask = "*";
    options.recursive = true;
    options.ignore = ignore;
    std::vector<Text> paths;
    WalkFolder(root, options, paths,
               [](const FileError& e) { std::fprintf(stderr, "%s\n", e.what()); });
    return paths;
}

} // namespace

int main(int argc, char** argv) {
    SetSignalDispositions();
    std::setlocale(LC_ALL, "");
    InitCodePage();
    std::string base = argc > 1 ? argv[1] : "/tmp";
    std::string templ = base + "/strovix-bench-XXXXXX";
    const std::string dir = ::mkdtemp(templ.data());
    const std::string ruled = dir + "/ruled", plain = dir + "/plain";
    std::filesystem::create_directories(ruled + "/.git");
    std::filesystem::create_directories(plain + "/.git");
    MakeTree(ruled, true);
    MakeTree(plain, false);
    if (std::system(("git init -q '" + ruled + "' && git init -q '" + plain + "'").c_str()) != 0)
        std::fprintf(stderr, "git init failed\n");

    std::size_t all = 0, kept = 0, plainKept = 0;
    const double walkAll = Seconds([&] { all = Walk(ruled, IgnoreFiles::WalkAll).size(); });
    const double honour = Seconds([&] { kept = Walk(ruled, IgnoreFiles::Honour).size(); });
    const double plainAll = Seconds([&] { Walk(plain, IgnoreFiles::WalkAll); });
    const double plainHonour =
        Seconds([&] { plainKept = Walk(plain, IgnoreFiles::Honour).size(); });
    std::printf("tree of %zu files: walk of all %.1f ms; honouring the ignore files %.1f ms "
                "(%zu kept, x%.3f)\n",
                all, walkAll * 1e3, honour * 1e3, kept, honour / walkAll);
    std::printf("same tree without ignore files: walk of all %.1f ms; honouring %.1f ms (x%.3f)\n",
                plainAll * 1e3, plainHonour * 1e3, plainHonour / plainAll);
    bool bad = honour > walkAll * 1.25 || plainHonour > plainAll * 1.25 || plainKept != all;

#ifdef STROVIX_BENCH_LIBGIT2
    // libgit2 asked of each path the walk of all lists, as a caller of its API would ask.
    git_libgit2_init();
    git_repository* repo = nullptr;
    if (git_repository_open(&repo, ruled.c_str()) != 0) {
        std::fprintf(stderr, "libgit2 cannot open the repository\n");
        return 1;
    }
    const std::vector<Text> paths = Walk(ruled, IgnoreFiles::WalkAll);
    std::size_t ignored = 0;
    const double git = Seconds(
        [&] {
            ignored = 0;
            for (const Text& path : paths) {
                int is = 0;
                git_ignore_path_is_ignored(&is, repo, path.c_str() + ruled.size() + 1);
                ignored += is != 0;
            }
        },
        3);
    std::printf("libgit2 git_ignore_path_is_ignored on each of %zu paths: %.1f ms (%.2f us a "
                "path, %zu ignored), x%.1f the walk that honours them\n",
                paths.size(), git * 1e3, git * 1e6 / static_cast<double>(paths.size()), ignored,
                git / honour);
    bad = bad || all - kept != ignored;
    git_repository_free(repo);
    git_libgit2_shutdown();
#endif
    std::filesystem::remove_all(dir);
    return bad ? 1 : 0;
}
