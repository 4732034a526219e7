// Error texts of the file routines.
#include "FileError.h"

#include "LinkRule.h"

#include <cerrno>

namespace strovix {

// Maps errno values, and ForeignLink beside them, to fixed texts; any other code keeps its number,
// so 5 gives "I/O error 5".
std::string ErrorText(int errorCode) {
    switch (errorCode) {
    case ENOENT:
        return "File not found";
    case ENOTDIR:
        return "Path not found";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
        return "File access denied";
    case ENOSPC:
    case EDQUOT:
        return "Disk full";
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return "Invalid filename";
    case ForeignLink:
        return "Link of another user not followed";
    default:
        return "I/O error " + std::to_string(errorCode);
    }
}

void RaiseFileError(const char* action, const Text& path, int errorCode) {
    RaiseFileError(action, path, errorCode, ErrorText(errorCode));
}

// Never returns: ApplyTo has no return after its call. The reason may differ from the code's own
// text, and ApplyTo passes code 0 with one.
void RaiseFileError(const char* action, const Text& path, int errorCode,
                    const std::string& reason) {
    // With "write", a.txt and EACCES's text: Cannot write "a.txt": File access denied.
    throw FileError(std::string("Cannot ") + action + " \"" + path + "\": " + reason, errorCode);
}

} // namespace strovix
