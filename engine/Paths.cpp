// List entries as paths.
#include "Paths.h"

namespace strovix {

bool IsFullPathEntry(const Text& entry) {
    return !entry.empty() && entry[0] == '/';
}

Text JoinPath(const Text& directory, const Text& name) {
    return directory + "/" + name;
}

EntryPlace PlaceOfEntry(const Text& directory, const Text& entry) {
    if (!IsFullPathEntry(entry)) return EntryPlace{JoinPath(directory, Text()), entry};
    const std::size_t slash = entry.rfind('/');
    return EntryPlace{entry.substr(0, slash + 1), entry.substr(slash + 1)};
}

Text EntryPath(const Text& directory, const Text& entry) {
    return IsFullPathEntry(entry) ? entry : JoinPath(directory, entry);
}

Text EntryPath(const Text& directory, const Text& entry, const Pair& separators) {
    // "/" has no case and is never part of another character, so the choice is no matter here.
    return IsFullPathEntry(entry) ? ReplacePair(entry, separators, MatchCase::Respect)
                                  : JoinPath(directory, entry);
}

} // namespace strovix
