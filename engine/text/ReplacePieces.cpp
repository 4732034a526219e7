// Replace-all piece by piece: each piece is searched as a whole text is, and only the places
// that the bytes still to come cannot change are decided.
#include "ReplacePieces.h"

#include <algorithm>
#include <cstring>

#include "CodePage.h"
#include "Searcher.h"

namespace strovix {

namespace {

// Reads up to a piece more onto the buffer's end; the bytes read. `end` is set at the text's end.
std::size_t AddPiece(const std::function<std::size_t(char*, std::size_t)>& read, Text& buffer,
                     std::size_t piece, bool& end) {
    const std::size_t kept = buffer.size();
    buffer.resize(kept + piece);
    std::size_t got = 0;
    while (got < piece) {
        const std::size_t n = read(buffer.data() + kept + got, piece - got);
        if (n == 0) {
            end = true;
            break;
        }
        got += n;
    }
    buffer.resize(kept + got);
    return got;
}

} // namespace

bool CanReplaceInPieces() {
    return CodePageIsUtf8() || CodePageIsSingleByte();
}

void ReplaceAllPieces(const std::function<std::size_t(char*, std::size_t)>& read,
                      const Text& pattern, const Text& replacement, MatchCase mc, ReplaceSink& sink,
                      std::size_t piece) {
    const std::string_view part = SearchedPart(pattern);
    const bool fold = mc == MatchCase::Ignore;
    const Text searched = fold ? UpperCasedPattern(pattern) : Text(part);
    const std::size_t m = part.size();
    // Whether an occurrence begins at q depends on the three bytes before q (is q inside a
    // character?) and on the m + 3 bytes from q on (the characters that the pattern covers).
    const std::size_t ahead = m + 3;
    constexpr std::size_t Behind = 3;
    Text buffer;
    std::size_t pos = 0; // where the search goes on in the buffer
    bool searching = m != 0;
    bool end = false;
    while (!end) {
        AddPiece(read, buffer, piece, end);
        const std::size_t len = buffer.size();
        const std::string_view view(buffer);
        if (!searching) {
            sink.Keep(view.substr(pos));
            buffer.clear();
            pos = 0;
            continue;
        }
        // Past the text's first zero byte nothing is searched; up to it every place is decided.
        const bool last = end || std::memchr(buffer.data() + pos, 0, len - pos) != nullptr;
        Searcher searcher(buffer, searched, fold);
        while (pos < len) {
            std::size_t q = searcher.Find(pos);
            if (q == NotFound || (!last && q + ahead > len)) break;
            sink.Keep(view.substr(pos, q - pos));
            sink.Replace(view.substr(q, m), replacement);
            pos = q + m;
        }
        if (last) {
            sink.Keep(view.substr(std::min(pos, len)));
            searching = false;
            buffer.clear();
            pos = 0;
            continue;
        }
        // No occurrence begins before `next`: pass those bytes on, keep the rest for later.
        const std::size_t next = len >= ahead ? std::max(pos, len - ahead + 1) : pos;
        sink.Keep(view.substr(pos, next - pos));
        const std::size_t from = next >= Behind ? next - Behind : 0;
        buffer.erase(0, from);
        pos = next - from;
    }
}

bool ContainsInPieces(const std::function<std::size_t(char*, std::size_t)>& read, const Text& copy,
                      MatchCase mc, Text& buffer, std::size_t piece) {
    const std::size_t m = copy.size();
    if (m == 0) return false;
    // As for ReplaceAllPieces: an occurrence at q is decided by the three bytes before it and
    // the m + 3 from it on.
    const std::size_t ahead = m + 3;
    constexpr std::size_t Behind = 3;
    buffer.clear();
    std::size_t pos = 0;
    for (bool end = false; !end;) {
        const std::size_t kept = buffer.size();
        const std::size_t got = AddPiece(read, buffer, piece, end);
        const std::size_t len = buffer.size();
        // Past the text's first zero byte nothing is searched: this piece is the last.
        const bool last = end || std::memchr(buffer.data() + kept, 0, got) != nullptr;
        Searcher searcher(buffer, copy, mc == MatchCase::Ignore);
        const std::size_t q = searcher.Find(pos);
        if (q != NotFound && (last || q + ahead <= len)) return true;
        if (last) return false;
        const std::size_t next = len >= ahead ? std::max(pos, len - ahead + 1) : pos;
        const std::size_t from = next >= Behind ? next - Behind : 0;
        buffer.erase(0, from);
        pos = next - from;
    }
    return false;
}

} // namespace strovix
