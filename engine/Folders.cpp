// Folders without a window: folder reading, drives, sort keys.
#include "Folders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"
#include "FileError.h"
#include "Masks.h"

namespace strovix {
namespace {

// A folder handle that closes itself.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

enum class EntryKind { File, Folder, Other };

// The type that readdir reports settles most entries without another system call. Only links and
// entries of unreported type cost a stat, which follows links: a link to an ordinary file counts
// as File, one to a folder as Folder, and one that leads nowhere as Other.
EntryKind KindOf(DIR* dir, const dirent* e) {
    if (e->d_type == DT_REG) return EntryKind::File;
    if (e->d_type == DT_DIR) return EntryKind::Folder;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return EntryKind::Other;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) return EntryKind::Other;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

// Reads the visible entries of one kind; false when the folder cannot be opened.
bool ReadEntries(const Text& folder, EntryKind wanted, std::vector<Text>& names, int& error) {
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) {
        error = errno;
        return false;
    }
    while (const dirent* e = ::readdir(dir.get())) {
        // Skips "." and ".." as well as hidden names.
        if (e->d_name[0] == '.') continue;
        if (KindOf(dir.get(), e) == wanted) names.emplace_back(e->d_name);
    }
    return true;
}

// Undoes the octal escapes of /proc/self/mounts ("\040" for a blank).
Text Unescape(const std::string& field) {
    Text out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* d = field.c_str() + i + 1;
            // A first digit of at most 3 keeps the value within one byte: "\134" gives 1*64 + 3*8
            // + 4 = 92, a backslash. Anything else after a backslash is copied as it stands.
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' &&
                d[2] <= '7') {
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Tells mounts that hold a user's files from the system's own, such as proc or tmpfs: a source
// under /dev/, any FUSE type, or a listed network type.
bool IsDriveType(const std::string& source, const std::string& type) {
    static const char* const network[] = {"nfs", "nfs4", "cifs",      "smb3",  "smbfs", "9p",
                                          "afs", "ceph", "glusterfs", "davfs", "sshfs"};
    if (source.rfind("/dev/", 0) == 0) return true;
    if (type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0) return true;
    return std::find(std::begin(network), std::end(network), type) != std::end(network);
}

} // namespace

// Names come grouped by mask piece, in folder order within each piece, and a name that matches two
// pieces is listed once for each. An unreadable folder raises.
std::vector<Text> ReadFileNames(const Text& folder, const Text& mask) {
    std::vector<Text> all;
    int error = 0;
    if (!ReadEntries(folder, EntryKind::File, all, error))
        RaiseFileError("read folder", folder, error);
    std::vector<Text> names;
    for (const Text& piece : SplitMask(mask))
        for (const Text& name : all)
            if (MatchesPattern(name, piece)) names.push_back(name);
    return names;
}

std::vector<Text> ReadFileList(const Text& folder, const Text& mask) {
    std::vector<Text> names = ReadFileNames(folder, mask);
    SortAsList(names);
    return names;
}

// The list must already be in the order of SortAsList. The place is after every entry with an
// equal key: "b" among "A", "B", "C" gives 2.
std::size_t SortedPlace(const std::vector<Text>& sorted, const Text& text) {
    const std::string key = SortKey(text);
    const auto at = std::upper_bound(sorted.begin(), sorted.end(), key,
                                     [](const std::string& k, const Text& item) {
                                         return CompareSortKeys(k, SortKey(item)) < 0;
                                     });
    return static_cast<std::size_t>(at - sorted.begin());
}

std::vector<Text> ReadSubfolderNames(const Text& folder) {
    std::vector<Text> names;
    int error = 0;
    // The result is ignored on purpose of the signature: a folder that cannot be opened gives an
    // empty list, where ReadFileNames raises.
    ReadEntries(folder, EntryKind::Folder, names, error);
    SortAsList(names);
    return names;
}

std::vector<Text> MountPoints() {
    std::vector<Text> drives{"/"};
    std::ifstream mounts("/proc/self/mounts");
    std::string source, target, type, rest;
    // getline takes the remaining fields, so that the next round starts at the next mount's
    // source.
    while (mounts >> source >> target >> type && std::getline(mounts, rest)) {
        Text path = Unescape(target);
        if (path.empty() || path[0] != '/' || !IsDriveType(source, type)) continue;
        // Several mounts can share one target; it is listed once, and "/" is there from the start.
        if (std::find(drives.begin(), drives.end(), path) == drives.end()) drives.push_back(path);
    }
    std::sort(drives.begin(), drives.end());
    return drives;
}

Text MountPointOf(const Text& path, const std::vector<Text>& drives) {
    Text best = "/";
    for (const Text& d : drives) {
        // The byte after the prefix must be a slash: "/media/usb" does not hold "/media/usb2/x",
        // whose byte 10 is "2". The longest holder wins, with "/" as the fallback.
        bool holds =
            d == "/" || path == d ||
            (path.size() > d.size() && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/');
        if (holds && d.size() > best.size()) best = d;
    }
    return best;
}

std::string SortKey(const Text& text) {
    return UpperCase(text);
}

// The order follows the process's LC_COLLATE locale, so lists sorted under different locales must
// not be mixed.
int CompareSortKeys(const std::string& a, const std::string& b) {
    return std::strcoll(a.c_str(), b.c_str());
}

void SortAsList(std::vector<Text>& texts) {
    // Each key is made once, not at every comparison.
    std::vector<std::pair<std::string, Text>> keyed;
    keyed.reserve(texts.size());
    // std::move only casts here; the key is complete before the pair's constructor takes the text.
    for (Text& t : texts)
        keyed.emplace_back(SortKey(t), std::move(t));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int c = CompareSortKeys(a.first, b.first);
        // Names that differ only in case share a key, so their bytes decide: "A.txt" comes before
        // "a.txt". Without this their order would be arbitrary, as std::sort is not stable.
        return c != 0 ? c < 0 : a.second < b.second;
    });
    texts.clear();
    for (auto& k : keyed)
        texts.push_back(std::move(k.second));
}

} // namespace strovix
