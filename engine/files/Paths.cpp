// List entries as paths; the current directory and absolute paths.
#include "Paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "FileError.h"

namespace strovix {

bool IsFullPathEntry(const Text& entry) {
    return !entry.empty() && entry[0] == '/';
}

Text JoinPath(const Text& directory, const Text& name) {
    return directory + "/" + name;
}

// The folder part keeps its trailing slash, so folder and name put together give the path again.
// With no directory, "a/b.txt" splits into "a/" and "b.txt", and an entry without a slash gets an
// empty folder.
EntryPlace PlaceOfEntry(const Text& directory, const Text& entry) {
    if (directory.empty()) {
        const std::size_t slash = entry.rfind('/');
        if (slash == Text::npos) return EntryPlace{Text(), entry};
        return EntryPlace{entry.substr(0, slash + 1), entry.substr(slash + 1)};
    }
    // A relative entry stays whole, inner slashes included: "sub/x" under "/d" gives "/d/" and
    // "sub/x".
    if (!IsFullPathEntry(entry)) return EntryPlace{JoinPath(directory, Text()), entry};
    const std::size_t slash = entry.rfind('/');
    return EntryPlace{entry.substr(0, slash + 1), entry.substr(slash + 1)};
}

Text EntryPath(const Text& directory, const Text& entry) {
    return IsFullPathEntry(entry) || directory.empty() ? entry : JoinPath(directory, entry);
}

Text EntryPath(const Text& directory, const Text& entry, FullPathSeparators separators) {
    if (directory.empty()) return entry;
    if (!IsFullPathEntry(entry)) return JoinPath(directory, entry);
    const std::string_view from = separators == FullPathSeparators::Doubled ? "/" : "//";
    const std::string_view to = separators == FullPathSeparators::Doubled ? "//" : "/";
    // Nothing from the first zero byte on is touched, as in every replacement of the run.
    const std::size_t end = std::min(entry.find('\0'), entry.size());
    Text path;
    std::size_t pos = 0;
    // The search resumes behind each match and never rereads what it wrote, so collapsing "///"
    // leaves "//".
    for (std::size_t q = entry.find(from); q != Text::npos && q + from.size() <= end;
         q = entry.find(from, pos)) {
        path.append(entry, pos, q - pos);
        path.append(to);
        pos = q + from.size();
    }
    path.append(entry, pos, Text::npos);
    return path;
}

Text CurrentDirectory() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return Text(buf.c_str());
        // ERANGE only means the buffer was too small, so it is doubled and the call repeated.
        if (errno != ERANGE) RaiseFileError("open the current folder", "", errno);
        buf.resize(buf.size() * 2);
    }
}

// Works on the text alone: ".." after a symbolic link drops the link's name, without visiting its
// target's parent. "/a/./b//../c" becomes "/a/c", and an empty path gives the current directory.
Text AbsolutePath(const Text& path) {
    Text full = !path.empty() && path[0] == '/' ? path : CurrentDirectory() + "/" + path;
    std::vector<Text> parts;
    std::size_t i = 0;
    while (i <= full.size()) {
        std::size_t slash = full.find('/', i);
        if (slash == Text::npos) slash = full.size();
        Text part = full.substr(i, slash - i);
        if (part == "..") {
            // At the root ".." has nothing to drop, so "/../x" is "/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = slash + 1;
    }
    Text out;
    for (const Text& p : parts)
        out += "/" + p;
    return out.empty() ? Text("/") : out;
}

} // namespace strovix
