// Test support: a fresh temporary folder per test, byte-exact file helpers, a locale switch, and
// a plain window that records what a run reads and reports.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CodePage.h"
#include "RunWindow.h"

namespace strovix::test {

class TempDir {
  public:
    TempDir() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "strovix-test-XXXXXX").string();
        char* made = mkdtemp(templ.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        // Undo chmod tricks of the test so everything can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        }
        ::chmod(path_.c_str(), 0755);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Every name in the folder, sorted, to show that no stray file was left.
    std::vector<std::string> Names() const { return NamesIn(path_); }
    static std::vector<std::string> NamesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

inline void PutFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Switches the process to a locale for one test and back afterwards. The build makes
// ru_RU.CP1251, ru_RU.KOI8-R, ru_RU.UTF-8 and C.UTF-8 in the folder that LOCPATH names.
class LocaleScope {
  public:
    explicit LocaleScope(const char* name) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
        InitCodePage();
    }
    ~LocaleScope() {
        std::setlocale(LC_ALL, "C.UTF-8") || std::setlocale(LC_ALL, "C");
        InitCodePage();
    }
    bool Ok() const { return ok_; }

  private:
    bool ok_;
};

#define STROVIX_REQUIRE_LOCALE(scope)                                                              \
    if (!(scope).Ok())                                                                             \
    GTEST_FAIL() << "test locale missing: build the strovix_test_locales "                         \
                    "target"

inline bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Runs fn in a child process, as the user "nobody" when the tests run as root, so that access
// rights really apply; gives back fn's result (an exit status, 0 to 100), or 101 when fn threw.
inline int InChild(const std::function<int()>& fn, bool unprivileged = true) {
    ::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(102);
        }
        int rc = 101;
        try {
            rc = fn();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A window with plain fields: inputs set by the test, reports recorded in order.
struct FakeWindow : RunWindow {
    std::vector<Text> files;
    Text directory;
    bool replType = false, matchCase = false, reverse = false, saveLog = false;
    Text from, to, tablePath, startDir;
    TableFields table;
    // As strovix-cli's window: a search in any order, and which entries the listing gave.
    bool anyOrder = false;
    std::vector<bool> listed;

    std::vector<Text> log;
    std::vector<Text> found;
    std::vector<std::string> events; // enabling, progress and caption calls, in order
    int pbMax = -1, pbStep = -1, pbPosition = -1;
    Text caption;
    bool dirListEnabled = true, extEnabled = true, findEnabled = true;
    std::vector<int> positionsSeen;

    int FileListCount() const override { return static_cast<int>(files.size()); }
    Text FileListItem(int i) const override { return files.at(static_cast<std::size_t>(i)); }
    Text DirListDirectory() const override { return directory; }
    bool ReplTypeChecked() const override { return replType; }
    bool CaseChecked() const override { return matchCase; }
    bool ReverseChecked() const override { return reverse; }
    bool SaveLogChecked() const override { return saveLog; }
    Text rFromText() const override { return from; }
    Text rToText() const override { return to; }
    Text TablePathText() const override { return tablePath; }
    Text StartDir() const override { return startDir; }
    TableFields& Table() override { return table; }
    bool FilesReadInAnyOrder() const override { return anyOrder; }
    bool FileListItemListed(int i) const override {
        return static_cast<std::size_t>(i) < listed.size() && listed[std::size_t(i)];
    }
    // As both programs' windows: every entry named a file when the list was made.
    bool itemsExist = false;
    bool FileListItemsExist() const override { return itemsExist; }
    void SetPBMax(int v) override {
        pbMax = v;
        events.push_back("max " + std::to_string(v));
    }
    void SetPBStep(int v) override {
        pbStep = v;
        events.push_back("step " + std::to_string(v));
    }
    void SetPBPosition(int v) override {
        pbPosition = v;
        positionsSeen.push_back(v);
        events.push_back("pos " + std::to_string(v));
    }
    void SetLblProgressCaption(const Text& c) override {
        caption = c;
        events.push_back("caption " + c);
    }
    void LogAdd(const Text& line) override { log.push_back(line); }
    void FoundAdd(const Text& entry) override { found.push_back(entry); }
    void SetDirListEnabled(bool e) override {
        dirListEnabled = e;
        events.push_back(std::string(e ? "enable" : "disable") + " DirList");
    }
    void SetExtEnabled(bool e) override {
        extEnabled = e;
        events.push_back(std::string(e ? "enable" : "disable") + " Ext");
    }
    void SetBtnFindEnabled(bool e) override {
        findEnabled = e;
        events.push_back(std::string(e ? "enable" : "disable") + " Btn_Find");
    }

    // `Log` as the memo holds it: the lines joined by CR LF.
    Text LogText() const {
        Text all;
        for (std::size_t i = 0; i < log.size(); ++i)
            all += (i ? "\r\n" : "") + log[i];
        return all;
    }
};

// Up to `most` of the pieces picked at random (a zero byte counting as one more piece), joined:
// random texts whose shapes the pieces make likely.
template <std::size_t N>
Text RandomPieces(std::mt19937& rng, const char* const (&pieces)[N], int most) {
    std::uniform_int_distribution<int> count(0, most);
    std::uniform_int_distribution<std::size_t> pick(0, N);
    Text t;
    for (int n = count(rng); n > 0; --n) {
        const std::size_t k = pick(rng);
        t += k == N ? Text(1, '\0') : Text(pieces[k]);
    }
    return t;
}

} // namespace strovix::test
