// The unified diff. The edit script is found as GNU diff finds it: the common start and end are
// set aside as bytes (keeping a few lines of each), lines are compared by number (equal lines
// share one), lines that the other text does not hold (and, among them, lines it holds very
// often) change without a search, the rest goes through Myers' O(ND) search for the middle
// snake, in linear space, with a cap on its cost, and each run of changes then slides where
// diff slides it. The hunks and their headers are laid out as `diff -u` lays them out.
#include "UnifiedDiff.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace strovix::cli {
namespace {

constexpr std::size_t Context = 3;

// The lines of a text, each with its LF (the last one may have none), by where they begin: a
// text is less than 2 GiB, so four bytes a line.
class Lines {
  public:
    explicit Lines(const Text& text) : base_(text.data()) {
        for (std::size_t at = 0; at < text.size();) {
            starts_.push_back(static_cast<std::uint32_t>(at));
            const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
            at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1
                    : text.size();
        }
        starts_.push_back(static_cast<std::uint32_t>(text.size()));
    }
    std::size_t size() const { return starts_.size() - 1; }
    std::size_t Start(std::size_t i) const { return starts_[i]; }
    std::string_view operator[](std::size_t i) const {
        return {base_ + starts_[i], starts_[i + 1] - starts_[i]};
    }

  private:
    const char* base_;
    std::vector<std::uint32_t> starts_;
};

// Numbers lines so that equal lines, and only they, share a number. Open addressing over the
// lines' hashes.
class LineNumbers {
  public:
    explicit LineNumbers(std::size_t most) {
        std::size_t size = 16;
        while (size < most * 2)
            size <<= 1;
        slots_.assign(size, 0);
        mask_ = size - 1;
        // Reserved whole: growing it would hold the old array and the new at once.
        classes_.reserve(most);
    }
    std::uint32_t Number(std::string_view line) {
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>()(line));
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const std::uint32_t held = slots_[slot];
            if (held == 0) {
                classes_.push_back({line, hash});
                slots_[slot] = static_cast<std::uint32_t>(classes_.size());
                return static_cast<std::uint32_t>(classes_.size() - 1);
            }
            const Class& c = classes_[held - 1];
            if (c.hash == hash && c.line == line) return held - 1;
        }
    }
    std::size_t Count() const { return classes_.size(); }

  private:
    struct Class {
        std::string_view line;
        std::uint32_t hash;
    };
    std::vector<std::uint32_t> slots_; // a class's number + 1, or 0 for a free slot
    std::vector<Class> classes_;
    std::size_t mask_ = 0;
};

// Myers' search over two sequences of line numbers, marking the lines that change.
class EditScript {
  public:
    EditScript(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
               std::vector<char>& changedA, std::vector<char>& changedB)
        : a_(a), b_(b), changedA_(changedA), changedB_(changedB),
          diagonals_(a.size() + b.size() + 3), forward_(diagonals_), backward_(diagonals_) {
        // Past about the square root of the diagonals, the search settles for a good snake
        // rather than the best: the script stays correct, only no longer the shortest.
        tooExpensive_ = 1;
        for (std::size_t d = diagonals_; d; d >>= 2)
            tooExpensive_ <<= 1;
        tooExpensive_ = std::max<long>(4096, tooExpensive_);
    }

    void Compare(long xoff, long xlim, long yoff, long ylim, bool findMinimal) {
        for (;;) {
            while (xoff < xlim && yoff < ylim && a_[xoff] == b_[yoff]) {
                ++xoff;
                ++yoff;
            }
            while (xlim > xoff && ylim > yoff && a_[xlim - 1] == b_[ylim - 1]) {
                --xlim;
                --ylim;
            }
            if (xoff == xlim) {
                for (long y = yoff; y < ylim; ++y)
                    changedB_[y] = 1;
                return;
            }
            if (yoff == ylim) {
                for (long x = xoff; x < xlim; ++x)
                    changedA_[x] = 1;
                return;
            }
            const Split split = Middle(xoff, xlim, yoff, ylim, findMinimal);
            // The smaller half by recursion, the larger by the loop: the depth stays small.
            if (split.x - xoff + split.y - yoff < xlim - split.x + ylim - split.y) {
                Compare(xoff, split.x, yoff, split.y, split.loMinimal);
                xoff = split.x;
                yoff = split.y;
                findMinimal = split.hiMinimal;
            } else {
                Compare(split.x, xlim, split.y, ylim, split.hiMinimal);
                xlim = split.x;
                ylim = split.y;
                findMinimal = split.loMinimal;
            }
        }
    }

  private:
    struct Split {
        long x, y;
        bool loMinimal, hiMinimal;
    };

    long& Fd(long k) { return forward_[static_cast<std::size_t>(k + offset_)]; }
    long& Bd(long k) { return backward_[static_cast<std::size_t>(k + offset_)]; }

    // A point where a shortest path from (xoff, yoff) to (xlim, ylim) crosses the middle, found
    // by searching from both ends at once along the diagonals k = x - y.
    Split Middle(long xoff, long xlim, long yoff, long ylim, bool findMinimal) {
        offset_ = static_cast<long>(b_.size()) + 1;
        const long dmin = xoff - ylim, dmax = xlim - yoff;
        const long fmid = xoff - yoff, bmid = xlim - ylim;
        long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        const bool odd = (fmid - bmid) & 1;
        Fd(fmid) = xoff;
        Bd(bmid) = xlim;
        for (long c = 1;; ++c) {
            if (fmin > dmin) {
                Fd(--fmin - 1) = -1;
            } else {
                ++fmin;
            }
            if (fmax < dmax) {
                Fd(++fmax + 1) = -1;
            } else {
                --fmax;
            }
            for (long d = fmax; d >= fmin; d -= 2) {
                const long lo = Fd(d - 1), hi = Fd(d + 1);
                long x = lo >= hi ? lo + 1 : hi;
                long y = x - d;
                while (x < xlim && y < ylim && a_[x] == b_[y]) {
                    ++x;
                    ++y;
                }
                Fd(d) = x;
                if (odd && bmin <= d && d <= bmax && Bd(d) <= x) return {x, y, true, true};
            }
            if (bmin > dmin) {
                Bd(--bmin - 1) = LONG_MAX;
            } else {
                ++bmin;
            }
            if (bmax < dmax) {
                Bd(++bmax + 1) = LONG_MAX;
            } else {
                --bmax;
            }
            for (long d = bmax; d >= bmin; d -= 2) {
                const long lo = Bd(d - 1), hi = Bd(d + 1);
                long x = lo < hi ? lo : hi - 1;
                long y = x - d;
                while (x > xoff && y > yoff && a_[x - 1] == b_[y - 1]) {
                    --x;
                    --y;
                }
                Bd(d) = x;
                if (!odd && fmin <= d && d <= fmax && x <= Fd(d)) return {x, y, true, true};
            }
            if (!findMinimal && c >= tooExpensive_) {
                // The furthest reach from either end: the forward diagonal that got furthest
                // (x + y largest), or the backward one that did (x + y smallest).
                long fxyBest = -1, fxBest = 0;
                for (long d = fmax; d >= fmin; d -= 2) {
                    long x = std::min(Fd(d), xlim), y = x - d;
                    if (ylim < y) {
                        x = ylim + d;
                        y = ylim;
                    }
                    if (fxyBest < x + y) {
                        fxyBest = x + y;
                        fxBest = x;
                    }
                }
                long bxyBest = LONG_MAX, bxBest = 0;
                for (long d = bmax; d >= bmin; d -= 2) {
                    long x = std::max(xoff, Bd(d)), y = x - d;
                    if (y < yoff) {
                        x = yoff + d;
                        y = yoff;
                    }
                    if (x + y < bxyBest) {
                        bxyBest = x + y;
                        bxBest = x;
                    }
                }
                if ((xlim + ylim) - bxyBest < fxyBest - (xoff + yoff))
                    return {fxBest, fxyBest - fxBest, true, false};
                return {bxBest, bxyBest - bxBest, false, true};
            }
        }
    }

    const std::vector<std::uint32_t>& a_;
    const std::vector<std::uint32_t>& b_;
    std::vector<char>& changedA_;
    std::vector<char>& changedB_;
    std::size_t diagonals_;
    std::vector<long> forward_, backward_;
    long offset_ = 0;
    long tooExpensive_ = 4096;
};

// The lines diff compares at all: it sets aside the common start and end of the two texts,
// compared as bytes (a text without its final line break as if it had one), but keeps up to
// Context lines of each inside, and one line more at the end where the common end begins inside
// a line, so that the runs of changes have room to slide. [first, last) of each side's lines.
struct Middle {
    std::size_t firstA, lastA, firstB, lastB;
};

Middle MiddleLines(const Text& before, const Text& after, const Lines& a, const Lines& b) {
    const bool missingA = !before.empty() && before.back() != '\n';
    const bool missingB = !after.empty() && after.back() != '\n';
    const std::size_t na = before.size() + missingA, nb = after.size() + missingB;
    auto at = [](const Text& text, std::size_t i) { return i < text.size() ? text[i] : '\n'; };
    std::size_t p = 0;
    const std::size_t shorter = std::min(na, nb);
    while (p < shorter && at(before, p) == at(after, p))
        ++p;
    // A line break that one text only seems to have is not common.
    if ((na - missingA < p) != (nb - missingB < p)) --p;
    for (std::size_t left = Context; p != 0 && (at(before, p - 1) != '\n' || left-- != 0);)
        --p;
    const std::size_t prefixEnd = p;
    std::size_t suffixA = na, suffixB = nb;
    if (missingA == missingB) {
        std::size_t p0 = na, p1 = nb;
        const std::size_t stop = prefixEnd + (na < nb ? 0 : na - nb);
        while (p0 != stop) {
            --p0;
            --p1;
            if (at(before, p0) != at(after, p1)) {
                ++p0;
                ++p1;
                break;
            }
        }
        const std::size_t begun = p0;
        const bool lineStarts =
            (p0 == 0 || at(before, p0 - 1) == '\n') && (p1 == 0 || at(after, p1 - 1) == '\n');
        for (std::size_t left = Context + !lineStarts; left-- && p0 != na;)
            while (at(before, p0++) != '\n') {
            }
        suffixA = p0;
        suffixB = p1 + (p0 - begun);
    }
    // Lines by where they begin: those from prefixEnd up to the common end's start.
    auto first = [](const Lines& lines, std::size_t offset) {
        std::size_t lo = 0, hi = lines.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (lines.Start(mid) < offset) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    return {first(a, prefixEnd), first(a, suffixA), first(b, prefixEnd), first(b, suffixB)};
}

// Lines that match no line of the other side change, and so do lines that match very many
// where they stand among such lines: diff sets both aside before its search, which runs over
// the rest alone. discard[i]: 0 kept, 1 set aside.
void DiscardConfusingLines(const std::vector<std::uint32_t>& numbers,
                           const std::vector<std::size_t>& otherCounts,
                           std::vector<char>& discards) {
    const std::size_t end = numbers.size();
    discards.assign(end, 0);
    std::size_t many = 5;
    // Five times about the square root of the lines: where a line becomes doubtful.
    for (std::size_t tem = end / 64; (tem >>= 2) > 0;)
        many *= 2;
    for (std::size_t i = 0; i < end; ++i) {
        const std::size_t matches = otherCounts[numbers[i]];
        if (matches == 0) {
            discards[i] = 1;
        } else if (matches > many) {
            discards[i] = 2;
        }
    }
    // A doubtful line is set aside only inside a run of lines set aside that begins and ends
    // with sure ones, and then not where doubtful ones crowd.
    for (std::size_t i = 0; i < end; ++i) {
        if (discards[i] == 2) {
            discards[i] = 0;
        } else if (discards[i] != 0) {
            std::size_t j = i, provisional = 0;
            for (; j < end && discards[j] != 0; ++j)
                if (discards[j] == 2) ++provisional;
            while (j > i && discards[j - 1] == 2) {
                discards[--j] = 0;
                --provisional;
            }
            const std::size_t length = j - i;
            if (provisional * 4 > length) {
                while (j > i)
                    if (discards[--j] == 2) discards[j] = 0;
            } else {
                std::size_t minimum = 1;
                for (std::size_t tem = length >> 2; (tem >>= 2) > 0;)
                    minimum <<= 1;
                ++minimum;
                std::size_t consec = 0;
                for (j = 0; j < length; ++j) {
                    if (discards[i + j] != 2) {
                        consec = 0;
                    } else if (minimum == ++consec) {
                        j -= consec; // back to the subrun's start, to cancel it all
                    } else if (minimum < consec) {
                        discards[i + j] = 0;
                    }
                }
                consec = 0;
                for (j = 0; j < length; ++j) {
                    if (j >= 8 && discards[i + j] == 1) break;
                    if (discards[i + j] == 2) {
                        consec = 0;
                        discards[i + j] = 0;
                    } else if (discards[i + j] == 0) {
                        consec = 0;
                    } else {
                        ++consec;
                    }
                    if (consec == 3) break;
                }
                i += length - 1;
                consec = 0;
                for (j = 0; j < length; ++j) {
                    if (j >= 8 && discards[i - j] == 1) break;
                    if (discards[i - j] == 2) {
                        consec = 0;
                        discards[i - j] = 0;
                    } else if (discards[i - j] == 0) {
                        consec = 0;
                    } else {
                        ++consec;
                    }
                    if (consec == 3) break;
                }
            }
        }
    }
}

// Where an edit script can put a run of changes in more than one place (a line deleted from a
// run of equal lines), slides it as diff does: runs that meet through such slides merge, each
// run then goes as far down as it can, and back up to the lowest place where it faces a run of
// changes of the other side, which then make one change with it. Side 0 first, then side 1
// against side 0's runs as they now stand. changed[f] holds a zero before and after its lines.
void ShiftBoundaries(const std::vector<std::uint32_t> (&numbers)[2],
                     std::vector<char> (&changed)[2]) {
    for (int f = 0; f < 2; ++f) {
        char* const mine = changed[f].data() + 1;
        const char* const other = changed[1 - f].data() + 1;
        const std::vector<std::uint32_t>& equivs = numbers[f];
        const long end = static_cast<long>(equivs.size());
        long i = 0, j = 0;
        for (;;) {
            // The next run of changes, and where the other side stands there.
            while (i < end && !mine[i]) {
                while (other[j++]) {
                }
                ++i;
            }
            if (i == end) break;
            long start = i;
            while (mine[++i]) {
            }
            while (other[j])
                ++j;
            long runLength = 0, corresponding = 0;
            do {
                runLength = i - start;
                while (start && equivs[start - 1] == equivs[i - 1]) {
                    mine[--start] = 1;
                    mine[--i] = 0;
                    while (mine[start - 1])
                        --start;
                    while (other[--j]) {
                    }
                }
                corresponding = other[j - 1] ? i : end;
                while (i != end && equivs[start] == equivs[i]) {
                    mine[start++] = 0;
                    mine[i++] = 1;
                    while (mine[i])
                        ++i;
                    while (other[++j])
                        corresponding = i;
                }
            } while (runLength != i - start);
            while (corresponding < i) {
                mine[--start] = 1;
                mine[--i] = 0;
                while (other[--j]) {
                }
            }
        }
    }
}

// Marks in changedA and changedB the lines of a and b that the edit script deletes and adds.
void FindChanges(const Text& before, const Text& after, const Lines& a, const Lines& b,
                 std::vector<char>& changedA, std::vector<char>& changedB) {
    changedA.assign(a.size(), 0);
    changedB.assign(b.size(), 0);
    const Middle middle = MiddleLines(before, after, a, b);
    const std::size_t first[2] = {middle.firstA, middle.firstB};
    const std::size_t sizes[2] = {middle.lastA - middle.firstA, middle.lastB - middle.firstB};
    const Lines* lines[2] = {&a, &b};
    std::vector<std::uint32_t> numbers[2];
    std::size_t classes = 0;
    {
        LineNumbers numbering(sizes[0] + sizes[1]);
        for (int f = 0; f < 2; ++f) {
            numbers[f].resize(sizes[f]);
            for (std::size_t i = 0; i < sizes[f]; ++i)
                numbers[f][i] = numbering.Number((*lines[f])[first[f] + i]);
        }
        classes = numbering.Count();
    }
    std::vector<std::size_t> counts[2];
    for (int f = 0; f < 2; ++f) {
        counts[f].assign(classes, 0);
        for (const std::uint32_t n : numbers[f])
            ++counts[f][n];
    }
    std::vector<char> changed[2];
    std::vector<std::uint32_t> kept[2];
    std::vector<std::size_t> place[2];
    for (int f = 0; f < 2; ++f) {
        std::vector<char> discards;
        DiscardConfusingLines(numbers[f], counts[1 - f], discards);
        changed[f].assign(sizes[f] + 2, 0);
        for (std::size_t i = 0; i < sizes[f]; ++i) {
            if (discards[i]) {
                changed[f][i + 1] = 1;
            } else {
                kept[f].push_back(numbers[f][i]);
                place[f].push_back(i);
            }
        }
    }
    std::vector<char> keptChanged[2] = {std::vector<char>(kept[0].size()),
                                        std::vector<char>(kept[1].size())};
    if (!kept[0].empty() || !kept[1].empty()) {
        EditScript script(kept[0], kept[1], keptChanged[0], keptChanged[1]);
        script.Compare(0, static_cast<long>(kept[0].size()), 0, static_cast<long>(kept[1].size()),
                       false);
    }
    for (int f = 0; f < 2; ++f)
        for (std::size_t i = 0; i < kept[f].size(); ++i)
            if (keptChanged[f][i]) changed[f][place[f][i] + 1] = 1;
    ShiftBoundaries(numbers, changed);
    for (std::size_t i = 0; i < sizes[0]; ++i)
        changedA[first[0] + i] = changed[0][i + 1];
    for (std::size_t i = 0; i < sizes[1]; ++i)
        changedB[first[1] + i] = changed[1][i + 1];
}

// A name as GNU diff 3.8 writes it in a header: as it is, or in double quotes with C escapes
// where it holds a blank, a control byte, a byte of 128 or more, '"' or '\'.
Text QuotedName(const Text& name) {
    const bool plain = std::none_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= ' ' || c >= 0x80 || c == '"' || c == '\\';
    });
    if (plain) return name;
    Text out = "\"";
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        static const char escapes[] = "\a\b\t\n\v\f\r";
        static const char letters[] = "abtnvfr";
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (const char* e = c ? std::strchr(escapes, ch) : nullptr) {
            out += '\\';
            out += letters[e - escapes];
        } else if (c < ' ' || c >= 0x80) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

Text Header(const char* mark, const DiffSide& side) {
    tm local{};
    ::localtime_r(&side.time.tv_sec, &local);
    char date[64], zone[16], nanos[16];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    std::snprintf(nanos, sizeof nanos, ".%09ld", static_cast<long>(side.time.tv_nsec));
    return Text(mark) + " " + QuotedName(side.name) + "\t" + date + nanos + " " + zone + "\n";
}

// "first,count", "first" alone for one line, and "line before,0" for none, as diff numbers
// ranges.
std::string Range(std::size_t first, std::size_t count) {
    if (count == 0) return std::to_string(first - 1) + ",0";
    if (count == 1) return std::to_string(first);
    return std::to_string(first) + "," + std::to_string(count);
}

void AddLine(Text& out, char mark, std::string_view line) {
    out += mark;
    out += line;
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

} // namespace

void WriteUnifiedDiff(const Text& before, const Text& after, const DiffSide& from,
                      const DiffSide& to, const DiffSink& write) {
    if (before == after) return;
    const Lines a(before), b(after);
    std::vector<char> changedA, changedB;
    FindChanges(before, after, a, b, changedA, changedB);

    // Handed on in blocks, so that a large diff is never held whole.
    constexpr std::size_t Block = std::size_t(64) << 10;
    Text out = Header("---", from) + Header("+++", to);
    out.reserve(Block + 4096);
    auto line = [&](char mark, std::string_view text) {
        AddLine(out, mark, text);
        if (out.size() >= Block) {
            write(out);
            out.clear();
        }
    };
    const std::size_t na = a.size(), nb = b.size();
    // The next change at or after (i, j), on both sides: lines before it are common, and as
    // many on each side.
    auto nextChange = [&](std::size_t i, std::size_t j) {
        while (i < na && j < nb && !changedA[i] && !changedB[j]) {
            ++i;
            ++j;
        }
        return std::pair{i, j};
    };
    std::size_t i = 0, j = 0; // the lines (from 0) that the output has reached
    for (;;) {
        auto [ci, cj] = nextChange(i, j);
        if (ci == na && cj == nb) break;
        // The hunk opens up to Context common lines before its first change.
        const std::size_t lead = std::min({Context, ci - i});
        const std::size_t startA = ci - lead, startB = cj - lead;
        // It runs on while the common lines between two changes are at most twice the context.
        std::size_t ei = ci, ej = cj;
        for (;;) {
            while (ei < na && changedA[ei])
                ++ei;
            while (ej < nb && changedB[ej])
                ++ej;
            const auto [ni, nj] = nextChange(ei, ej);
            if ((ni < na || nj < nb) && ni - ei <= 2 * Context) {
                ei = ni;
                ej = nj;
                continue;
            }
            const std::size_t trail = std::min(Context, ni - ei);
            ei += trail;
            ej += trail;
            break;
        }
        out += "@@ -" + Range(startA + 1, ei - startA) + " +" + Range(startB + 1, ej - startB) +
               " @@\n";
        // Within the hunk: common lines, and each change with its deletions before its additions.
        std::size_t x = startA, y = startB;
        while (x < ei || y < ej) {
            if (x < ei && y < ej && !changedA[x] && !changedB[y]) {
                line(' ', a[x]);
                ++x;
                ++y;
                continue;
            }
            while (x < ei && changedA[x])
                line('-', a[x++]);
            while (y < ej && changedB[y])
                line('+', b[y++]);
        }
        i = ei;
        j = ej;
    }
    write(out);
}

Text UnifiedDiff(const Text& before, const Text& after, const DiffSide& from, const DiffSide& to) {
    Text out;
    WriteUnifiedDiff(before, after, from, to, [&out](std::string_view piece) { out += piece; });
    return out;
}

} // namespace strovix::cli
