// strovix-cli's own words: English in the source, translated through gettext (po/), and the
// system's strerror words for an errno. The window's texts are not these.
#pragma once

#include <libintl.h>

#include <cstddef>
#include <initializer_list>
#include <string>

#include "Text.h"

namespace strovix {
class FileError;
}

namespace strovix::cli {

// The translation of a message of the program (xgettext -k_ -kN_ -kP_:1,2 finds them).
inline const char* _(const char* message) {
    return ::dgettext("strovix-cli", message);
}
// Marks a message for the catalogue that is translated later, where it is used.
constexpr const char* N_(const char* message) {
    return message;
}
// The translation of a message with a count: one form or the many of the language.
inline const char* P_(const char* one, const char* many, std::size_t n) {
    return ::dngettext("strovix-cli", one, many, static_cast<unsigned long>(n));
}

// Opens the catalogue for the locale the environment chose: in the folder installed, or in
// $STROVIX_TEXTDOMAINDIR (as git's GIT_TEXTDOMAINDIR, for a build tree's own catalogue).
void OpenCatalogue();

// pattern with each "%s" replaced by the next of the texts, which may hold any bytes.
Text Format(const char* pattern, std::initializer_list<Text> texts);

// The system's words for an errno, in the locale's language.
Text SystemErrorText(int errorCode);

// A file routine's failure in the program's words: `Cannot write "<path>": <why>`, the why
// the system's for an errno, else the program's own reason translated.
Text FailureText(const FileError& error);

} // namespace strovix::cli
