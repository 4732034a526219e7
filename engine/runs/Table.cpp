// The replacement table: loading and line access.
#include "Table.h"

#include <algorithm>
#include <string_view>

#include "CodePage.h"
#include "FileRoutines.h"

namespace strovix {
namespace {

bool IsBlankByte(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimView(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlankByte(s[b]))
        ++b;
    while (e > b && IsBlankByte(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Everything after the last byte above 32: the empty texts at the list's end and their breaks.
void CutAfterLastNonBlank(Text& list) {
    std::size_t e = list.size();
    while (e > 0 && IsBlankByte(list[e - 1]))
        --e;
    list.resize(e);
}

} // namespace

Text Trim(const Text& text) {
    return Text(TrimView(text));
}

TableFields ParseTable(const Text& contents) {
    // The rest is the contents and one more line break; positions stand in for the removals.
    // Zero bytes are ordinary bytes here, so a line that holds one still splits at its own "="
    // and line break, and no later line is left unread.
    Text rest = contents + "\r\n";
    std::string_view view(rest);
    TableFields table;
    std::int32_t count = 0;
    for (std::size_t p = view.find("\r\n"); p != std::string_view::npos;
         p = view.find("\r\n", p + 2))
        ++count;
    table.TableCount = count;
    std::size_t pos = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        while (pos < view.size() && IsBlankByte(view[pos]))
            ++pos;
        if (pos >= view.size()) {
            // Only empty entries remain, and a list loses the breaks after its last text, so
            // they would be cut again at once: stop here.
            break;
        }
        std::size_t end = view.find("\r\n", pos);
        if (end == std::string_view::npos) end = view.size();
        std::string_view line = view.substr(pos, end - pos);
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            table.TableFrom.append(TrimView(line.substr(0, eq)));
            table.TableTo.append(TrimView(line.substr(eq + 1)));
        }
        // A non-blank line without "=" is no entry of the format: it becomes an empty entry in
        // its place, which changes nothing, instead of swallowing the lines after it.
        table.TableFrom.append("\r\n");
        table.TableTo.append("\r\n");
        pos = end + 2;
    }
    CutAfterLastNonBlank(table.TableFrom);
    CutAfterLastNonBlank(table.TableTo);
    // Grown by doubling; a large table's lists stay for the window's life.
    table.TableFrom.shrink_to_fit();
    table.TableTo.shrink_to_fit();
    return table;
}

Text TableFileText(Text contents) {
    // Windows editors begin a UTF-8 file with a byte order mark, which is no text of it.
    constexpr std::string_view Bom = "\xEF\xBB\xBF";
    if (CodePageIsUtf8() && std::string_view(contents).substr(0, Bom.size()) == Bom)
        contents.erase(0, Bom.size());
    // Linux editors end lines with LF alone: a table without any CR has LF as its line break.
    if (contents.find('\r') != Text::npos || contents.find('\n') == Text::npos) return contents;
    Text crlf;
    crlf.reserve(contents.size() +
                 static_cast<std::size_t>(std::count(contents.begin(), contents.end(), '\n')));
    for (const char c : contents) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

TableFields LoadTable(const Text& tablePath) {
    return ParseTable(TableFileText(ReadWholeFile(tablePath)));
}

Text TableLine(const Text& list, std::int32_t n) {
    if (n < 1) return Text();
    std::string_view view(list);
    std::size_t pos = 0;
    for (std::int32_t k = 1; k < n; ++k) {
        std::size_t br = view.find("\r\n", pos);
        if (br == std::string_view::npos) return Text();
        pos = br + 2;
    }
    std::size_t end = view.find("\r\n", pos);
    if (end == std::string_view::npos) end = view.size();
    return Text(view.substr(pos, end - pos));
}

} // namespace strovix
