// The unified diff. The edit script is found as GNU diff finds it: lines are compared by number
// (equal lines share one), the common start and end are set aside, lines that the other text
// does not hold at all are changed without a search, and the rest goes through Myers' O(ND)
// search for the middle snake, in linear space, with a cap on its cost. The hunks and their
// headers are laid out as `diff -u` lays them out.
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
    std::string_view operator[](std::size_t i) const {
        return {base_ + starts_[i], starts_[i + 1] - starts_[i]};
    }

  private:
    const char* base_;
    std::vector<std::uint32_t> starts_;
};

// Numbers lines so that equal lines, and only they, share a number; remembers on which side
// (1 old, 2 new) each number occurs. Open addressing over the lines' hashes.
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
    std::uint32_t Number(std::string_view line, std::uint8_t side) {
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>()(line));
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const std::uint32_t held = slots_[slot];
            if (held == 0) {
                classes_.push_back({line, hash, side});
                slots_[slot] = static_cast<std::uint32_t>(classes_.size());
                return static_cast<std::uint32_t>(classes_.size() - 1);
            }
            Class& c = classes_[held - 1];
            if (c.hash == hash && c.line == line) {
                c.sides |= side;
                return held - 1;
            }
        }
    }
    bool OnBothSides(std::uint32_t number) const { return classes_[number].sides == 3; }

  private:
    struct Class {
        std::string_view line;
        std::uint32_t hash;
        std::uint8_t sides;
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

// Marks in changedA and changedB the lines of a and b that the edit script deletes and adds.
void FindChanges(const Lines& a, const Lines& b, std::vector<char>& changedA,
                 std::vector<char>& changedB) {
    changedA.assign(a.size(), 0);
    changedB.assign(b.size(), 0);
    std::size_t start = 0, endA = a.size(), endB = b.size();
    while (start < endA && start < endB && a[start] == b[start])
        ++start;
    while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) {
        --endA;
        --endB;
    }
    std::vector<std::uint32_t> numberA(endA - start), numberB(endB - start);
    std::vector<std::uint32_t> keptA, keptB;
    std::vector<std::size_t> placeA, placeB;
    {
        LineNumbers numbers(numberA.size() + numberB.size());
        for (std::size_t i = start; i < endA; ++i)
            numberA[i - start] = numbers.Number(a[i], 1);
        for (std::size_t i = start; i < endB; ++i)
            numberB[i - start] = numbers.Number(b[i], 2);
        // A line that the other side lacks is in no common subsequence: it changes, and the
        // search runs over the others alone.
        auto keep = [&](const std::vector<std::uint32_t>& numbered,
                        std::vector<std::uint32_t>& kept, std::vector<std::size_t>& place,
                        std::vector<char>& changed) {
            for (std::size_t i = 0; i < numbered.size(); ++i) {
                if (numbers.OnBothSides(numbered[i])) {
                    kept.push_back(numbered[i]);
                    place.push_back(start + i);
                } else {
                    changed[start + i] = 1;
                }
            }
        };
        keep(numberA, keptA, placeA, changedA);
        keep(numberB, keptB, placeB, changedB);
    }
    numberA = {};
    numberB = {};
    std::vector<char> keptChangedA(keptA.size()), keptChangedB(keptB.size());
    if (!keptA.empty() || !keptB.empty()) {
        EditScript script(keptA, keptB, keptChangedA, keptChangedB);
        script.Compare(0, static_cast<long>(keptA.size()), 0, static_cast<long>(keptB.size()),
                       false);
    }
    for (std::size_t i = 0; i < keptA.size(); ++i)
        if (keptChangedA[i]) changedA[placeA[i]] = 1;
    for (std::size_t i = 0; i < keptB.size(); ++i)
        if (keptChangedB[i]) changedB[placeB[i]] = 1;
}

// Where an edit script can put a run of changes in more than one place (a line deleted from a
// run of equal lines), slides it as diff does: runs of one side that meet through such slides
// are merged, and each run then goes as far down as it can, or, where one of its places faces a
// run of changes of the other side (the two then make one change), to the lowest such place.
// Side a first, against b's runs; then b against a's runs as they now stand.
void SlideChanges(const Lines& lines, std::vector<char>& changed,
                  const std::vector<char>& otherChanged) {
    // facing[u]: the other side has changes just before its u-th unchanged line (from 0; the
    // last entry is its end).
    std::vector<char> facing(1, 0);
    for (const char c : otherChanged) {
        if (c) {
            facing.back() = 1;
        } else {
            facing.push_back(0);
        }
    }
    const std::size_t n = lines.size();
    std::size_t changedBefore = 0; // changed lines before the run at hand
    for (std::size_t s = 0; s < n;) {
        if (!changed[s]) {
            ++s;
            continue;
        }
        std::size_t e = s;
        while (e < n && changed[e])
            ++e;
        std::size_t length = 0;
        do {
            length = e - s;
            while (s > 0 && lines[s - 1] == lines[e - 1]) {
                changed[--s] = 1;
                changed[--e] = 0;
                while (s > 0 && changed[s - 1]) {
                    --s;
                    --changedBefore;
                }
            }
            while (e < n && lines[s] == lines[e]) {
                changed[s++] = 0;
                changed[e++] = 1;
                while (e < n && changed[e])
                    ++e;
            }
        } while (length != e - s);
        // The run now sits as low as it goes; the places above it that it can take, lowest first.
        std::size_t best = s;
        bool found = false;
        for (std::size_t top = s;; --top) {
            const std::size_t unchanged = top - changedBefore;
            if (unchanged < facing.size() && facing[unchanged]) {
                best = top;
                found = true;
                break;
            }
            if (top == 0 || lines[top - 1] != lines[top - 1 + length]) break;
        }
        if (found)
            for (; s > best; --s, --e) {
                changed[s - 1] = 1;
                changed[e - 1] = 0;
            }
        changedBefore += e - s;
        s = e;
    }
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
    FindChanges(a, b, changedA, changedB);
    SlideChanges(a, changedA, changedB);
    SlideChanges(b, changedB, changedA);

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
