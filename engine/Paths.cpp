// List entries as paths.
#include "Paths.h"

#include <algorithm>
#include <string_view>

namespace strovix {

bool IsFullPathEntry(const Text& entry) {
    return !entry.empty() && entry[0] == '/';
}

Text JoinPath(const Text& directory, const Text& name) {
    return directory + "/" + name;
}

// The folder part keeps its closing slash, so "/b" gives "/" and "b", and "/a/b" gives "/a/" and
// "b". An entry that is not a full path stays whole as the name, even with slashes in it.
EntryPlace PlaceOfEntry(const Text& directory, const Text& entry) {
    if (!IsFullPathEntry(entry)) return EntryPlace{JoinPath(directory, Text()), entry};
    const std::size_t slash = entry.rfind('/');
    return EntryPlace{entry.substr(0, slash + 1), entry.substr(slash + 1)};
}

Text EntryPath(const Text& directory, const Text& entry) {
    return IsFullPathEntry(entry) ? entry : JoinPath(directory, entry);
}

Text EntryPath(const Text& directory, const Text& entry, FullPathSeparators separators) {
    if (!IsFullPathEntry(entry)) return JoinPath(directory, entry);
    const std::string_view from = separators == FullPathSeparators::Doubled ? "/" : "//";
    const std::string_view to = separators == FullPathSeparators::Doubled ? "//" : "/";
    // Nothing from the first zero byte on is touched, as in every replacement of the run.
    const std::size_t end = std::min(entry.find('\0'), entry.size());
    Text path;
    std::size_t pos = 0;
    // One pass from left to right that never looks again at what it wrote: doubling turns "/a/b"
    // into "//a//b", and the other way "///" becomes "//". A match must end at or before the zero
    // byte.
    for (std::size_t q = entry.find(from); q != Text::npos && q + from.size() <= end;
         q = entry.find(from, pos)) {
        path.append(entry, pos, q - pos);
        path.append(to);
        pos = q + from.size();
    }
    // Copies the rest, zero byte included, or the whole entry where nothing matched.
    path.append(entry, pos, Text::npos);
    return path;
}

} // namespace strovix
