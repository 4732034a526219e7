// The table loader against the plain reference, TableLine against its reference, SplitTable
// against TableLine, and LoadTable through a real file against ParseTable.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "FileRoutines.h"
#include "FuzzSupport.h"
#include "Reference.h"
#include "RunOptions.h"
#include "Table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SetUpLocale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string contents(reinterpret_cast<const char*>(data), size);
    const strovix::TableFields table = strovix::ParseTable(contents);
    const reference::Table want = reference::Load(contents);
    fuzzing::Same(table.TableFrom, want.from, "TableFrom");
    fuzzing::Same(table.TableTo, want.to, "TableTo");
    fuzzing::Check(table.TableCount == want.count, "TableCount");

    const auto pairs = strovix::SplitTable(table);
    fuzzing::Check(pairs.size() == static_cast<std::size_t>(table.TableCount), "SplitTable size");
    // TableLine walks from the first line: check the first lines, the last ones and beyond.
    auto check = [&](std::int32_t j) {
        const std::string from = strovix::TableLine(table.TableFrom, j);
        const std::string to = strovix::TableLine(table.TableTo, j);
        fuzzing::Same(from, reference::TableLine(table.TableFrom, j), "TableLine of TableFrom");
        fuzzing::Same(to, reference::TableLine(table.TableTo, j), "TableLine of TableTo");
        if (j >= 1 && j <= table.TableCount) {
            fuzzing::Same(pairs[static_cast<std::size_t>(j - 1)].first, from, "SplitTable from");
            fuzzing::Same(pairs[static_cast<std::size_t>(j - 1)].second, to, "SplitTable to");
        }
    };
    for (std::int32_t j = -1; j <= std::min<std::int32_t>(table.TableCount, 64); ++j)
        check(j);
    for (std::int32_t j = std::max(65, table.TableCount - 3); j <= table.TableCount + 2; ++j)
        check(j);
    // TableLine of the raw contents too: any text is a line list.
    for (std::int32_t j = 1; j <= 4; ++j)
        fuzzing::Same(strovix::TableLine(contents, j), reference::TableLine(contents, j),
                      "TableLine of raw text");

    // LoadTable reads the same bytes through the file routines, as ParseTable takes a file's
    // text; a table that holds a CR keeps every byte but a leading byte order mark.
    const strovix::Text fileText = strovix::TableFileText(contents);
    const bool bom = contents.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (contents.find('\r') != strovix::Text::npos && !bom)
        fuzzing::Same(fileText, contents, "TableFileText of a table with CR");
    const strovix::TableFields expected = strovix::ParseTable(fileText);
    int fd = memfd_create("table", MFD_CLOEXEC);
    fuzzing::Check(fd >= 0, "memfd_create");
    fuzzing::Check(::write(fd, data, size) == static_cast<ssize_t>(size), "write");
    const strovix::TableFields loaded = strovix::LoadTable("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    fuzzing::Same(loaded.TableFrom, expected.TableFrom, "LoadTable TableFrom");
    fuzzing::Same(loaded.TableTo, expected.TableTo, "LoadTable TableTo");
    fuzzing::Check(loaded.TableCount == expected.TableCount, "LoadTable TableCount");
    return 0;
}
