// Shared checks of the reliability suites: a snapshot of a folder tree, and reading a content
// run's `Log` back into its parts.
#pragma once

#include <sys/xattr.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileError.h"
#include "Support.h"

namespace strovix::test {

// Every entry under root, by its path relative to root: a file's permission bits and bytes, a
// link's target, or "<dir>". Comparing two snapshots shows a lost byte and a stray file alike.
using Snapshot = std::map<std::string, std::string>;

// A file's extended attributes as one text, names sorted: "name=value;..." (links not followed).
inline std::string AttributesOf(const std::string& path) {
    std::string names(65536, '\0');
    const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
    if (n <= 0) return "";
    names.resize(static_cast<std::size_t>(n));
    std::vector<std::string> sorted;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1)
        sorted.emplace_back(names.c_str() + at);
    std::sort(sorted.begin(), sorted.end());
    std::string all;
    for (const auto& name : sorted) {
        std::string value(65536, '\0');
        const ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(v < 0 ? 0 : static_cast<std::size_t>(v));
        all += name + "=" + value + ";";
    }
    return all;
}

// Gives the file a POSIX ACL in the kernel's own form: the owner and one more user read and
// write, the group and the others nothing. False where the file system has no ACLs.
inline bool PutAcl(const std::string& path, std::uint32_t user) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    struct {
        std::uint32_t version = 2;
        Entry entries[5];
    } acl{2, {{0x01, 6, ~0u}, {0x02, 6, user}, {0x04, 0, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}}};
    return ::setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

inline Snapshot TakeSnapshot(const std::string& root) {
    namespace fs = std::filesystem;
    Snapshot snap;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            snap[rel] = "<link " + fs::read_symlink(it->path()).string() + ">";
        } else if (it->is_directory()) {
            snap[rel] = "<dir>";
        } else {
            // The permission bits and attributes belong to what must survive a replacement.
            const auto perms = static_cast<unsigned>(it->status().permissions()) & 07777u;
            snap[rel] = std::to_string(perms) + "[" + AttributesOf(it->path().string()) +
                        "]:" + GetFile(it->path().string());
        }
    }
    return snap;
}

// A line of `Log` that reports a failure of the file at path: `Cannot <verb> "<path>": <reason>`.
// Gives the reason, or nothing when the line is no such report.
inline bool IsFailureLine(const Text& line, const Text& path, Text* reason = nullptr) {
    for (const char* verb : {"read", "write"}) {
        Text head = Text("Cannot ") + verb + " \"" + path + "\": ";
        if (line.size() > head.size() && line.compare(0, head.size(), head) == 0) {
            if (reason) *reason = line.substr(head.size());
            return true;
        }
    }
    return false;
}

// The parts of a content run's `Log`: the opening lines, the body (one line per changed or
// failed file), the count, and what follows it (the report of a failed append).
struct ContentLog {
    bool wellFormed = false;
    std::vector<Text> head, body, tail;
    Text count;
};

inline ContentLog SplitContentLog(const std::vector<Text>& log) {
    ContentLog parts;
    const Text total = SystemText("Всего файлов:");
    std::size_t end = 0;
    while (end < log.size() && log[end] != total)
        ++end;
    if (log.size() < 3 || end + 1 >= log.size() || end < 3) return parts;
    parts.head.assign(log.begin(), log.begin() + 3);
    parts.body.assign(log.begin() + 3, log.begin() + static_cast<std::ptrdiff_t>(end));
    parts.count = log[end + 1];
    parts.tail.assign(log.begin() + static_cast<std::ptrdiff_t>(end) + 2, log.end());
    parts.wellFormed = true;
    return parts;
}

// The block a content run appends to "Result.txt", rebuilt from its `Log`.
inline Text ResultBlock(const ContentLog& parts) {
    Text report = "\r\n-------------\r\n" + parts.head[1] + "\r\n";
    for (const auto& line : parts.body)
        report += "\r\n" + line;
    return "\r\n" + report;
}

// Failures recorded in the current test so far, so a loop can tell which cases passed.
inline int FailuresSoFar() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

} // namespace strovix::test
