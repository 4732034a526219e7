// Folders without a window: reading a folder's ordinary files (by mask) and subfolders, the
// walk of a tree from descriptors that every way of strovix-cli into a folder goes through,
// the drives (mount points), and the sort key of the sorted lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Descriptors.h"
#include "FileError.h"
#include "FolderHandle.h"
#include "Text.h"

namespace strovix {

// Whether a listing counts a link to a file (or folder) as one: the window's lists do, a walk
// of strovix-cli only when asked.
enum class ListedLinks { Follow, Skip };

// The names of the ordinary files of a folder (regular files and links to them, not hidden),
// pattern by pattern: each piece of the mask adds every name it matches, so a name that two
// pieces match is there twice. Names come in no particular order. The folder is opened under
// the link rule (LinkRule.h). Raises FileError when the folder cannot be read.
std::vector<Text> ReadFileNames(const Text& folder, const Text& mask);
// The same, handing each name to `listed` as it comes, in the order of the names returned;
// with ListedLinks::Skip links are no files.
std::vector<Text> ReadFileNames(const Text& folder, const Text& mask,
                                const std::function<void(const Text&)>& listed,
                                ListedLinks links = ListedLinks::Follow);

enum class FollowLinks { No, Yes };

struct IgnoreMemory;

// Whether a walk into subfolders leaves out what the tree's ignore files name (IgnoreStack.h).
enum class IgnoreFiles { Honour, WalkAll };

// Names packed one after another in one buffer, each ended by a zero byte: a name costs its
// bytes and four more, where a text of its own would cost 32 and more.
class PackedNames {
  public:
    std::size_t Size() const { return at_.size(); }
    std::size_t Bytes() const { return bytes_.size(); }
    std::string_view operator[](std::size_t k) const {
        const std::uint32_t from = at_[k];
        const std::uint32_t to = k + 1 < at_.size() ? at_[k + 1] : std::uint32_t(bytes_.size());
        return std::string_view(bytes_).substr(from, to - from - 1);
    }
    // The same, ended by its zero byte, for a system call.
    const char* Name(std::size_t k) const { return bytes_.c_str() + at_[k]; }
    // The names, in their order; raises std::bad_alloc, and std::length_error past 4 GiB.
    explicit PackedNames(const std::vector<Text>& names);
    PackedNames() = default;

  private:
    std::string bytes_;
    std::vector<std::uint32_t> at_;
};

// The paths of a file set as (folder, name): each folder's text held once, the names packed,
// so that a list of a million files holds some 12 bytes and its names' bytes for each, not a
// path of its own. A folder given as empty stands for none: the name is the whole path.
class PathList {
  public:
    PathList() = default;
    // Each text a path of its own.
    PathList(const std::vector<Text>& paths); // NOLINT: a list of texts is a list of paths
    std::size_t Size() const { return folderOf_.size(); }
    bool Empty() const { return folderOf_.empty(); }
    // The path: the folder joined with the name by "/" ("/" itself where the folder is "/").
    Text At(std::size_t i) const;
    // A folder the names added next are in; its number.
    std::size_t AddFolder(const Text& folder);
    void Add(std::size_t folder, std::string_view name);
    void Add(const Text& path) { Add(NoFolder, path); }
    // Room for this many more names of these many bytes in all.
    void Reserve(std::size_t more, std::size_t bytes);

    static constexpr std::size_t NoFolder = 0; // the folder "" (none)

  private:
    std::vector<Text> folders_{Text()};
    std::string names_; // each name ended by a zero byte
    std::vector<std::uint32_t> folderOf_;
    std::vector<std::uint64_t> at_; // where each name starts in names_
};

// A stretch of a folder's files as a walk lists them: the folder (open while the files are
// handed over, in the process's table), who may change it, its path as shown, the names and
// the number of the first of them, the next names numbered on from it.
struct ListedFiles {
    ProcessFd folder;
    FolderWriters writers;
    const Text& path;
    const PackedNames& names;
    std::size_t from, to; // the stretch of names handed over
    std::size_t first;    // the number of names[from]
};

// A walk's reads of a stretch of files; they give the bytes they read, by which the walk
// decides how many threads it takes.
using ReadListed = std::function<std::size_t(const ListedFiles&)>;

// What a walk of a tree takes: the mask of the files, whether it goes into subfolders (hidden
// ones too), whether it follows the links it meets, and whether it honours ignore files there.
struct WalkOptions {
    Text mask;
    bool recursive = false;
    bool hidden = false;
    FollowLinks follow = FollowLinks::No;
    IgnoreFiles ignore = IgnoreFiles::Honour;
    // Shared by the walks of one run where given (IgnoreStack.h), else the walk's own.
    IgnoreMemory* memory = nullptr;
    // The threads that walk a tree; 0 for WalkThreads().
    unsigned threads = 0;
    // Where given, called with each folder's files (kept, sorted) as soon as it is listed, on
    // the walk's threads, several at once, in stretches; the folder is open meanwhile.
    ReadListed read;
    // The number of the first file listed: each file gets the next (see WalkFolder).
    std::size_t numberFrom = 0;
};

// Adds to paths the path (folder joined with the names below it) of each file the mask matches
// in the folder and, where recursive, in its subfolders: each folder's files sorted as the
// lists sort, then its subfolders in that order, each walked alike. The folder, as named, is
// opened under the link rule; below it each folder is opened from its parent's descriptor, and
// a link met there, to a file or a folder, is passed over unless followed, and then only under
// the rule. So another user who changes the tree meanwhile cannot lead the walk out of it.
// Where recursive, what the ignore files of the tree (and of the folders above it) name is left
// out, a folder with all below it, unless options.ignore says to walk all; the folder itself
// is never left out.
// What cannot be read goes to `trouble` and the walk goes on; false where the folder itself
// could not be read.
// Where recursive the folders are listed on several threads (options.threads), each listed
// once; what the walk gives (paths, troubles, their order) is the one-thread walk's. Where
// `numbers` is given it gets, for each path, the number its file had when listed (in
// ListedFiles), numbered from options.numberFrom in the order the walk listed them.
bool WalkFolder(const Text& folder, const WalkOptions& options, std::vector<Text>& paths,
                const std::function<void(const FileError&)>& trouble,
                std::vector<std::size_t>* numbers = nullptr);
// The same into a list of (folder, name).
bool WalkFolder(const Text& folder, const WalkOptions& options, PathList& paths,
                const std::function<void(const FileError&)>& trouble,
                std::vector<std::size_t>* numbers = nullptr);

// The threads a walk of a tree takes by default: the usable cores, up to MostWalkThreads, or
// up to MostReadingWalkThreads where the walk reads the files too (STROVIX_THREADS sets them,
// as for the runs' workers). The walk's threads share the process's table of descriptors, and
// a file's open and close each take its lock: searching 1,000,000 files took 1.24 s on 6
// threads, 1.74 s on 8 and 2.09 s on 12 (/usr/share/doc with /usr/include: 36, 33, 38 ms).
// Where the files read average LargeReadBytes or more, the open and close are a smaller part
// of each file's cost, and a reading walk takes up to MostLargeReadingWalkThreads (the Linux
// tree, 16 KiB a file: 170 ms on 6 threads, 149 on 8, where 12 lost in the lock).
inline constexpr unsigned MostWalkThreads = 12;
inline constexpr unsigned MostReadingWalkThreads = 6;
inline constexpr unsigned MostLargeReadingWalkThreads = 8;
inline constexpr std::size_t LargeReadBytes = 8192;
unsigned WalkThreads(bool reading = false, bool largeFiles = false);

// The file list as a re-read leaves it: the names ReadFileNames gives, sorted as the lists sort.
std::vector<Text> ReadFileList(const Text& folder, const Text& mask);

// Where a sorted list puts a text added to it: after every item that sorts before it or with it,
// so equal items keep the order in which they came.
std::size_t SortedPlace(const std::vector<Text>& sorted, const Text& text);

// The names of the subfolders of a folder (links to folders included, hidden ones left out),
// sorted as the lists sort. A folder that cannot be read has none.
std::vector<Text> ReadSubfolderNames(const Text& folder);

// The drives: "/" and each mount point of a file system on a device, a network file system or
// a FUSE file system, in path order.
std::vector<Text> MountPoints();

// The drive of an absolute path: the deepest of the drives that holds it.
Text MountPointOf(const Text& path, const std::vector<Text>& drives);

// The sorted lists' order, CompareText's, with the upper-casing done once per item: SortKey is
// the upper-cased text and CompareSortKeys collates two of them. (glibc's strxfrm does not
// always agree with its strcoll, so the keys are not transformed.)
std::string SortKey(const Text& text);
int CompareSortKeys(const std::string& a, const std::string& b);

// Lists of ParallelSortFrom texts or more are sorted in chunks of a quarter of that or more on
// several threads, and merged; below it a second thread costs more than it saves.
inline constexpr std::size_t ParallelSortFrom = 8192;

// Sorts texts as the sorted lists sort them: by CompareSortKeys, texts whose keys collate equal
// by their bytes.
void SortAsList(std::vector<Text>& texts);
// The same on at most this many threads, whatever the machine has.
void SortAsList(std::vector<Text>& texts, unsigned threads);
// The same, setting order[i] to the place the text now at i had before the sort.
void SortAsList(std::vector<Text>& texts, std::vector<std::size_t>& order);

} // namespace strovix
