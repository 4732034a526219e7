// One ignore file's rules, as git reads and matches them.
#include "IgnoreRules.h"

namespace strovix {
namespace {

bool Special(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

std::size_t LiteralLength(std::string_view pattern) {
    std::size_t n = 0;
    while (n < pattern.size() && !Special(pattern[n]))
        ++n;
    return n;
}

// git's character classes are ASCII's, whatever the locale.
bool InClass(std::string_view name, unsigned char c, bool& known) {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9', alpha = upper || lower;
    const bool graph = c > ' ' && c < 127;
    known = true;
    if (name == "alnum") return alpha || digit;
    if (name == "alpha") return alpha;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return c < ' ' || c == 127;
    if (name == "digit") return digit;
    if (name == "graph") return graph;
    if (name == "lower") return lower;
    if (name == "print") return graph || c == ' ';
    if (name == "punct") return graph && !alpha && !digit;
    if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
    if (name == "upper") return upper;
    if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    known = false;
    return false;
}

// Match: the rest matched. NoMatch: not here, a star before may try further. Abort: the text
// ran out (or the pattern is malformed), so no star before can help. AbortToDoubleStar: a
// single star met a `/`; only a `**` before may go on past it.
enum class Wm { Match, NoMatch, Abort, AbortToDoubleStar };

struct Wild {
    std::string_view p, t;

    // The bracket expression opening at p[i], against c: 1 where it holds c, 0 where not, -1
    // where it is malformed (no closing `]`, an unknown class). Leaves i on the closing `]`.
    int Bracket(std::size_t& i, unsigned char c) const {
        const std::size_t n = p.size();
        bool negated = false, matched = false;
        if (++i < n && (p[i] == '!' || p[i] == '^')) {
            negated = true;
            ++i;
        }
        int previous = 0; // the last single character, a range's low end; 0 after a range
        for (bool first = true;; first = false, ++i) {
            if (i >= n) return -1;
            unsigned char pc = static_cast<unsigned char>(p[i]);
            if (pc == ']' && !first) break;
            if (pc == '\\') {
                if (++i >= n) return -1;
                pc = static_cast<unsigned char>(p[i]);
                matched = matched || c == pc;
            } else if (pc == '-' && previous && i + 1 < n && p[i + 1] != ']') {
                unsigned char high = static_cast<unsigned char>(p[++i]);
                if (high == '\\') {
                    if (++i >= n) return -1;
                    high = static_cast<unsigned char>(p[i]);
                }
                matched = matched || (c >= previous && c <= high);
                pc = 0;
            } else if (pc == '[' && i + 1 < n && p[i + 1] == ':') {
                const std::size_t close = p.find(']', i + 2);
                if (close == std::string_view::npos) return -1;
                if (close < i + 3 || p[close - 1] != ':') {
                    matched = matched || c == '['; // not a class: a plain `[`
                } else {
                    bool known = false;
                    matched = InClass(p.substr(i + 2, close - i - 3), c, known) || matched;
                    if (!known) return -1;
                    i = close;
                    pc = 0;
                }
            } else {
                matched = matched || c == pc;
            }
            previous = pc;
        }
        return matched != negated ? 1 : 0;
    }

    Wm At(std::size_t pi, std::size_t ti) const {
        for (; pi < p.size(); ++pi, ++ti) {
            if (p[pi] == '*') return Star(pi, ti);
            if (ti == t.size()) return Wm::Abort;
            const unsigned char tc = static_cast<unsigned char>(t[ti]);
            switch (p[pi]) {
            case '\\':
                if (++pi == p.size() || static_cast<unsigned char>(p[pi]) != tc) return Wm::NoMatch;
                break;
            case '?':
                if (tc == '/') return Wm::NoMatch;
                break;
            case '[': {
                const int held = Bracket(pi, tc);
                if (held < 0) return Wm::Abort;
                if (held == 0 || tc == '/') return Wm::NoMatch;
                break;
            }
            default:
                if (static_cast<unsigned char>(p[pi]) != tc) return Wm::NoMatch;
            }
        }
        return ti == t.size() ? Wm::Match : Wm::NoMatch;
    }

    Wm Star(std::size_t pi, std::size_t ti) const {
        const std::size_t first = pi;
        while (pi < p.size() && p[pi] == '*')
            ++pi;
        bool across = false; // a `**` standing for whole folders
        if (pi - first >= 2) {
            const bool opens = first == 0 || p[first - 1] == '/';
            const bool closes = pi == p.size() || p[pi] == '/' ||
                                (p[pi] == '\\' && pi + 1 < p.size() && p[pi + 1] == '/');
            if (opens && closes) {
                across = true;
                if (pi < p.size() && p[pi] == '/' && At(pi + 1, ti) == Wm::Match) return Wm::Match;
            }
        }
        if (pi == p.size())
            return across || t.find('/', ti) == std::string_view::npos ? Wm::Match : Wm::NoMatch;
        if (!across && p[pi] == '/') {
            const std::size_t slash = t.find('/', ti);
            return slash == std::string_view::npos ? Wm::NoMatch : At(pi, slash);
        }
        while (ti < t.size()) {
            // The text up to the next literal of the pattern is the star's.
            if (!Special(p[pi])) {
                while (ti < t.size() && t[ti] != p[pi] && (across || t[ti] != '/'))
                    ++ti;
                if (ti == t.size() || t[ti] != p[pi]) return Wm::NoMatch;
            }
            const Wm rest = At(pi, ti);
            if (rest != Wm::NoMatch) {
                if (!across || rest != Wm::AbortToDoubleStar) return rest;
            } else if (!across && t[ti] == '/') {
                return Wm::AbortToDoubleStar;
            }
            ++ti;
        }
        return Wm::Abort;
    }
};

// The longest run of bytes the pattern takes as they are, before any bracket expression (whose
// end only the matcher finds for sure): every text it matches holds that run.
Text NeededRun(std::string_view pattern) {
    Text run, longest;
    for (std::size_t i = 0; i < pattern.size() && pattern[i] != '['; ++i) {
        if (pattern[i] == '*' || pattern[i] == '?') {
            if (run.size() > longest.size()) longest = run;
            run.clear();
            // The `/` of a `**/` may stand for no folder at all.
            if (pattern[i] == '*' && i + 2 < pattern.size() && pattern[i + 1] == '*' &&
                pattern[i + 2] == '/')
                i += 2;
            continue;
        }
        if (pattern[i] == '\\' && ++i == pattern.size()) break;
        run += pattern[i];
    }
    return run.size() > longest.size() ? run : longest;
}

} // namespace

bool WildMatch(std::string_view pattern, std::string_view text) {
    return Wild{pattern, text}.At(0, 0) == Wm::Match;
}

IgnoreRules IgnoreRules::Parse(std::string_view text) {
    IgnoreRules rules;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = line.substr(0, line.find('\0'));
        if (line.empty() || line[0] == '#') continue;
        // Trailing blanks go, unless the first of them is quoted by a backslash.
        std::size_t keep = line.size(), blanks = std::string_view::npos;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == ' ') {
                if (blanks == std::string_view::npos) blanks = i;
            } else if (line[i] == '\\' && ++i == line.size()) {
                blanks = std::string_view::npos;
                break;
            } else {
                blanks = std::string_view::npos;
            }
        }
        if (blanks != std::string_view::npos) keep = blanks;
        line = line.substr(0, keep);

        Rule rule{};
        if (!line.empty() && line[0] == '!') {
            rule.negated = true;
            line.remove_prefix(1);
        }
        if (!line.empty() && line.back() == '/') {
            rule.foldersOnly = true;
            line.remove_suffix(1);
        }
        rule.whole = line.find('/') != std::string_view::npos;
        if (rule.whole && line[0] == '/') line.remove_prefix(1);
        rule.pattern = Text(line);
        rule.literal = LiteralLength(line);
        if (rule.literal == line.size())
            rule.kind = Kind::Literal;
        else if (!rule.whole && line[0] == '*' && LiteralLength(line.substr(1)) == line.size() - 1)
            rule.kind = Kind::Suffix;
        else
            rule.kind = Kind::Glob;
        if (rule.kind == Kind::Glob) rule.needed = NeededRun(line);
        // A plain last byte (not `]`, which may close a bracket) ends every match, quoted or not.
        rule.last = !line.empty() && !Special(line.back()) && line.back() != ']' ? line.back() : 0;
        rules.rules_.push_back(std::move(rule));
    }
    return rules;
}

IgnoreVerdict IgnoreRules::Match(std::string_view path, std::string_view name,
                                 EntryType type) const {
    // The path ends with the name, so one byte turns most rules away.
    const char last = name.empty() ? 0 : name.back();
    for (auto r = rules_.rbegin(); r != rules_.rend(); ++r) {
        if ((r->last && r->last != last) || (r->foldersOnly && type != EntryType::Folder)) continue;
        const std::string_view pattern = r->pattern;
        bool hit;
        if (!r->whole) {
            if (r->kind == Kind::Literal)
                hit = name == pattern;
            else if (r->kind == Kind::Suffix)
                hit = name.size() >= pattern.size() - 1 &&
                      name.substr(name.size() - (pattern.size() - 1)) == pattern.substr(1);
            else
                hit = name.substr(0, r->literal) == pattern.substr(0, r->literal) &&
                      name.find(r->needed) != std::string_view::npos && WildMatch(pattern, name);
        } else {
            // The literal start compared first; the rest alone is given to the glob, where a
            // `**` that opens it counts as whole, as git has it.
            hit = path.substr(0, r->literal) == pattern.substr(0, r->literal) &&
                  path.find(r->needed) != std::string_view::npos &&
                  (r->kind == Kind::Literal
                       ? path.size() == pattern.size()
                       : WildMatch(pattern.substr(r->literal), path.substr(r->literal)));
        }
        if (hit) return r->negated ? IgnoreVerdict::Kept : IgnoreVerdict::Ignored;
    }
    return IgnoreVerdict::None;
}

} // namespace strovix
