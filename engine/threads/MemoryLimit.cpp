// The memory cgroup's limit, read from the files of the cgroup file system: where the
// process's cgroup lies (/proc/self/cgroup), where that hierarchy is mounted
// (/proc/self/mountinfo), then the limit, the usage and the file cache of each level.
#include "MemoryLimit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace strovix {
namespace {

std::string ReadSmallFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// One version's files: the limit ("max" for none), the usage, and the file cache's fields of
// memory.stat, which the kernel gives back before it kills anyone.
struct Flavour {
    const char* limit;
    const char* usage;
    const char* active;
    const char* inactive;
};
constexpr Flavour V2{"memory.max", "memory.current", "active_file", "inactive_file"};
constexpr Flavour V1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_active_file",
                     "total_inactive_file"};

// The process's memory cgroup folder and the top of its hierarchy's mount, once found.
struct Place {
    std::string folder, top;
    const Flavour* flavour = nullptr;
};

Place FindPlace() {
    // "0::/path" for v2; "4:memory:/path" for v1's memory controller.
    std::string v1Path, v2Path;
    bool hasV1 = false, hasV2 = false;
    std::istringstream groups(ReadSmallFile("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);) {
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::istringstream names(controllers);
        bool memory = false;
        for (std::string name; std::getline(names, name, ',');)
            memory = memory || name == "memory";
        if (memory) {
            hasV1 = true;
            v1Path = line.substr(b + 1);
        } else if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            hasV2 = true;
            v2Path = line.substr(b + 1);
        }
    }
    // mountinfo: id parent dev root mountpoint options... - fstype source superoptions
    std::istringstream mounts(ReadSmallFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        fields >> id >> parent >> dev >> root >> point;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source, options;
        tail >> type >> source >> options;
        const bool v1 = hasV1 && type == "cgroup" &&
                        ("," + options + ",").find(",memory,") != std::string::npos;
        const bool v2 = !hasV1 && hasV2 && type == "cgroup2";
        if (!v1 && !v2) continue;
        std::string path = v1 ? v1Path : v2Path;
        // A mount of a part of the hierarchy (a container's) shows the paths below its root.
        if (root != "/" && path.compare(0, root.size(), root) == 0) path = path.substr(root.size());
        Place place;
        place.top = point;
        place.folder = point + (path == "/" ? "" : path);
        place.flavour = v1 ? &V1 : &V2;
        return place;
    }
    return Place();
}

std::optional<std::uint64_t> Number(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
}

std::uint64_t StatField(const std::string& stat, const char* name) {
    const std::string key = std::string("\n") + name + " ";
    const std::string all = "\n" + stat;
    const std::size_t at = all.find(key);
    return at == std::string::npos ? 0 : std::strtoull(all.c_str() + at + key.size(), nullptr, 10);
}

// Below this a file is taken whole without asking: the answer costs a few reads of small files.
constexpr std::size_t AskFrom = std::size_t(1) << 20;

} // namespace

std::optional<std::size_t> MemoryRoomLeft() {
    static const Place place = FindPlace();
    if (!place.flavour) return std::nullopt;
    std::optional<std::uint64_t> least;
    for (std::string folder = place.folder;;) {
        const std::optional<std::uint64_t> limit =
            Number(ReadSmallFile(folder + "/" + place.flavour->limit));
        // v1 writes "no limit" as a number near 2^63.
        if (limit && *limit < (std::uint64_t(1) << 62)) {
            const std::uint64_t usage =
                Number(ReadSmallFile(folder + "/" + place.flavour->usage)).value_or(0);
            const std::string stat = ReadSmallFile(folder + "/memory.stat");
            const std::uint64_t cache =
                StatField(stat, place.flavour->active) + StatField(stat, place.flavour->inactive);
            const std::uint64_t held = usage > cache ? usage - cache : 0;
            const std::uint64_t room = *limit > held ? *limit - held : 0;
            least = least ? std::min(*least, room) : room;
        }
        if (folder.size() <= place.top.size()) break;
        folder.resize(folder.rfind('/'));
    }
    if (!least) return std::nullopt;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*least, SIZE_MAX));
}

void CheckMemoryRoom(std::size_t bytes) {
    if (bytes < AskFrom) return;
    const std::optional<std::size_t> room = MemoryRoomLeft();
    if (room && bytes > *room) throw std::bad_alloc();
}

} // namespace strovix
