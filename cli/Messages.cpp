// strovix-cli's own words.
#include "Messages.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "FileError.h"
#include "LinkRule.h"

namespace strovix::cli {
namespace {

// The engine's own reasons, for the catalogue: a failure names one of them where no errno says
// it all.
[[maybe_unused]] constexpr const char* OwnReasons[] = {
    N_("Not an ordinary file"),
    N_("File changed while it was read"),
    N_("File changed during the run"),
    N_("File is 2 GiB or larger"),
    N_("Text is 2 GiB or larger"),
    N_("Not enough memory"),
    N_("the pattern needs too much work here"),
    N_("Invalid filename"),
    N_("Is a directory"),
    N_("File exists"),
    N_("Too many levels of symbolic links"),
    N_("File access denied"),
    N_("File not found"),
};

} // namespace

// An unset STROVIX_TEXTDOMAINDIR and an empty one both fall back to the installed folder. The
// domain named here must stay the one that _ and P_ look up, or messages come out in English.
void OpenCatalogue() {
    const char* folder = std::getenv("STROVIX_TEXTDOMAINDIR");
    ::bindtextdomain("strovix-cli", folder && *folder ? folder : STROVIX_LOCALEDIR);
    // Translations reach the terminal in the locale's own character set (CP1251, KOI8-R, ...).
}

// Texts go in strictly in order, so a translated pattern must keep the order of its "%s". Nothing
// put in is scanned again: a path holding "%s" stays as it is. Where the texts run out, a further
// "%s" is copied as two plain characters.
Text Format(const char* pattern, std::initializer_list<Text> texts) {
    Text out;
    const Text* next = texts.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != texts.end()) {
            out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

Text SystemErrorText(int errorCode) {
    // The link rule's refusal has no errno of its own.
    if (errorCode == ForeignLink) return _("Link of another user not followed");
    return std::strerror(errorCode);
}

Text FailureText(const FileError& error) {
    const std::string_view action = error.Action();
    // A failure that names no action is passed on in its own words.
    if (action.empty()) return error.what();
    // The reason is looked up by its English words, so it must match a marked message letter for
    // letter to be translated.
    const Text why =
        error.SystemReason() ? SystemErrorText(error.ErrorCode()) : Text(_(error.Reason().c_str()));
    // Tested before the general rename, which would otherwise end in an empty pair of quotes.
    if (action == "rename" && error.NewPath().empty())
        return Format(_("Cannot rename \"%s\": %s"), {error.Path(), why});
    if (action == "rename")
        return Format(_("Cannot rename \"%s\" to \"%s\": %s"),
                      {error.Path(), error.NewPath(), why});
    if (action == "read") return Format(_("Cannot read \"%s\": %s"), {error.Path(), why});
    if (action == "read folder")
        return Format(_("Cannot read folder \"%s\": %s"), {error.Path(), why});
    if (action == "write") return Format(_("Cannot write \"%s\": %s"), {error.Path(), why});
    if (action == "replace in")
        return Format(_("Cannot replace in \"%s\": %s"), {error.Path(), why});
    if (action == "search") return Format(_("Cannot search \"%s\": %s"), {error.Path(), why});
    // Any action not compared above ends here, so a new one needs its own test to get its own
    // sentence.
    return Format(_("Cannot process \"%s\": %s"), {error.Path(), why});
}

} // namespace strovix::cli
