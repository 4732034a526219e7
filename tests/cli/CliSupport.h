// Support for the tests of strovix-cli: running the program with its output captured, and a
// folder tree read back whole.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Support.h"

namespace strovix::test {

struct CliResult {
    std::string out, err;
    int status = -1; // the exit status, or 128 + the signal
};

// In a child: becomes strovix-cli with these arguments and extra environment entries.
[[noreturn]] inline void ExecCli(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
    for (const std::string& e : env)
        ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(STROVIX_CLI)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(STROVIX_CLI, argv.data());
    ::_exit(127);
}

// Runs strovix-cli with these arguments in the folder cwd, with extra environment entries
// ("NAME=value") and, when given, a file size limit in bytes and a limit of open descriptors;
// feeds it input on standard input and collects its standard output and error whole.
inline CliResult RunCli(const std::vector<std::string>& args, const std::string& cwd,
                        const std::vector<std::string>& env = {}, long fileSizeLimit = 0,
                        long openFilesLimit = 0, const std::string& input = "") {
    TempDir io;
    const std::string outPath = io / "out", errPath = io / "err", inPath = io / "in";
    PutFile(inPath, input);
    ::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open(inPath.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (fileSizeLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (openFilesLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(openFilesLimit),
                               static_cast<rlim_t>(openFilesLimit)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        ExecCli(args, env);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    CliResult r;
    r.out = GetFile(outPath);
    r.err = GetFile(errPath);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The descriptors a child of this process starts with: this process's (a test runner may hold
// several) and the three RunCli opens for its streams; a limit of open descriptors counts
// from there.
inline long DescriptorsInherited() {
    long inherited = 3;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++inherited;
    }
    return inherited;
}

// Every entry under root by its path relative to root: a file's bytes, "<dir>", "<fifo>", or
// "<link>" and a symbolic link's target.
using Tree = std::map<std::string, std::string>;

inline Tree ReadTree(const std::string& root) {
    namespace fs = std::filesystem;
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            tree[rel] = "<link>" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[rel] = "<dir>";
        } else if (it->is_fifo()) {
            tree[rel] = "<fifo>";
        } else {
            tree[rel] = GetFile(it->path().string());
        }
    }
    return tree;
}

// Makes the tree under root: "<dir>" makes a folder, "<fifo>" a FIFO, "<link>target" a
// symbolic link, anything else a file.
inline void MakeTree(const std::string& root, const Tree& tree) {
    for (const auto& [rel, bytes] : tree) {
        const std::string path = root + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (bytes == "<dir>") {
            std::filesystem::create_directories(path);
        } else if (bytes == "<fifo>") {
            ::mkfifo(path.c_str(), 0644);
        } else if (bytes.rfind("<link>", 0) == 0) {
            std::filesystem::create_symlink(bytes.substr(6), path);
        } else {
            PutFile(path, bytes);
        }
    }
}

// A parameterised test's name from its row's own description: the row's number, then its
// letters and digits, the rest made "_".
template <typename Row> std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.name; *p && name.size() < 48; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Replaces every "@" in text by with.
inline std::string Expand(std::string text, const std::string& with) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, with);
        at += with.size();
    }
    return text;
}

} // namespace strovix::test
