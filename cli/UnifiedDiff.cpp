// The unified diff: dtl finds the shortest edit script over the lines; the hunks and their
// headers are laid out as GNU diff lays them out (dtl's own printer numbers empty ranges
// differently and never marks a missing final line break).
#include "UnifiedDiff.h"

#include <algorithm>
#include <string>
#include <vector>

#include <dtl/dtl.hpp>

namespace strovix::cli {
namespace {

constexpr std::size_t Context = 3;

// The lines of a text, each with its LF; the last one may have none.
std::vector<std::string> SplitLines(const Text& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t end = lf == Text::npos ? text.size() : lf + 1;
        lines.emplace_back(text, at, end - at);
        at = end;
    }
    return lines;
}

Text Header(const char* mark, const DiffSide& side) {
    tm local{};
    ::localtime_r(&side.time.tv_sec, &local);
    char date[64], zone[16], nanos[16];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    std::snprintf(nanos, sizeof nanos, ".%09ld", static_cast<long>(side.time.tv_nsec));
    return Text(mark) + " " + side.name + "\t" + date + nanos + " " + zone + "\n";
}

// "first,count", "first" alone for one line, and "line before,0" for none, as diff numbers
// ranges.
std::string Range(std::size_t first, std::size_t count) {
    if (count == 0) return std::to_string(first - 1) + ",0";
    if (count == 1) return std::to_string(first);
    return std::to_string(first) + "," + std::to_string(count);
}

void AddLine(Text& out, char mark, const std::string& line) {
    out += mark;
    out += line;
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

enum class Kind { Common, Delete, Add };

struct Edit {
    Kind kind;
    const std::string* line;
};

} // namespace

Text UnifiedDiff(const Text& before, const Text& after, const DiffSide& from, const DiffSide& to) {
    if (before == after) return Text();
    const std::vector<std::string> a = SplitLines(before), b = SplitLines(after);
    dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
    diff.compose();

    // The script as edits in order, each change run with its deletions before its additions.
    std::vector<Edit> edits;
    std::vector<Edit> adds;
    std::size_t ai = 0, bi = 0;
    for (const auto& [line, info] : diff.getSes().getSequence()) {
        (void)line;
        if (info.type == dtl::SES_COMMON) {
            edits.insert(edits.end(), adds.begin(), adds.end());
            adds.clear();
            edits.push_back({Kind::Common, &a[ai++]});
            ++bi;
        } else if (info.type == dtl::SES_DELETE) {
            edits.push_back({Kind::Delete, &a[ai++]});
        } else {
            adds.push_back({Kind::Add, &b[bi++]});
        }
    }
    edits.insert(edits.end(), adds.begin(), adds.end());

    Text out = Header("---", from) + Header("+++", to);
    std::size_t i = 0;
    // Line numbers (from 1) of edits[i] on each side.
    std::size_t lineA = 1, lineB = 1;
    auto advance = [&](std::size_t to_) {
        for (; i < to_; ++i) {
            if (edits[i].kind != Kind::Add) ++lineA;
            if (edits[i].kind != Kind::Delete) ++lineB;
        }
    };
    while (i < edits.size()) {
        // The next change, with up to Context common lines before it.
        std::size_t change = i;
        while (change < edits.size() && edits[change].kind == Kind::Common)
            ++change;
        if (change == edits.size()) break;
        advance(change - std::min(Context, change - i));
        const std::size_t start = i;
        const std::size_t startA = lineA, startB = lineB;
        // The hunk runs on while the common lines between two changes are at most twice the
        // context.
        std::size_t end = change;
        for (;;) {
            while (end < edits.size() && edits[end].kind != Kind::Common)
                ++end;
            std::size_t common = end;
            while (common < edits.size() && edits[common].kind == Kind::Common)
                ++common;
            if (common < edits.size() && common - end <= 2 * Context) {
                end = common;
                continue;
            }
            end = std::min(common, end + Context);
            break;
        }
        std::size_t countA = 0, countB = 0;
        for (std::size_t k = start; k < end; ++k) {
            if (edits[k].kind != Kind::Add) ++countA;
            if (edits[k].kind != Kind::Delete) ++countB;
        }
        out += "@@ -" + Range(startA, countA) + " +" + Range(startB, countB) + " @@\n";
        for (std::size_t k = start; k < end; ++k)
            AddLine(out,
                    edits[k].kind == Kind::Common   ? ' '
                    : edits[k].kind == Kind::Delete ? '-'
                                                    : '+',
                    *edits[k].line);
        advance(end);
    }
    return out;
}

} // namespace strovix::cli
