// Set-up shared by the fuzz targets: the locale named by STROVIX_FUZZ_LOCALE (C.UTF-8 unless
// given), a check that aborts with the inputs shown, and a window that only carries a table.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CodePage.h"
#include "RunWindow.h"

namespace fuzzing {

inline void SetUpLocale() {
    const char* name = std::getenv("STROVIX_FUZZ_LOCALE");
    if (!name) name = "C.UTF-8";
    if (!std::setlocale(LC_ALL, name)) {
        std::fprintf(stderr, "locale %s missing: set LOCPATH to the build's locales\n", name);
        std::abort();
    }
    strovix::InitCodePage();
}

inline std::string Hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// Aborts (a finding for libFuzzer) when got differs from want.
inline void Same(const std::string& got, const std::string& want, const char* what) {
    if (got == want) return;
    std::fprintf(stderr, "MISMATCH in %s\n  got  %s\n  want %s\n", what, Hex(got).c_str(),
                 Hex(want).c_str());
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "MISMATCH: %s\n", what);
    std::abort();
}

struct TableWindow : strovix::QuietRunWindow {
    strovix::Text path;
    strovix::TableFields table;
    int FileListCount() const override { return 0; }
    strovix::Text FileListItem(int) const override { return {}; }
    strovix::Text DirListDirectory() const override { return {}; }
    bool ReplTypeChecked() const override { return true; }
    bool CaseChecked() const override { return false; }
    bool ReverseChecked() const override { return false; }
    bool SaveLogChecked() const override { return false; }
    strovix::Text rFromText() const override { return {}; }
    strovix::Text rToText() const override { return {}; }
    strovix::Text TablePathText() const override { return path; }
    strovix::Text StartDir() const override { return {}; }
    strovix::TableFields& Table() override { return table; }
};

} // namespace fuzzing
