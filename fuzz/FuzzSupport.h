// Set-up shared by the fuzz targets: the locale named by STROVIX_FUZZ_LOCALE (C.UTF-8 unless
// given), and a check that aborts with the inputs shown.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CodePage.h"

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

} // namespace fuzzing
